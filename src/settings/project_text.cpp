// The size and list-length check of a project's text before it is read.
#include "settings/project_text.h"

#include <string>
#include <vector>

#include "util/json_sax.h"
#include "util/text.h"

namespace velkaro::settings {
namespace {

struct ListLimit {
    std::string_view path;  // keys from the top, joined with "."
    std::size_t limit;
    std::string_view items;
};
constexpr ListLimit kNamedLists[] = {
    {"subtitles", kProjectMaxSubtitles, "subtitles"},
    {"splits", kProjectMaxSplits, "splits"},
    {"camera.segments", kProjectMaxZoomBlocks, "zoom blocks"},
};

// Counts the elements of every list while nlohmann's parser checks the text, keeping
// only the open containers: the path of keys that leads to each, and a list's count.
class ListCounter : public JsonScalarsAsValue<ListCounter> {
public:
    bool key(Json::string_t& k) {
        key_ = k;
        return true;
    }
    bool start_object(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(true); }
    bool end_array() {
        const Open& list = stack_.back();
        const ListLimit* named = nullptr;
        for (const auto& l : kNamedLists)
            if (list.path == l.path) named = &l;
        const std::size_t limit = named ? named->limit : kProjectMaxListItems;
        if (list.count > limit) {
            error = fmt::format("{}: the project holds {} {}, over the limit of {}", kTooLargeCode, list.count,
                                named ? named->items : "items", limit);
            return false;
        }
        return close();
    }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception&) {
        syntax = true;
        return false;
    }

    std::string error;    // a limit that was passed
    bool syntax = false;  // the text is no JSON (the strict reader says why)

private:
    friend class JsonScalarsAsValue<ListCounter>;
    struct Open {
        bool array;
        std::size_t count;
        std::string path;  // "" below a list: only the top's objects name their lists
    };
    bool value() {
        if (!stack_.empty() && stack_.back().array) ++stack_.back().count;
        return true;
    }
    bool open(bool array) {
        (void)value();
        if (stack_.size() >= kJsonMaxDepth) {
            error = fmt::format("project file nested deeper than {} levels", kJsonMaxDepth);
            return false;
        }
        std::string path;
        if (stack_.empty()) {
            path = "";
        } else if (!stack_.back().array && (stack_.size() == 1 || !stack_.back().path.empty())) {
            path = stack_.size() == 1 ? key_ : stack_.back().path + "." + key_;
        }
        stack_.push_back({array, 0, std::move(path)});
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }
    std::vector<Open> stack_;
    std::string key_;
};

}  // namespace

Result<void> check_project_text(std::string_view text) {
    if (auto fits = check_json_size(text.size(), kProjectJsonLimits); !fits)
        return fail("{}: {}", kTooLargeCode, fits.error().message);
    if (!is_valid_utf8(text)) return fail_text("stream did not contain valid UTF-8");
    ListCounter counter;
    bool ok = false;
    try {
        ok = Json::sax_parse(text.begin(), text.end(), &counter, nlohmann::json::input_format_t::json, /*strict=*/true);
    } catch (const Json::exception&) {
        ok = false;
    }
    // JSON text never holds a NUL byte (the parser would take it for the end).
    if (ok && text.find('\0') == std::string_view::npos) return {};
    if (!counter.error.empty()) return fail_text(counter.error);
    // The strict reader's own words for what is wrong with the text.
    if (auto parsed = parse_json(text, kProjectJsonLimits); !parsed) return std::unexpected(parsed.error());
    return fail_text("invalid JSON");
}

Result<Json> parse_project_text(std::string_view text) {
    if (auto checked = check_project_text(text); !checked) return std::unexpected(checked.error());
    return parse_json(text, kProjectJsonLimits);
}

}  // namespace velkaro::settings
