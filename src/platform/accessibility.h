// The accessibility service of the desktop (AT-SPI on Linux): what element lies under a
// screen point, and which element has the keyboard focus. The text of a password field
// is never read.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro::platform {

struct AccessibleElement {
    std::string name;
    std::string role;                 // the service's role name, e.g. "push button"
    std::optional<std::string> text;  // the element's text (never for password fields)
    bool password = false;
    std::array<int, 4> bounds{};      // x, y, width, height on the screen
    std::string window;               // name of the element's top-level window
    std::string app;                  // name of the application
    int pid = 0;
};

// True when an accessibility bus can be reached (no bus is started to find out).
bool accessibility_available();

// The deepest element under the screen point, or nothing.
std::optional<AccessibleElement> accessible_element_at(int x, int y);

// The element with the keyboard focus in the active window, or nothing; its text only
// when `want_text`.
std::optional<AccessibleElement> focused_accessible_element(bool want_text);

// The text caret of a text field: the caret (x, y, width, height on the screen, a line one
// pixel wide at the insertion point) and the field's own box.
struct TextCaret {
    std::array<int, 4> caret{};
    std::array<int, 4> field{};
};

// The element with the keyboard focus in the active window, in one walk of the service:
// whether it is a password field, and its caret when it holds text and tells where the
// caret is. Nothing when no service answers or nothing has the focus.
struct FocusedField {
    bool password = false;
    std::optional<TextCaret> caret;
};
std::optional<FocusedField> focused_field();

// One element of a top-level window's accessible tree, read from the service as it is
// asked. Valid only inside the visit_window_tree call that handed it out.
class AccessibleNode {
public:
    enum class Kind { Other, Entry, Document };  // Entry: a text field; Document: page content
    Kind kind() const;
    std::optional<std::string> text() const;  // a text field's text; never a password field's
    std::string id() const;                   // the toolkit's own id of the element, often empty
    std::string name() const;
    std::vector<AccessibleNode> children() const;

    explicit AccessibleNode(std::shared_ptr<void> element) : element_(std::move(element)) {}

private:
    std::shared_ptr<void> element_;
};

// Calls `fn` with the showing top-level window of process `pid` whose name is `window`
// (else that process's active window), holding the service for the whole call. False
// when the service or such a window is missing.
bool visit_window_tree(int pid, std::string_view window, const std::function<void(const AccessibleNode&)>& fn);

}  // namespace velkaro::platform
