// The click-target worker: its thread, the element and field lookups through the
// accessibility service, and which targets are kept.
#include "input/uia_capture.h"

#include "platform/accessibility.h"
#include "platform/process_list.h"

#include <algorithm>
#include <pthread.h>

#include <atomic>
#include <unordered_map>

#include "input/input_module_log.h"
#include "input/typed_text.h"
#include "util/log.h"

namespace velkaro::input {

struct UiaWorkerState {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<UiaRequest> queue;
    bool closed = false;
    std::vector<UiaTarget> targets;  // guarded by targets_mutex
    std::mutex targets_mutex;
    std::atomic<bool> done{false};
    std::condition_variable done_cv;
    std::mutex done_mutex;
};

namespace {

class NoElementSource final : public UiElementSource {
public:
    NoElementSource() {
        static std::once_flag once;
        std::call_once(once, [] {
            logger()->info("[UIA] element lookup: stand-in without an accessibility service, no elements reported");
        });
    }
    void click(UiaTarget&, std::int32_t, std::int32_t) override {}
    void focus(UiaTarget& target, bool) override { target.from_focus = true; }
};

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ascii_letters_lower(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c >= 'A' && c <= 'Z') out.push_back(static_cast<char>(c - 'A' + 'a'));
        else if (c >= 'a' && c <= 'z') out.push_back(c);
    }
    return out;
}

void run_worker(std::shared_ptr<UiaWorkerState> st, std::unique_ptr<UiElementSource> source) {
    logger()->info("[UIA] click-target capture worker started");
    std::size_t count = 0;
    for (;;) {
        UiaRequest req;
        {
            std::unique_lock lock(st->mutex);
            st->cv.wait(lock, [&] { return !st->queue.empty() || st->closed; });
            if (st->queue.empty()) break;
            req = st->queue.front();
            st->queue.pop_front();
        }
        UiaTarget target;
        target.t = req.t;
        target.delay_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - req.at).count()));
        try {
            if (req.kind == UiaRequestKind::Click) {
                source->click(target, req.x, req.y);
            } else {
                target.from_focus = true;
                if (req.kind == UiaRequestKind::Text) {
                    target.commit = req.commit;
                    target.idle = req.idle;
                }
                source->focus(target, req.kind == UiaRequestKind::Text);
                if (target.password) target.text.reset();  // never keep a password field's text
            }
        } catch (...) {
            continue;
        }
        if (uia_target_worth_keeping(target)) {
            std::lock_guard lock(st->targets_mutex);
            st->targets.push_back(std::move(target));
            ++count;
        }
    }
    logger()->info("[UIA] worker done, {} targets captured", count);
    {
        std::lock_guard lock(st->done_mutex);
        st->done.store(true);
    }
    st->done_cv.notify_all();
}

}  // namespace

UiaWorkerHandle::~UiaWorkerHandle() {
    if (thread_.joinable()) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            state_->closed = true;
        }
        if (state_) state_->cv.notify_all();
        thread_.detach();
    }
}

void UiaWorkerHandle::send(const UiaRequest& request) const {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closed) return;
        state_->queue.push_back(request);
    }
    state_->cv.notify_one();
}

std::vector<UiaTarget> UiaWorkerHandle::targets_since(std::size_t& seen) const {
    std::vector<UiaTarget> out;
    if (!state_) return out;
    std::lock_guard lock(state_->targets_mutex);
    if (seen < state_->targets.size()) out.assign(state_->targets.begin() + static_cast<std::ptrdiff_t>(seen), state_->targets.end());
    seen = state_->targets.size();
    return out;
}

// One element of a window's accessible tree as the address search sees it: text fields
// are edits, page content is a document.
class AccessibleTreeNode final : public UiTreeNode {
public:
    explicit AccessibleTreeNode(platform::AccessibleNode node) : node_(std::move(node)) {}
    std::int32_t control_type() const override {
        switch (node_.kind()) {
            case platform::AccessibleNode::Kind::Entry: return kControlEdit;
            case platform::AccessibleNode::Kind::Document: return kControlDocument;
            default: return 0;
        }
    }
    std::optional<std::string> value() const override { return node_.text(); }
    std::optional<std::string> automation_id() const override { return node_.id(); }
    std::optional<std::string> name() const override { return node_.name(); }
    std::vector<std::shared_ptr<const UiTreeNode>> children() const override {
        std::vector<std::shared_ptr<const UiTreeNode>> out;
        for (auto& c : node_.children()) out.push_back(std::make_shared<AccessibleTreeNode>(std::move(c)));
        return out;
    }

private:
    platform::AccessibleNode node_;
};

// The desktop's accessibility service (AT-SPI): the element under a click, the focused
// field and its text, the window's process and, in a browser, the address its address
// bar shows. Password fields are described but never read.
class AccessibilityElementSource final : public UiElementSource {
public:
    void click(UiaTarget& target, std::int32_t x, std::int32_t y) override {
        if (auto e = platform::accessible_element_at(x, y)) {
            fill(target, *e);
            window_details(target, *e);
        }
    }
    void focus(UiaTarget& target, bool want_text) override {
        target.from_focus = true;
        if (auto e = platform::focused_accessible_element(want_text)) {
            fill(target, *e);
            target.focus_point = std::pair{e->bounds[0] + e->bounds[2] / 2, e->bounds[1] + e->bounds[3] / 2};
            window_details(target, *e);
        }
    }

private:
    static void fill(UiaTarget& target, const platform::AccessibleElement& e) {
        if (!e.name.empty()) target.name = e.name;
        if (!e.role.empty()) target.role = e.role;
        if (!e.window.empty()) target.window = e.window;
        if (!e.app.empty()) target.app = e.app;
        target.password = e.password;
        if (e.text && !e.password) target.value = *e.text;
        if (e.bounds[2] > 0 && e.bounds[3] > 0) target.bounds = e.bounds;
    }

    // The window's process (its executable's name, cached per process id) and, when that
    // is a browser, the address and host of its address bar.
    void window_details(UiaTarget& target, const platform::AccessibleElement& e) {
        if (e.pid <= 0) return;
        const auto pid = static_cast<std::uint32_t>(e.pid);
        auto known = processes_.find(pid);
        if (known == processes_.end()) {
            if (processes_.size() > 512) processes_.clear();
            known = processes_.emplace(pid, process_name_from_path(platform::process_image_path(pid).filename().string())).first;
        }
        target.process = known->second;
        if (target.app && target.process && lower_ascii(*target.app) == lower_ascii(*target.process)) target.app.reset();
        std::optional<std::string> address;
        // The process id stands for the window: the address is cached per process and
        // window title, so a tab switch (a new title) reads the address bar again.
        if (target.process && is_browser_process(*target.process)) {
            const std::optional<std::string> title = target.window;
            if (addresses_.filled && addresses_.window == pid && addresses_.title == title.value_or("")) {
                address = read_browser_address(addresses_, nullptr, pid, target.process, title);
            } else {
                const bool visited = platform::visit_window_tree(e.pid, title.value_or(""), [&](const platform::AccessibleNode& root) {
                    const AccessibleTreeNode node(root);
                    address = read_browser_address(addresses_, &node, pid, target.process, title);
                });
                if (!visited) address.reset();
            }
        }
        if (address) {
            target.url = address;
            target.host = url_host(*address);
        }
    }

    std::unordered_map<std::uint32_t, std::optional<std::string>> processes_;
    AddressCache addresses_;
};

std::unique_ptr<UiElementSource> make_default_element_source() {
    if (platform::accessibility_available()) return std::make_unique<AccessibilityElementSource>();
    return std::make_unique<NoElementSource>();
}

UiaWorkerHandle start_uia_capture_thread(std::unique_ptr<UiElementSource> source) {
    if (!source) source = make_default_element_source();
    UiaWorkerHandle h;
    h.state_ = std::make_shared<UiaWorkerState>();
    h.thread_ = std::thread([st = h.state_, src = std::move(source)]() mutable {
        pthread_setname_np(pthread_self(), "uia-capture");
        run_worker(std::move(st), std::move(src));
    });
    return h;
}

std::vector<UiaTarget> stop_uia_capture(UiaWorkerHandle handle, std::chrono::milliseconds limit) {
    auto st = handle.state_;
    if (!st) return {};
    {
        std::lock_guard lock(st->mutex);
        st->closed = true;
    }
    st->cv.notify_all();
    bool finished;
    {
        std::unique_lock lock(st->done_mutex);
        finished = st->done_cv.wait_for(lock, limit, [&] { return st->done.load(); });
    }
    if (finished) {
        if (handle.thread_.joinable()) handle.thread_.join();
        std::lock_guard lock(st->targets_mutex);
        return std::exchange(st->targets, {});
    }
    logger()->warn(
        "[UIA] The worker did not end within 2 s (most likely stuck listing a hung window): its results are dropped");
    if (handle.thread_.joinable()) handle.thread_.detach();
    std::unique_lock lock(st->targets_mutex, std::try_to_lock);
    if (!lock.owns_lock()) return {};
    return std::exchange(st->targets, {});
}

bool uia_target_worth_keeping(const UiaTarget& t) {
    return t.name || t.value || t.window || t.focus_point || t.url || t.text || t.commit;
}

bool rect_valid_for_point(const std::array<std::int32_t, 4>& r, std::int32_t x, std::int32_t y) {
    const std::int64_t l = r[0], tp = r[1], rt = r[2], b = r[3];
    if (!(l < rt && tp < b)) return false;
    if (rt - l > 20000 || b - tp > 20000) return false;
    return l - 2 <= x && x <= rt + 2 && tp - 2 <= y && y <= b + 2;
}

bool name_passes_filter(std::string_view name, const std::optional<std::string>& window_title) {
    const std::string trimmed = trim_unicode_space(name);
    if (trimmed.empty()) return false;
    if (utf8_to_u32(name).size() > 30) return false;
    if (window_title && !trim_unicode_space(*window_title).empty()) {
        const std::string n = lower_ascii(name), w = lower_ascii(*window_title);
        if (n.find(w) != std::string::npos || w.find(n) != std::string::npos) return false;
    }
    return true;
}

bool is_browser_process(std::string_view process) {
    const std::string p = ascii_letters_lower(process);
    for (std::string_view b : {"chrome", "chromium", "msedge", "edge", "brave", "opera", "vivaldi", "firefox", "arc"})
        if (p.find(b) != std::string::npos) return true;
    return false;
}

bool is_address_bar_mark(std::string_view id, std::string_view name) {
    if (id == "addressEditBox" || id == "urlbar-input" || id == "omnibox") return true;
    // Lower-case ASCII letters; other characters (such as CJK) stay as they are.
    const std::string n = lower_ascii(name);
    for (std::string_view m : {"address", "地址", "search or enter", "enter address"})
        if (n.find(m) != std::string::npos) return true;
    return false;
}

bool looks_like_address(std::string_view value) {
    const std::string v = trim_unicode_space(value);
    if (v.empty()) return false;
    if (v.find("://") != std::string::npos) return true;
    return v.find(' ') == std::string::npos && v.find('.') != std::string::npos;
}

std::optional<std::string> normalise_address(std::string_view value) {
    std::string_view v = value;
    if (auto cut = v.find_first_of("?#"); cut != std::string_view::npos) v = v.substr(0, cut);
    std::string s = trim_unicode_space(v);
    const std::u32string u = utf8_to_u32(s);
    if (u.size() > 160) {
        // Cut after 160 scalar values.
        std::size_t bytes = 0, n = 0;
        while (n < 160 && bytes < s.size()) {
            const auto c = static_cast<unsigned char>(s[bytes]);
            std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            bytes += len;
            ++n;
        }
        s.resize(std::min(bytes, s.size()));
    }
    if (s.empty()) return std::nullopt;
    return s;
}

std::optional<std::string> url_host(std::string_view address) {
    std::string s = trim_unicode_space(address);
    std::string_view v = s;
    if (auto p = v.find("://"); p != std::string_view::npos) v = v.substr(p + 3);
    if (auto p = v.find_first_of("/?#"); p != std::string_view::npos) v = v.substr(0, p);
    if (auto p = v.rfind('@'); p != std::string_view::npos) v = v.substr(p + 1);
    if (!v.empty() && v.front() == '[') {
        // A bracketed IPv6 literal: the host is what lies inside the brackets.
        auto close = v.find(']');
        v = close == std::string_view::npos ? v.substr(1) : v.substr(1, close - 1);
    } else if (auto p = v.find(':'); p != std::string_view::npos) {
        v = v.substr(0, p);
    }
    if (v.starts_with("www.")) v.remove_prefix(4);
    std::string host = lower_ascii(v);
    if (host.empty()) return std::nullopt;
    return host;
}

std::optional<std::string> read_browser_address(AddressCache& cache, const UiTreeNode* root, std::uint64_t window,
                                                const std::optional<std::string>& process,
                                                const std::optional<std::string>& title) {
    if (process && !is_browser_process(*process)) return std::nullopt;
    if (window == 0) return std::nullopt;
    const std::string t = title.value_or("");
    if (cache.filled && cache.window == window && cache.title == t) return cache.answer;
    if (!root) return std::nullopt;
    std::deque<std::pair<std::shared_ptr<const UiTreeNode>, int>> queue;
    std::optional<std::string> found, candidate;
    std::size_t visited = 0;
    // The root is borrowed; wrap it without taking ownership.
    queue.emplace_back(std::shared_ptr<const UiTreeNode>(std::shared_ptr<const UiTreeNode>{}, root), 0);
    while (!queue.empty() && visited < 600 && !found) {
        auto [node, depth] = queue.front();
        queue.pop_front();
        ++visited;
        const std::int32_t ct = node->control_type();
        if (ct == kControlDocument) continue;
        if (ct == kControlEdit) {
            auto v = node->value();
            if (v && looks_like_address(*v)) {
                if (is_address_bar_mark(node->automation_id().value_or(""), node->name().value_or(""))) {
                    found = *v;
                    break;
                }
                if (!candidate) candidate = *v;
            }
        }
        if (depth <= 7)
            for (auto& child : node->children()) queue.emplace_back(std::move(child), depth + 1);
    }
    const std::string raw = found ? *found : candidate.value_or("");
    std::optional<std::string> answer = normalise_address(raw);
    cache = AddressCache{true, window, t, answer};
    return answer;
}

std::optional<std::string> process_name_from_path(std::string_view path) {
    if (auto p = path.find_last_of("\\/"); p != std::string_view::npos) path = path.substr(p + 1);
    if (path.ends_with(".exe") || path.ends_with(".EXE")) path.remove_suffix(4);
    std::string s = trim_unicode_space(path);
    if (s.empty()) return std::nullopt;
    return s;
}

}  // namespace velkaro::input
