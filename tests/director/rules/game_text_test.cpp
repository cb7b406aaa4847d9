#include "director/rules/game_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "director/rules/rules_fixture.h"

namespace velkaro::director {
namespace {

TEST(WidenCjkPunct, NeighboursAndOpener) {
    std::vector<DirSeg> segs = {new_dir_seg(0, 1, "我们赢了,打得好!"), new_dir_seg(0, 1, "Score: 3:2"),
                                new_dir_seg(0, 1, "比分3:2"),          new_dir_seg(0, 1, "GG，nice!"),
                                new_dir_seg(0, 1, "（好）:"),           new_dir_seg(0, 1, "开场,好"),
                                new_dir_seg(0, 1, "开场,好")};
    segs[5].set_extra("opener", Json(true));
    segs[6].set_extra("opener", Json("true"));
    segs[6].keep = false;
    EXPECT_EQ(widen_cjk_punct(segs), 3u);
    EXPECT_EQ(test::narrations(segs), (std::vector<std::string>{"我们赢了，打得好！", "Score: 3:2", "比分3:2", "GG，nice!",
                                                               "（好）：", "开场,好", "开场，好"}));
}

TEST(CopulaSubjects, Pieces) {
    EXPECT_EQ(copula_subjects("他是坦克，我像个奶妈。好吧"), (std::vector<std::string>{"他", "我"}));
    EXPECT_EQ(copula_subjects("是我"), (std::vector<std::string>{""}));
    EXPECT_TRUE(copula_subjects("没有").empty());
}

}  // namespace
}  // namespace velkaro::director
