#include <gtest/gtest.h>

#include "input/effects_config.h"

namespace velkaro::input {
namespace {

const char* kClick = R"({"enabled":true,"style":"press","color":"#fff","max_radius":40,"duration_ms":300})";

TEST(EffectsConfigRead, AcceptedForms) {
    struct Case {
        std::string text;
        EffectsConfig want;
    };
    EffectsConfig press;
    press.click = {true, "press", "#fff", 40, 300};
    EffectsConfig trail;
    trail.trail = {true, "dots", 7, 0.5, 2, "#010203"};
    EffectsConfig baked;
    baked.cursor_baked = false;
    const Case cases[] = {
        {"{}", {}},
        {" [] ", {}},
        {R"({"cursor_baked": null})", {}},
        {std::string(R"({"click":)") + kClick + "}", press},
        // keys in reverse order; unknown keys at both levels are skipped
        {R"({"version":3,"trail":{"color":"#010203","particle_size":2,"opacity":0.5,"length":7,"style":"dots","enabled":true,"x":[1]}})",
         trail},
        {R"([{"enabled":true,"color":"#50dcff","radius":28,"thickness":3,"glow_spread":8,"opacity":0.45},
             [true,"ripple","#ffc850",60,500], null, ["#00d4ff",32,1,"extra"], false])",
         {}},
        {R"({"cursor_baked": false})", baked},
    };
    for (const auto& c : cases) {
        auto r = read_effects_config(c.text);
        if (c.text.find("extra") != std::string::npos) {
            EXPECT_FALSE(r) << c.text;  // a sub-record array longer than its fields
            continue;
        }
        ASSERT_TRUE(r) << c.text << ": " << r.error().message;
        EXPECT_EQ(*r, c.want) << c.text;
    }
}

TEST(EffectsConfigRead, RefusedForms) {
    struct Case {
        std::string text;
        std::string message_part;
    } cases[] = {
        {R"({"cursor_baked":true,"cursor_baked":false})", "duplicate field `cursor_baked`"},
        {R"({"pen_captured":null,"pen_captured":true})", "duplicate field `pen_captured`"},
        {R"({"highlight":null})", "expected struct HighlightConfig"},
        {R"({"highlight":{"enabled":true}})", "missing field `color`"},
        {R"({"click":{"enabled":true,"enabled":true}})", "duplicate field `enabled`"},
        {R"({"click":{"enabled":true,"style":"r","color":"#fff","max_radius":1,"duration_ms":300.5}})", "u64"},
        {R"({"click":{"enabled":true,"style":"r","color":"#fff","max_radius":1,"duration_ms":-1}})", "u64"},
        {R"({"trail":[true,"glow",4294967296,0.6,4,"#fff"]})", "u32"},
        {R"({"cursor":["#fff",32]})", "struct CursorVisualConfig with 3 elements"},
        {R"({"highlight":[true]})", "struct HighlightConfig with 6 elements"},
        {R"({"cursor":{"color":1,"size":2,"opacity":1}})", "invalid type"},
        {R"([{}, {}, {}, {}, null, null, 1])", "invalid length"},
        {R"("text")", "struct EffectsConfig"},
        {R"({"cursor_baked": 1})", "boolean"},
        {"", ""},
        {"{} x", ""},
        {R"({"a":)", ""},
        // The parser underneath takes a NUL byte for the end of the text.
        {std::string("{\"cursor_baked\":true}\0 x", 24), "NUL byte"},
        {"{\"x\":" + std::string(200000, '[') + std::string(200000, ']') + "}", "recursion limit exceeded"},
    };
    for (const auto& c : cases) {
        auto r = read_effects_config(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_NE(r.error().message.find(c.message_part), std::string::npos) << c.text << " -> " << r.error().message;
    }
}

TEST(EffectsConfigWrite, RoundTripsAndOmitsUnsetFlags) {
    EffectsConfig c;
    auto text = write_effects_config(c);
    EXPECT_EQ(text.find("cursor_baked"), std::string::npos);
    EXPECT_NE(text.find("\n  \"highlight\": {\n    \"enabled\": true"), std::string::npos);
    auto back = read_effects_config(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c);

    c.cursor_baked = true;
    c.click.duration_ms = 250;
    c.trail.length = 12;
    back = read_effects_config(write_effects_config(c));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c);
    EXPECT_NE(write_effects_config(c).find("\"duration_ms\": 250\n"), std::string::npos);
}

TEST(EffectsConfigText, LogForm) {
    EffectsConfig c;
    c.pen_captured = true;
    const auto t = effects_config_text(c);
    EXPECT_EQ(t.rfind("EffectsConfig { highlight: HighlightConfig { enabled: true, color: \"#50dcff\", radius: 28.0, "
                      "thickness: 3.0, glow_spread: 8.0, opacity: 0.45 }, click: ClickConfig {",
                      0),
              0u)
        << t;
    EXPECT_NE(t.find("duration_ms: 500 }"), std::string::npos);
    EXPECT_NE(t.find("cursor_baked: None, pen_captured: Some(true) }"), std::string::npos);
}

}  // namespace
}  // namespace velkaro::input
