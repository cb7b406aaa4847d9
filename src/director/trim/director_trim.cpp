// Trimming an over-long script: the trim prompt, the rules that apply its answer, and the
// trim review and its repair.
#include "director/trim/director_trim.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "director/prompt_parts/prompt_parts.h"
#include "director/rules/requests.h"
#include "director/rules/text_forms.h"
#include "kernel/command_names.h"
#include "kernel/commands.h"
#include "kernel/payload_command.h"
#include "settings/prompt_pack.h"
#include "util/record_reader.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

using namespace records;

Result<std::vector<DirSeg>> read_segments(const Json& v) { return read_list_of<DirSeg>(v, &read_dir_seg); }
Result<std::vector<std::uint64_t>> read_index_list(const Json& v) { return read_list_of<std::uint64_t>(v, &read_usize); }
Result<LineRange> read_range(const Json& v) {
    return read_pair<std::uint64_t, std::uint64_t>(v, &read_usize, &read_usize);
}
Result<std::vector<Rewrite>> read_rewrite_list(const Json& v) { return read_list_of<Rewrite>(v, &read_rewrite); }

bool contains(const std::vector<std::uint64_t>& list, std::uint64_t n) { return std::ranges::find(list, n) != list.end(); }

double secs_at(const std::vector<double>& secs, std::size_t i) { return i < secs.size() ? secs[i] : 0.0; }


}  // namespace

Result<Rewrite> read_rewrite(const Json& v) {
    static const std::vector<Field<Rewrite>> fields = {
        required("i", &Rewrite::i, &read_usize),
        with_default("text", &Rewrite::text, &read_text),
    };
    return read_record<Rewrite>(v, "Rewrite", fields);
}

Result<TrimResp> read_trim_resp(const Json& v) {
    static const std::vector<Field<TrimResp>> fields = {
        with_default("delete", &TrimResp::del, &read_index_list),
        with_default("rewrite", &TrimResp::rewrite, &read_rewrite_list),
        with_default("why", &TrimResp::why, &read_text),
    };
    return read_record<TrimResp>(v, "TrimResp", fields);
}

Result<TrimReq> read_trim_req(const Json& v) {
    static const std::vector<Field<TrimReq>> fields = {
        required("segments", &TrimReq::segments, &read_segments),
        required("secs", &TrimReq::secs, &read_number_list),
        required("needSec", &TrimReq::need_sec, &read_number),
        required("overSec", &TrimReq::over_sec, &read_number),
        required("outDur", &TrimReq::out_dur, &read_number),
        with_default("lang", &TrimReq::lang, &read_text),
        with_default("avoid", &TrimReq::avoid, &read_index_list),
        with_default("feedback", &TrimReq::feedback, &read_text_list),
        optional("range", &TrimReq::range, &read_range),
        with_default("lateSec", &TrimReq::late_sec, &read_number),
    };
    return read_record<TrimReq>(v, "TrimReq", fields);
}

Result<ApplyTrimReq> read_apply_trim_req(const Json& v) {
    static const std::vector<Field<ApplyTrimReq>> fields = {
        required("segments", &ApplyTrimReq::segments, &read_segments),
        required("secs", &ApplyTrimReq::secs, &read_number_list),
        required("needSec", &ApplyTrimReq::need_sec, &read_number),
        required("resp", &ApplyTrimReq::resp, &read_trim_resp),
        with_default("avoid", &ApplyTrimReq::avoid, &read_index_list),
        optional("range", &ApplyTrimReq::range, &read_range),
    };
    return read_record<ApplyTrimReq>(v, "ApplyTrimReq", fields);
}

bool is_trim_protected(const DirSeg& seg, std::size_t n) {
    if (n == 0) return true;
    if (const Json* v = seg.extra_value(hold_key()); v && v->is_boolean() && v->get<bool>()) return true;
    if (const Json* v = seg.extra_value("opener"); v && v->is_boolean() && v->get<bool>()) return true;
    if (const Json* v = seg.extra_value("keyWord");
        v && v->is_string() && !trim_unicode_white(v->get_ref<const std::string&>()).empty())
        return true;
    if (const Json* v = seg.extra_value("pre"); v && v->is_number()) {
        if (v->is_number_integer() || v->is_number_unsigned()) return true;
        if (std::isfinite(v->get<double>())) return true;
    }
    return false;
}

std::string format_trim_seconds(double x) { return format_tenths(x); }

std::string format_script_line(const DirSeg& seg, std::size_t n, ScriptLineForm form, double spoken_sec,
                               const std::vector<std::uint64_t>& keep_too) {
    const std::string_view mark = is_trim_protected(seg, n) || contains(keep_too, n) ? "[KEEP] " : "";
    const std::string_view text = trim_unicode_white(seg.narration);
    if (form == ScriptLineForm::Plain) return fmt::format("#{} {}{}", n, mark, text);
    return fmt::format("#{} [{}–{}s] ({:.1f}s) {}{}", n, format_trim_seconds(seg.t_start),
                       format_trim_seconds(seg.t_end), spoken_sec, mark, text);
}

Result<std::string> build_trim_prompt(const Json& pack, const TrimReq& req) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < req.segments.size(); ++i) {
        if (!is_spoken(req.segments[i])) continue;
        lines.push_back(format_script_line(req.segments[i], i, ScriptLineForm::Timed, secs_at(req.secs, i), req.avoid));
    }
    std::string feedback;
    if (req.range) {
        const auto [first, last] = *req.range;
        feedback += fmt::format(
            "LATE LINES: lines #{}–#{} are spoken back to back, each pushed by the one before, and the last of them "
            "starts about {} seconds after the moment it describes. Only deleting lines INSIDE #{}–#{} brings them "
            "back on time — choose your deletions from that range.\n",
            first, last, format_trim_seconds(req.late_sec), first, last);
    }
    if (!req.feedback.empty()) {
        std::vector<std::string> items;
        for (const auto& f : req.feedback) items.push_back("- " + f);
        feedback += fmt::format(
            "PREVIOUS ATTEMPT REJECTED — the reviewer found that these deletions broke the script:\n{}\nThe lines "
            "those problems depend on are now marked [KEEP]. Choose a DIFFERENT set of lines.\n",
            join_lines(items));
    }
    return fill_prompt_template(pack, "narrationTrim",
                                {{"outDur", format_trim_seconds(req.out_dur)},
                                 {"overSec", format_trim_seconds(req.over_sec)},
                                 {"needSec", format_trim_seconds(req.need_sec)},
                                 {"feedback", std::move(feedback)},
                                 {"script", join_lines(lines)},
                                 {"langName", std::string(lookup_narration_language(req.lang).name)}});
}

std::size_t count_alnum(std::string_view text) { return count_alphanumeric(text); }

std::string alnum_only(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const std::size_t n = decode_utf8_scalar(text, i, c);
        if (is_alphanumeric(c)) out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

std::optional<double> check_trim_rewrite(const std::vector<DirSeg>& segs, const std::vector<double>& secs,
                                         std::size_t i, std::string_view text) {
    if (i >= segs.size() || !is_spoken(segs[i])) return std::nullopt;
    if (is_trim_protected(segs[i], i)) return std::nullopt;
    const std::string_view t = trim_unicode_white(text);
    if (t.empty()) return std::nullopt;
    if (t == trim_unicode_white(segs[i].narration)) return std::nullopt;
    const std::size_t u = count_alnum(segs[i].narration);
    const std::size_t v = count_alnum(t);
    if (v > u + 4) return std::nullopt;
    if (0.4 * static_cast<double>(u) > static_cast<double>(v)) return std::nullopt;
    const std::string reduced = alnum_only(t);
    for (std::size_t j = 0; j < segs.size(); ++j)
        if (j != i && is_spoken(segs[j]) && alnum_only(segs[j].narration) == reduced) return std::nullopt;
    double rate = 4.0;
    if (i < secs.size() && secs[i] > 0.05) rate = static_cast<double>(std::max<std::size_t>(u, 1)) / secs[i];
    return static_cast<double>(v > u ? v - u : 0) / rate;
}

TrimApplied apply_trim_reply(std::vector<DirSeg>& segs, const std::vector<double>& secs, double need_sec,
                             const TrimResp& resp, const std::vector<std::uint64_t>& avoid,
                             const std::optional<LineRange>& range) {
    TrimApplied out;
    const auto spoken = static_cast<std::size_t>(std::ranges::count_if(segs, is_spoken));
    const std::size_t limit = std::max<std::size_t>((spoken + 2) / 3, 1);
    if (const std::string_view why = trim_unicode_white(resp.why); !why.empty())
        out.log.push_back("理由:" + first_chars(why, 60));

    for (const std::uint64_t n : resp.del) {
        if (out.freed >= need_sec - 1e-6) break;
        if (out.deleted.size() >= limit) break;
        if (n >= segs.size() || !is_spoken(segs[n]) || contains(out.deleted, n)) continue;
        DirSeg& seg = segs[n];
        if (is_trim_protected(seg, n)) {
            out.log.push_back(fmt::format("#{} 受保护,不删", n));
            continue;
        }
        if (contains(avoid, n)) {
            out.log.push_back(fmt::format("#{} 上次删了它后面接不上,不删", n));
            continue;
        }
        if (range && (n < range->first || n > range->second)) {
            out.log.push_back(
                fmt::format("#{} 不在被挤晚的那一串(#{}–#{})里,删了也不顶用", n, range->first, range->second));
            continue;
        }
        double d = secs_at(secs, n);
        if (!(d >= 0)) d = 0;
        out.log.push_back(fmt::format("#{}「{}」删({:.1f}s)", n, first_chars(seg.narration, 14), d));
        seg.keep = false;
        out.deleted.push_back(n);
        out.freed += d;
    }

    std::vector<std::uint64_t> neighbours;
    for (const std::uint64_t n : out.deleted) {
        for (std::size_t j = n; j-- > 0;)
            if (is_spoken(segs[j])) {
                if (!contains(neighbours, j)) neighbours.push_back(j);
                break;
            }
        for (std::size_t j = n + 1; j < segs.size(); ++j)
            if (is_spoken(segs[j])) {
                if (!contains(neighbours, j)) neighbours.push_back(j);
                break;
            }
    }

    const double budget = 0.25 * out.freed;
    for (const Rewrite& r : resp.rewrite) {
        if (neighbours.empty() || !contains(neighbours, r.i) || contains(out.rewritten, r.i)) continue;
        const auto grow = check_trim_rewrite(segs, secs, r.i, r.text);
        if (!grow) {
            out.log.push_back(fmt::format("#{} 改写不收(多出 {} 字以上 / 受保护 / 重复)", r.i, 4));
            continue;
        }
        if (out.grown + *grow > budget + 1e-9) {
            out.log.push_back(fmt::format("#{} 改写不收(变长超出预算 {:.2f}s)", r.i, budget));
            continue;
        }
        const std::string_view t = trim_unicode_white(r.text);
        out.log.push_back(
            fmt::format("#{}「{}」→「{}」(接话)", r.i, first_chars(segs[r.i].narration, 14), first_chars(t, 14)));
        segs[r.i].narration = std::string(t);
        out.rewritten.push_back(r.i);
        out.grown += *grow;
    }
    return out;
}

namespace {

Json write_segments(const std::vector<DirSeg>& segs) {
    Json out = Json::array();
    for (const auto& s : segs) out.push_back(write_dir_seg(s));
    return out;
}

}  // namespace

Json write_trim_apply_reply(const std::vector<DirSeg>& segs, const TrimApplied& applied) {
    Json out = Json::object();
    out["segments"] = write_segments(segs);
    out["deleted"] = applied.deleted;
    out["rewritten"] = applied.rewritten;
    out["freed"] = finite_or_null(applied.freed);
    out["grown"] = finite_or_null(applied.grown);
    out["growBudget"] = finite_or_null(applied.freed * 0.25);
    out["log"] = applied.log;
    return out;
}

Result<TrimReviewReq> read_trim_review_req(const Json& v) {
    static const std::vector<Field<TrimReviewReq>> fields = {
        required("before", &TrimReviewReq::before, &read_segments),
        required("after", &TrimReviewReq::after, &read_segments),
        with_default("lang", &TrimReviewReq::lang, &read_text),
    };
    return read_record<TrimReviewReq>(v, "TrimReviewReq", fields);
}

Result<std::string> build_trim_review_prompt(const Json& pack, const TrimReviewReq& req) {
    const std::vector<std::uint64_t> none;
    std::vector<std::string> before;
    for (std::size_t i = 0; i < req.before.size(); ++i) {
        if (!is_spoken(req.before[i])) continue;
        if (i < req.after.size() && is_spoken(req.after[i]))
            before.push_back(format_script_line(req.before[i], i, ScriptLineForm::Plain, 0, none));
        else
            before.push_back(fmt::format("#{} ✂ {}", i, trim_unicode_white(req.before[i].narration)));
    }
    std::vector<std::string> after;
    for (std::size_t i = 0; i < req.after.size(); ++i)
        if (is_spoken(req.after[i])) after.push_back(format_script_line(req.after[i], i, ScriptLineForm::Plain, 0, none));
    return fill_prompt_template(pack, "trimReview",
                                {{"before", join_lines(before)},
                                 {"after", join_lines(after)},
                                 {"langName", std::string(lookup_narration_language(req.lang).name)}});
}

Result<TrimReviewResp> read_trim_review_resp(const Json& v) {
    static const std::vector<Field<TrimReviewResp>> fields = {
        with_default("problems", &TrimReviewResp::problems, &read_json_values),
        with_default("rewrite", &TrimReviewResp::rewrite, &read_rewrite_list),
        with_default("restore", &TrimReviewResp::restore, &read_index_list),
    };
    return read_record<TrimReviewResp>(v, "TrimReviewResp", fields);
}

Result<ApplyTrimReviewReq> read_apply_trim_review_req(const Json& v) {
    static const std::vector<Field<ApplyTrimReviewReq>> fields = {
        required("before", &ApplyTrimReviewReq::before, &read_segments),
        required("after", &ApplyTrimReviewReq::after, &read_segments),
        with_default("secs", &ApplyTrimReviewReq::secs, &read_number_list),
        with_default("growLeft", &ApplyTrimReviewReq::grow_left, &read_number),
        required("resp", &ApplyTrimReviewReq::resp, &read_trim_review_resp),
    };
    return read_record<ApplyTrimReviewReq>(v, "ApplyTrimReviewReq", fields);
}

std::optional<std::uint64_t> parse_line_index(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return std::nullopt;
    const auto it = obj.find(key);
    if (it == obj.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer()) {
        const auto n = it->get<std::int64_t>();
        return n >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(n)) : std::nullopt;
    }
    if (!it->is_string()) return std::nullopt;
    std::string_view s = it->get_ref<const std::string&>();
    while (s.starts_with('#')) s.remove_prefix(1);
    s = trim_unicode_white(s);
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty() || !std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return n;
}

TrimReviewProblem read_review_problem(const Json& v) {
    TrimReviewProblem p;
    if (v.is_string()) {
        p.issue = v.get<std::string>();
        return p;
    }
    if (!v.is_object()) return p;
    p.deleted = parse_line_index(v, "deleted");
    p.line = parse_line_index(v, "line");
    if (const auto it = v.find("issue"); it != v.end() && it->is_string()) p.issue = it->get<std::string>();
    if (const auto it = v.find("severity"); it != v.end() && it->is_string())
        p.minor = ascii_lower(trim_unicode_white(it->get_ref<const std::string&>())) == "minor";
    return p;
}

Json write_review_problem(const TrimReviewProblem& p) {
    Json out = Json::object();
    out["deleted"] = p.deleted ? Json(*p.deleted) : Json(nullptr);
    out["line"] = p.line ? Json(*p.line) : Json(nullptr);
    out["issue"] = p.issue;
    out["minor"] = p.minor;
    return out;
}

std::vector<std::uint64_t> deleted_line_indices(const std::vector<DirSeg>& before, const std::vector<DirSeg>& after) {
    std::vector<std::uint64_t> out;
    const std::size_t n = std::min(before.size(), after.size());
    for (std::size_t i = 0; i < n; ++i)
        if (is_spoken(before[i]) && !is_spoken(after[i])) out.push_back(i);
    return out;
}

ReviewProblemSplit split_review_problems(const std::vector<DirSeg>& before, const std::vector<DirSeg>& after,
                                         const std::vector<Json>& problems) {
    const auto deleted = deleted_line_indices(before, after);
    ReviewProblemSplit out;
    for (const Json& v : problems) {
        TrimReviewProblem p = read_review_problem(v);
        if (trim_unicode_white(p.issue).empty()) continue;
        if (p.minor)
            out.ignored.push_back(std::move(p));
        else if (p.deleted && contains(deleted, *p.deleted))
            out.blocking.push_back(std::move(p));
        else if (p.line && contains(deleted, *p.line))
            out.blocking.push_back(std::move(p));
        else if (p.deleted)
            out.ignored.push_back(std::move(p));
        else
            out.blocking.push_back(std::move(p));
    }
    return out;
}

TrimReviewApplied apply_trim_review(std::vector<DirSeg>& after, const std::vector<DirSeg>& before,
                                    const std::vector<double>& secs, double grow_left, const TrimReviewResp& resp) {
    TrimReviewApplied out;
    const auto deleted = deleted_line_indices(before, after);
    for (const std::uint64_t n : resp.restore) {
        if (!contains(deleted, n)) continue;
        after[n].keep = true;
        after[n].narration = before[n].narration;
        out.log.push_back(fmt::format("#{}「{}」救回(删了故事接不上)", n, first_chars(after[n].narration, 14)));
        out.restored.push_back(n);
        break;
    }
    const double budget = std::max(grow_left, 0.0);
    const std::size_t most = deleted.size() + 2;
    for (const Rewrite& r : resp.rewrite) {
        if (out.rewritten.size() >= most) break;
        if (contains(out.rewritten, r.i) || contains(out.restored, r.i)) continue;
        const auto grow = check_trim_rewrite(after, secs, r.i, r.text);
        if (!grow) {
            out.log.push_back(fmt::format("#{} 审核改写不收(多出 {} 字以上 / 受保护 / 重复)", r.i, 4));
            continue;
        }
        if (out.grown + *grow > budget + 1e-9) {
            out.log.push_back(fmt::format("#{} 审核改写不收(变长超出剩余预算 {:.2f}s)", r.i, budget - out.grown));
            continue;
        }
        const std::string_view t = trim_unicode_white(r.text);
        out.log.push_back(
            fmt::format("#{}「{}」→「{}」(审核)", r.i, first_chars(after[r.i].narration, 14), first_chars(t, 14)));
        after[r.i].narration = std::string(t);
        out.rewritten.push_back(r.i);
        out.grown += *grow;
    }
    return out;
}

Json review_trim(ApplyTrimReviewReq req) {
    const auto split = split_review_problems(req.before, req.after, req.resp.problems);
    const bool pass = split.blocking.empty();
    TrimReviewApplied applied;
    if (!pass) applied = apply_trim_review(req.after, req.before, req.secs, req.grow_left, req.resp);
    auto problems = [](const std::vector<TrimReviewProblem>& list) {
        Json a = Json::array();
        for (const auto& p : list) a.push_back(write_review_problem(p));
        return a;
    };
    Json out = Json::object();
    out["segments"] = write_segments(req.after);
    out["pass"] = pass;
    out["blocking"] = problems(split.blocking);
    out["ignored"] = split.ignored.size();
    out["ignoredProblems"] = problems(split.ignored);
    out["restored"] = applied.restored;
    out["rewritten"] = applied.rewritten;
    out["grown"] = finite_or_null(applied.grown);
    out["log"] = applied.log;
    return out;
}

Result<Json> director_trim_prompt(const Json& payload, const Json& pack) {
    auto req = read_trim_req(payload);
    if (!req) return fail("director_trim_prompt: {}", req.error().message);
    auto prompt = build_trim_prompt(pack, *req);
    if (!prompt) return std::unexpected(prompt.error());
    return Json(std::move(*prompt));
}

Result<Json> director_apply_trim(const Json& payload) {
    auto req = read_apply_trim_req(payload);
    if (!req) return fail("director_apply_trim: {}", req.error().message);
    const TrimApplied applied = apply_trim_reply(req->segments, req->secs, req->need_sec, req->resp, req->avoid, req->range);
    return write_trim_apply_reply(req->segments, applied);
}

Result<Json> director_trim_review_prompt(const Json& payload, const Json& pack) {
    auto req = read_trim_review_req(payload);
    if (!req) return fail("director_trim_review_prompt: {}", req.error().message);
    auto prompt = build_trim_review_prompt(pack, *req);
    if (!prompt) return std::unexpected(prompt.error());
    return Json(std::move(*prompt));
}

Result<Json> director_apply_trim_review(const Json& payload) {
    auto req = read_apply_trim_review_req(payload);
    if (!req) return fail("director_apply_trim_review: {}", req.error().message);
    return review_trim(std::move(*req));
}

Result<void> register_trim_commands() {
    return app::register_payload_commands(app::CommandKind::Async, {
        {cmd::director_trim_prompt, [](const Json& p) { return director_trim_prompt(p, settings::director_pack()); }},
        {cmd::director_apply_trim, &director_apply_trim},
        {cmd::director_trim_review_prompt,
         [](const Json& p) { return director_trim_review_prompt(p, settings::director_pack()); }},
        {cmd::director_apply_trim_review, &director_apply_trim_review},
    });
}

}  // namespace velkaro::director
