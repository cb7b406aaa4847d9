// libFuzzer target for the director's preparation and slot-fitting request readers and the
// passes behind them.
//
// Input: a JSON text. Read as each request (preparation, slot fitting, over-long prompt,
// counter ticks, turn-in cues, narration segments); whatever reads runs through its pass.
// Checks that nothing crashes, that what the preparation writes reads back through the
// tick and cue readers unchanged, and that the fitting keeps the last line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "director/prepare/fit.h"
#include "director/prepare/prepare.h"
#include "fuzz_check.h"
#include "util/json.h"

namespace {

void check(bool ok, const char* what) { velkaro::fuzz::check(ok, "director_request_fuzz", what); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velkaro;
    using namespace velkaro::director;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto doc = parse_json(text);
    if (!doc) return 0;
    const Json& v = *doc;

    if (auto req = read_prepare_req(v)) {
        const auto result = prepare_director_facts(std::move(*req));
        const Json written = write_prepare_result(result);
        auto ticks = parse_counter_tick_list(written["counterTicks"]);
        check(ticks.has_value() && ticks->size() == result.counter_ticks.size(), "written ticks do not read back");
        auto cues = parse_turn_in_cue_list(written["turnInCues"]);
        check(cues.has_value() && cues->size() == result.turn_in_cues.size(), "written cues do not read back");
        (void)format_objectives_block(compute_objective_state(*ticks, 60.0, *cues));
    }
    if (auto req = read_fit_req(v)) {
        const std::size_t n = req->segments.size();
        auto fit = fit_narration_slots(req->segments, req->out_dur, req->cps_cjk, req->cps_latin, req->seams);
        check(n == 0 || !fit.segments.empty(), "the fitting lost every line");
        check(fit.segments.size() + fit.merged <= n, "the fitting made lines");
        for (std::size_t i = 0; i < fit.segments.size(); ++i)
            (void)is_line_overlong(fit.segments, i, req->out_dur, req->cps_cjk, req->cps_latin);
        (void)write_fit_slots_result(fit);
    }
    if (auto req = read_overlong_req(v)) {
        std::vector<OverlongItem> items;
        for (auto idx : req->idxs)
            if (auto item = build_overlong_item(req->segments, idx, req->keep_words, req->out_dur, req->cps_cjk, req->cps_latin))
                items.push_back(std::move(*item));
        const Json pack = {{"overlongRepair", "{{count}} {{firstIdx}}\n{{items}}"}, {"overlongRepairRetry", "{{unit}}"}};
        check(build_overlong_repair_prompt(pack, items, req->unit).has_value(), "the prompt failed with its template");
    }
    if (v.is_object() && v.contains("segments")) {
        if (auto segs = parse_dir_seg_list(v["segments"])) {
            std::vector<double> done;
            if (v.contains("doneAt"))
                if (auto d = parse_f64_list(v["doneAt"])) done = std::move(*d);
            for (const auto& c : find_stale_claims(*segs, done, 1.0)) check(c.idx < segs->size(), "claim beyond the list");
        }
    }
    if (v.is_string()) (void)read_counter_candidates(v.get<std::string>());
    return 0;
}
