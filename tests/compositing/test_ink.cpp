#include <gtest/gtest.h>

#include "compositing/ink_render.h"

namespace velkaro::compositing {
namespace {

constexpr std::uint32_t W = 100, H = 80;

std::vector<std::uint8_t> blank() { return std::vector<std::uint8_t>(W * H * 3, 0); }
std::uint8_t ink_at(const std::vector<std::uint8_t>& f, int x, int y, int c = 0) { return f[(y * W + x) * 3 + c]; }

InkCfg ink(const char* json) {
    auto r = read_ink_cfg(Json::parse(json));
    EXPECT_TRUE(r) << json << ": " << (r ? "" : r.error().message);
    return r ? *r : InkCfg{};
}

void draw(std::vector<std::uint8_t>& f, const InkCfg& i, double t, double opacity = 1, double scale = 1,
          const char* colour = "#ffffff") {
    draw_ink_annotation(f.data(), f.size(), W, H, i, colour, opacity, 0, 0, scale, t);
}

TEST(InkRead, KeysAndForms) {
    EXPECT_EQ(visit_ink_field("mask"), 13);
    EXPECT_EQ(visit_ink_field("Kind"), 14);
    auto i = ink(R"({"kind":"line","w":2,"from":[1,2],"to":[3,4],"t0":null,"num":7,"extra":1,
                    "mask":[[1,2,3,0,null],[1,2,3,0,5]]})");
    EXPECT_FALSE(i.t0);
    EXPECT_EQ(*i.num, 7u);
    ASSERT_EQ(i.mask->size(), 2u);
    EXPECT_FALSE((*i.mask)[0].t_off);
    EXPECT_FALSE(read_ink_cfg(Json::parse(R"({"w":2})")));
    EXPECT_FALSE(read_ink_cfg(Json::parse(R"({"kind":"pen"})")));
    EXPECT_FALSE(read_ink_cfg(Json::parse(R"({"kind":"pen","w":1,"pts":[[1,2]]})")));
    EXPECT_FALSE(read_ink_cfg(Json::parse(R"({"kind":"pen","w":1,"num":-1})")));
}

TEST(InkEndPoint, TimingAndDrag) {
    auto line = ink(R"({"kind":"line","w":2,"from":[0,0],"to":[10,0],"t0":1,"t1":2})");
    EXPECT_FALSE(ink_end_point(line, 0.5));
    EXPECT_DOUBLE_EQ((*ink_end_point(line, 1.5))[0], 5);
    EXPECT_DOUBLE_EQ((*ink_end_point(line, 2))[0], 10);
    auto jump = ink(R"({"kind":"line","w":2,"from":[0,0],"to":[10,0],"t0":1,"t1":1.01})");
    EXPECT_DOUBLE_EQ((*ink_end_point(jump, 1.0))[0], 10);
    auto drag = ink(R"({"kind":"line","w":2,"from":[0,0],"to":[10,0],"t0":0,"t1":5,"drag":[[2,2,1],[4,4,2]]})");
    EXPECT_DOUBLE_EQ((*ink_end_point(drag, 0.5))[0], 1);
    EXPECT_DOUBLE_EQ((*ink_end_point(drag, 1.5))[0], 3);
    EXPECT_DOUBLE_EQ((*ink_end_point(drag, 4))[0], 4);
    EXPECT_DOUBLE_EQ((*ink_end_point(drag, 5))[0], 10);
}

TEST(InkDraw, PenGrowsWithTime) {
    auto pen = ink(R"({"kind":"pen","w":4,"pts":[[10,10,0],[50,10,1],[50,50,2]]})");
    auto f = blank();
    draw(f, pen, 0.5);
    EXPECT_EQ(f, blank());
    draw(f, pen, 1.0);
    EXPECT_EQ(ink_at(f, 30, 10), 255);
    EXPECT_EQ(ink_at(f, 50, 30), 0);
    draw(f, pen, 2.0);
    EXPECT_EQ(ink_at(f, 50, 30), 255);
}

TEST(InkDraw, OpacityTransformAndBoard) {
    auto line = ink(R"({"kind":"line","w":4,"from":[10,10],"to":[60,10]})");
    auto f = blank();
    draw(f, line, 0, 0.004);
    EXPECT_EQ(f, blank());
    draw(f, line, 0, 1.5);
    EXPECT_EQ(ink_at(f, 30, 10), 255);
    auto g = blank();
    draw(g, line, 0, 1, 0);
    draw(g, line, 0, 1, -1);
    draw(g, line, 0, 1, std::nan(""));
    EXPECT_EQ(g, blank());
    auto board = ink(R"({"kind":"board","w":0})");
    draw(g, board, 0, 0.5, 0, "#00ff00");
    EXPECT_EQ(ink_at(g, 0, 0, 1), 128);
    EXPECT_EQ(ink_at(g, 99, 79, 0), 0);
    auto other = ink(R"({"kind":"blob","w":3,"from":[1,1],"to":[5,5]})");
    auto h = blank();
    draw(h, other, 0);
    EXPECT_EQ(h, blank());
}

TEST(InkDraw, ShapesArrowAndEraser) {
    auto rect = ink(R"({"kind":"rect","w":2,"from":[20,20],"to":[60,50]})");
    auto f = blank();
    draw(f, rect, 0, 1, 1, "bad");
    EXPECT_EQ(ink_at(f, 40, 20), 255);
    EXPECT_EQ(ink_at(f, 40, 20, 1), 59);
    EXPECT_EQ(ink_at(f, 40, 35), 0);

    auto dot_circle = ink(R"({"kind":"circle","w":1,"from":[30,30],"to":[30,30]})");
    auto c = blank();
    draw(c, dot_circle, 0);  // still a ring of radius 1 (the scale)
    EXPECT_GT(ink_at(c, 30, 30), 0);
    EXPECT_EQ(ink_at(c, 35, 30), 0);

    auto arrow = ink(R"({"kind":"arrow","w":4,"from":[10,40],"to":[90,40]})");
    auto a = blank();
    draw(a, arrow, 0);
    EXPECT_EQ(ink_at(a, 30, 40), 255);
    EXPECT_EQ(ink_at(a, 78, 44), 255);  // head: 16 long, base 1.2 x 16 wide
    EXPECT_EQ(ink_at(a, 76, 47), 255);  // its wings reach well past the line's own width
    EXPECT_EQ(ink_at(a, 60, 46), 0);
    auto tiny = ink(R"({"kind":"arrow","w":4,"from":[10,40],"to":[10.004,40]})");
    auto t = blank();
    draw(t, tiny, 0);
    EXPECT_EQ(t, blank());

    auto erased = ink(R"({"kind":"line","w":10,"from":[10,40],"to":[90,40],"mask":[[50,40,10,0,null],[20,40,10,5,null]]})");
    auto e = blank();
    draw(e, erased, 1);
    EXPECT_EQ(ink_at(e, 50, 40), 0);
    EXPECT_EQ(ink_at(e, 54, 44), 0);  // a square: the corner is gone too
    EXPECT_EQ(ink_at(e, 20, 40), 255);  // that dab is not on yet
}

TEST(InkDraw, Badge) {
    auto no_r = ink(R"({"kind":"badge","w":1,"at":[50,40]})");
    auto f = blank();
    draw(f, no_r, 0);
    EXPECT_EQ(f, blank());
    auto badge = ink(R"({"kind":"badge","w":1,"at":[50,40],"r":20,"num":123,"ring":2})");
    draw(f, badge, 0, 1, 1, "#0000ff");
    EXPECT_EQ(ink_at(f, 50, 20, 0), 255);  // white ring at the edge
    EXPECT_EQ(ink_at(f, 38, 28, 2), 255);  // blue fill
    EXPECT_EQ(ink_at(f, 38, 28, 0), 0);
    EXPECT_EQ(ink_at(f, 5, 5, 2), 0);
}

}  // namespace
}  // namespace velkaro::compositing
