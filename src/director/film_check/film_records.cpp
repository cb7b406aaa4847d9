// The film check's request and report records read from and written as JSON, and the
// report's scores and verdict.
#include "director/film_check/film_records.h"

#include <algorithm>
#include <cmath>

#include "util/record_reader.h"

namespace velkaro::film_check {

namespace eo = velkaro::records;

namespace {

Result<std::vector<Span>> read_span_list(const Json& v) { return eo::read_list_of<Span>(v, &read_span); }
Result<std::vector<std::string>> read_text_list(const Json& v) { return eo::read_list_of<std::string>(v, &eo::read_text); }

const std::vector<eo::Field<Span>>& span_fields() {
    static const std::vector<eo::Field<Span>> fields = {
        eo::required("start", &Span::start, &eo::read_number),
        eo::required("end", &Span::end, &eo::read_number),
        eo::with_default("text", &Span::text, &eo::read_text),
        eo::optional("wrapped", &Span::wrapped, &eo::read_text),
        eo::optional("audio", &Span::audio, &eo::read_text),
        eo::with_default("inOffset", &Span::inOffset, &eo::read_number),
        eo::optional("lost", &Span::lost, &eo::read_number),
        eo::with_default("showsWork", &Span::showsWork, &eo::read_flag),
        eo::optional("srcStart", &Span::srcStart, &eo::read_number),
        eo::optional("srcEnd", &Span::srcEnd, &eo::read_number),
        eo::with_default("director", &Span::director, &eo::read_flag),
        eo::with_default("continues", &Span::continues, &eo::read_flag),
    };
    return fields;
}

const std::vector<eo::Field<FilmInput>>& film_input_fields() {
    static const std::vector<eo::Field<FilmInput>> fields = {
        eo::with_default("outPath", &FilmInput::outPath, &eo::read_text),
        eo::with_default("mainland", &FilmInput::mainland, &eo::read_flag),
        eo::with_default("lang", &FilmInput::lang, &eo::read_text),
        eo::optional("aspect", &FilmInput::aspect, &eo::read_text),
        eo::optional("targetSec", &FilmInput::targetSec, &eo::read_number),
        eo::with_default("lines", &FilmInput::lines, &read_span_list),
        eo::with_default("properTerms", &FilmInput::properTerms, &read_text_list),
        eo::with_default("captions", &FilmInput::captions, &read_span_list),
        eo::with_default("cards", &FilmInput::cards, &read_span_list),
        eo::with_default("style", &FilmInput::style, &eo::read_text),
        eo::with_default("brief", &FilmInput::brief, &eo::read_text),
        eo::with_default("persona", &FilmInput::persona, &eo::read_text),
        eo::with_default("opener", &FilmInput::opener, &eo::read_text),
        eo::optional("telemetryPath", &FilmInput::telemetryPath, &eo::read_text),
        eo::with_default("marks", &FilmInput::marks, &read_span_list),
        eo::optional("tracePath", &FilmInput::tracePath, &eo::read_text),
        eo::optional("reviewRaw", &FilmInput::reviewRaw, &eo::read_text),
        eo::optional("reviewNote", &FilmInput::reviewNote, &eo::read_text),
        eo::optional("duration", &FilmInput::duration, &eo::read_number),
        eo::with_default("coverSec", &FilmInput::coverSec, &eo::read_number),
        eo::optional("outroSec", &FilmInput::outroSec, &eo::read_number),
        eo::with_default("when", &FilmInput::when, &eo::read_text),
        eo::with_default("narrationLang", &FilmInput::narrationLang, &eo::read_text),
    };
    return fields;
}

// Non-finite numbers anywhere in `v` become null.
Json finite_only(Json v) {
    if (v.is_number_float()) return json_number(v.get<double>());
    if (v.is_array() || v.is_object())
        for (auto& e : v) e = finite_only(std::move(e));
    return v;
}

Json pair_list(const std::vector<TimePair>& pairs) {
    Json out = Json::array();
    for (const auto& [a, b] : pairs) out.push_back(Json::array({json_number(a), json_number(b)}));
    return out;
}

int severity_rank(const std::string& s) {
    if (s == "high") return 3;
    if (s == "mid") return 2;
    return 1;
}

}  // namespace

bool is_blocking(const FilmIssue& i) {
    static const char* const kinds[] = {"dead_air",   "too_long",      "voice_cut",       "repetition",
                                        "banned_term", "caption_flash", "sparse_narration"};
    if (i.severity == "high") return true;
    const bool mid = i.severity == "mid";
    for (const char* k : kinds)
        if (i.kind == k && mid) return true;
    return i.kind == "narration_flat" && mid;
}

Result<Span> read_span(const Json& v) { return eo::read_record(v, "Span", span_fields(), 2); }

Result<FilmInput> read_film_input(const Json& v) { return eo::read_record(v, "FilmInput", film_input_fields(), 0); }

Json json_number(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

Json to_json(const FilmIssue& issue) {
    Json o = Json::object();
    o["at"] = json_number(issue.at);
    if (issue.until) o["until"] = json_number(*issue.until);
    o["kind"] = issue.kind;
    o["category"] = issue.category;
    o["severity"] = issue.severity;
    o["blocking"] = is_blocking(issue);
    o["say"] = issue.say;
    if (!issue.params.is_null()) o["params"] = finite_only(issue.params);
    if (issue.fix) o["fix"] = finite_only(*issue.fix);
    return o;
}

Json to_json(const FilmMeasures& m) {
    Json o = Json::object();
    o["duration"] = json_number(m.duration);
    o["width"] = m.width;
    o["height"] = m.height;
    o["lufs"] = m.lufs ? json_number(*m.lufs) : Json(nullptr);
    o["black"] = pair_list(m.black);
    o["frozen"] = pair_list(m.frozen);
    o["sharpness"] = pair_list(m.sharpness);
    return o;
}

Json to_json(const FilmReport& r) {
    Json o = Json::object();
    o["verdict"] = r.verdict;
    Json score = Json::object();
    for (const auto& [k, v] : r.score) score[k] = json_number(v);
    o["score"] = std::move(score);
    Json issues = Json::array();
    for (const auto& i : r.issues) issues.push_back(to_json(i));
    o["issues"] = std::move(issues);
    o["blocking"] = static_cast<int>(std::count_if(r.issues.begin(), r.issues.end(), [](const FilmIssue& i) { return is_blocking(i); }));
    o["passed"] = r.passed;
    Json items = Json::array();
    for (const auto& i : r.passed_items) items.push_back(finite_only(i));
    o["passed_items"] = std::move(items);
    o["review"] = finite_only(r.review);
    o["measures"] = to_json(r.measures);
    return o;
}

FilmReport assemble_film_report(std::vector<FilmIssue> issues, const std::vector<PassedEntry>& passed, Json review,
                                FilmMeasures measures) {
    FilmReport r;
    for (const char* cat : {"structure", "visual", "narration", "polish"}) {
        double deductions = 0;
        for (const auto& i : issues) {
            if (i.category != cat) continue;
            deductions += i.severity == "high" ? 0.3 : i.severity == "mid" ? 0.15 : 0.05;
        }
        r.score[cat] = std::round(std::max(1.0 - deductions, 0.0) * 100.0) / 100.0;
    }
    // One verdict: the film needs fixes exactly when an issue stops its export; the
    // others are advice beside a film that passes.
    const bool blocking = std::any_of(issues.begin(), issues.end(), [](const FilmIssue& i) { return is_blocking(i); });
    r.verdict = blocking ? "fix" : "pass";
    // A NaN `at` sorts after every finite one within its rank, so the ordering stays a
    // strict weak ordering.
    std::stable_sort(issues.begin(), issues.end(), [](const FilmIssue& a, const FilmIssue& b) {
        const int ra = severity_rank(a.severity), rb = severity_rank(b.severity);
        if (ra != rb) return ra > rb;
        const bool na = std::isnan(a.at), nb = std::isnan(b.at);
        if (na || nb) return !na && nb;
        return a.at < b.at;
    });
    r.issues = std::move(issues);
    for (const auto& p : passed) {
        r.passed.push_back(p.text);
        r.passed_items.push_back(p.item);
    }
    r.review = std::move(review);
    r.measures = std::move(measures);
    return r;
}

}  // namespace velkaro::film_check
