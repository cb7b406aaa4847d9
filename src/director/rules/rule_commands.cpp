// The rule commands the pages edit a plan with: text rules, review edits and unsplit.
#include "director/rules/utf8_step.h"
#include "director/rules/rule_commands.h"

#include <algorithm>

#include <fmt/format.h>

#include "director/rules/list_ops.h"
#include "director/rules/requests.h"
#include "director/rules/scene_evidence.h"
#include "director/rules/text_forms.h"
#include "director/rules/text_rules.h"
#include "util/obf.h"
#include "util/record_reader.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

using namespace records;

Result<std::vector<DirSeg>> read_segments(const Json& v) { return read_list_of<DirSeg>(v, &read_dir_seg); }


}  // namespace

bool is_flagged(const DirSeg& seg) {
    const Json* v = seg.extra_value(hold_key());
    return v && v->is_boolean() && v->get<bool>();
}

Result<Json> director_text_rules(const Json& payload) {
    auto req = read_text_rules_req_seq(unwrap_payload(payload));
    if (!req) return std::unexpected(Error{"director_text_rules: " + req.error().message});
    try {
        const TextRulesEvidence evidence = build_text_rules_evidence(*req);
        std::vector<std::string> log;
        run_text_rules(req->segments, req->style, req->lang, req->persona, req->my_class, req->game_ver, evidence,
                       log);
        Json out = Json::object();
        out["segments"] = write_dir_segs(req->segments);
        out["log"] = log;
        return out;
    } catch (const InternalStop& stop) {
        return std::unexpected(Error{stop.what()});
    }
}

Result<Json> director_unsplit(const Json& payload) {
    auto segs = read_segments(request_member(payload, "segments"));
    if (!segs) return std::unexpected(Error{"director_unsplit: " + segs.error().message});
    const Json& idx_value = request_member(payload, "idx");
    if (!idx_value.is_number_unsigned()) return std::unexpected(Error{"director_unsplit: idx"});
    const std::uint64_t idx = idx_value.get<std::uint64_t>();
    if (idx > 0 && idx < segs->size()) {
        (*segs)[idx - 1].t_end = (*segs)[idx].t_end;
        segs->erase(segs->begin() + static_cast<std::ptrdiff_t>(idx));
    }
    return write_dir_segs(*segs);
}

Result<ReviewEdit> read_review_edit(const Json& v) {
    static const std::vector<Field<ReviewEdit>> fields = {
        required("i", &ReviewEdit::i, &read_u64),
        with_default("problem", &ReviewEdit::problem, &read_text),
        with_default("text", &ReviewEdit::text, &read_text),
    };
    return read_record<ReviewEdit>(v, "ReviewEdit", fields, ArrayForm{.min_elements = 1});
}

Result<ApplyReviewReq> read_apply_review_req(const Json& v) {
    static const std::vector<Field<ApplyReviewReq>> fields = {
        required("segments", &ApplyReviewReq::segments, &read_segments),
        with_default("edits", &ApplyReviewReq::edits,
                     +[](const Json& x) { return read_list_of<ReviewEdit>(x, &read_review_edit); }),
        with_default("maxEdits", &ApplyReviewReq::max_edits, &read_u64),
    };
    return read_record<ApplyReviewReq>(v, "ApplyReviewReq", fields, ArrayForm{.min_elements = 1});
}

std::vector<std::u32string> collect_quoted_phrases(std::string_view problem) {
    static constexpr std::string_view kOpen = "「", kClose = "」";
    std::vector<std::u32string> out;
    std::size_t pos = problem.find(kOpen);
    while (pos != std::string_view::npos) {
        const std::size_t start = pos + kOpen.size();
        const std::size_t next = problem.find(kOpen, start);
        std::string_view piece = problem.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
        if (auto close = piece.find(kClose); close != std::string_view::npos) piece = piece.substr(0, close);
        if (auto form = alnum_chars(piece); form.size() >= 3) out.push_back(std::move(form));
        pos = next;
    }
    return out;
}

std::vector<std::string> apply_review_edits(std::vector<DirSeg>& segs, const std::vector<ReviewEdit>& edits,
                                            std::uint64_t limit) {
    if (limit == 0) limit = 1;
    std::vector<std::vector<std::u32string>> phrases;
    phrases.reserve(edits.size());
    for (const auto& e : edits) phrases.push_back(collect_quoted_phrases(e.problem));

    const std::uint64_t count = segs.size();
    auto matches = [&](std::uint64_t j, const std::vector<std::u32string>& quoted) {
        if (j >= count || !segs[j].keep) return false;
        const std::u32string form = alnum_chars(segs[j].narration);
        return std::any_of(quoted.begin(), quoted.end(),
                           [&](const std::u32string& p) { return form.find(p) != std::u32string::npos; });
    };
    std::vector<bool> edited(segs.size(), false);
    std::vector<std::string> log;
    for (std::size_t k = 0; k < edits.size(); ++k) {
        if (log.size() >= limit) break;
        const ReviewEdit& e = edits[k];
        const auto& quoted = phrases[k];
        std::uint64_t target = e.i;
        if (!quoted.empty() && !matches(e.i, quoted)) {
            // Neighbours at +1, -1, +2, -2; the sums are compared before they are formed
            // so that an index near the top of its range cannot wrap.
            const std::uint64_t i = e.i;
            std::optional<std::uint64_t> tries[4] = {
                i < count ? std::optional(i + 1) : std::nullopt,
                i >= 1 ? std::optional(i - 1) : std::nullopt,
                i < count && i + 1 < count ? std::optional(i + 2) : std::nullopt,
                i >= 2 ? std::optional(i - 2) : std::nullopt,
            };
            for (auto j : tries)
                if (j && matches(*j, quoted)) {
                    target = *j;
                    break;
                }
        }
        const std::string_view new_text = trim_unicode_white(e.text);
        if (target == 0 || target >= count) continue;
        DirSeg& seg = segs[target];
        const std::string_view old_text = trim_unicode_white(seg.narration);
        if (!seg.keep || old_text.empty() || edited[target] || is_flagged(seg)) continue;
        if (const Json* op = seg.extra_value("opener"); op && op->is_boolean() && op->get<bool>()) continue;
        const std::string reason = first_chars(trim_unicode_white(e.problem), 40);
        if (!new_text.empty()) {
            if (new_text == old_text) continue;
            const double l = static_cast<double>(std::max<std::size_t>(count_alphanumeric(old_text), 1));
            const double n = static_cast<double>(count_alphanumeric(new_text));
            if (0.4 * l > n || n > std::max(1.6 * l, l + 8)) continue;
            const std::u32string new_form = alnum_chars(new_text);
            bool duplicate = false;
            for (std::size_t j = 0; j < segs.size() && !duplicate; ++j)
                duplicate = j != target && segs[j].keep && !is_unicode_blank(segs[j].narration) &&
                            alnum_chars(segs[j].narration) == new_form;
            if (duplicate) continue;
            log.push_back(fmt::format("#{}「{}」→「{}」({})", target, first_chars(old_text, 14), first_chars(new_text, 14),
                                      reason));
            seg.narration = std::string(new_text);
        } else {
            if (reason.empty()) continue;
            log.push_back(fmt::format("#{}「{}」删({})", target, first_chars(old_text, 14), reason));
            seg.keep = false;
        }
        edited[target] = true;
    }
    return log;
}

Result<Json> director_apply_review(const Json& payload) {
    auto req = read_apply_review_req(unwrap_payload(payload));
    if (!req) return std::unexpected(Error{"director_apply_review: " + req.error().message});
    try {
        auto log = apply_review_edits(req->segments, req->edits, req->max_edits == 0 ? 18 : req->max_edits);
        Json out = Json::object();
        out["segments"] = write_dir_segs(req->segments);
        out["applied"] = static_cast<std::uint64_t>(log.size());
        out["log"] = log;
        return out;
    } catch (const InternalStop& stop) {
        return std::unexpected(Error{stop.what()});
    }
}

}  // namespace velkaro::director
