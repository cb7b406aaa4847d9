// Deciding whether an export burns its texts in the frame loop, and the plan that carries
// them.
#include "export/render/burn_in_plan.h"

#include <cmath>

#include "export/records/export_records.h"
#include "util/log.h"

namespace velkaro::exporting {

namespace {
bool below(double v) { return !(v >= 0.999); }
}  // namespace

std::shared_ptr<compositing::BurnInSpec> decide_burn_in(const BurnInInputs& in) {
    const std::size_t n_texts = in.texts ? in.texts->size() : 0, n_chapters = in.chapters ? in.chapters->size() : 0;
    const bool something = n_texts > 0 || n_chapters > 0 || in.badge;
    if (!something) return nullptr;
    bool blocked = in.avatars || in.pip_videos || in.screen_fx || in.audio_only;
    if (in.highlights && !time_in_loop_enabled())
        for (bool a : in.anchor_start) blocked = blocked || a;
    if (in.texts)
        for (const auto& t : *in.texts) {
            if (!t.grad || t.grad->colors.size() < 2 || t.keycap) continue;
            const auto& al = t.grad->alphas;
            bool translucent = al.size() < 2 || (t.opacity && below(*t.opacity));
            std::size_t k = std::min<std::size_t>({3, t.grad->colors.size(), al.size()});
            for (std::size_t i = 0; i < k; ++i) translucent = translucent || below(al[i]);
            blocked = blocked || translucent;
        }
    const bool on = env_switch("VELKARO_BURN_IN_LOOP", true);
    auto log = log_for("auto_zoom::export");
    if (blocked || !on) {
        log->info("[BurnIn] captions drawn by the mux (blockers={} on={})", blocked, on);
        return nullptr;
    }
    log->info("[BurnIn] one pass: {} captions, {} chapters, badge {} drawn in the frame loop", n_texts, n_chapters, in.badge);
    auto plan = std::make_shared<compositing::BurnInSpec>();
    if (in.texts) plan->texts = *in.texts;
    if (in.chapters) plan->chapters = *in.chapters;
    plan->chapter_bar_bg = in.chapter_bar_bg;
    plan->chapter_bar_fill = in.chapter_bar_fill;
    plan->font = in.font_path;
    plan->badge = in.badge;
    return plan;
}

}  // namespace velkaro::exporting
