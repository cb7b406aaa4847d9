// A small accessible window for the accessibility tests: a button, a password field and
// a text field with the focus. Prints one JSON line with the middles of the button, the
// password field and the text field on the screen once the window is up, then runs until
// killed.
// With "--address TEXT" it poses as a browser's window: a plain field holding another
// address, then an address bar (a text field named as browsers name theirs) holding
// TEXT; "--title TITLE" sets the window's title.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>

namespace {

void middle(GtkWidget* widget, int& x, int& y) {
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    int wx = 0, wy = 0;
    gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &wx, &wy);
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(gtk_widget_get_toplevel(widget)), &ox, &oy);
    x = ox + wx + a.width / 2;
    y = oy + wy + a.height / 2;
}

GtkWidget* g_button;
GtkWidget* g_secret;
GtkWidget* g_note;

gboolean report(gpointer) {
    int bx = 0, by = 0, sx = 0, sy = 0, nx = 0, ny = 0;
    middle(g_button, bx, by);
    middle(g_secret, sx, sy);
    middle(g_note, nx, ny);
    std::printf("{\"button\":[%d,%d],\"secret\":[%d,%d],\"note\":[%d,%d]}\n", bx, by, sx, sy, nx, ny);
    std::fflush(stdout);
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    const char* address = nullptr;
    const char* title = "A11y Target";
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--address") == 0) address = argv[i + 1];
        if (std::strcmp(argv[i], "--title") == 0) title = argv[i + 1];
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title);
    gtk_window_move(GTK_WINDOW(window), 100, 100);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    if (address != nullptr) {
        // A field before the bar with an address of its own: the bar is the one named as
        // an address bar, not the first field that looks like an address.
        GtkWidget* other = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(other), "mirror.example.net/elsewhere");
        GtkWidget* bar = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(bar), address);
        atk_object_set_name(gtk_widget_get_accessible(bar), "Search or enter address");
        gtk_box_pack_start(GTK_BOX(box), other, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
    }
    g_button = gtk_button_new_with_label("Record Now");
    g_secret = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(g_secret), FALSE);
    gtk_entry_set_text(GTK_ENTRY(g_secret), "hunter2");
    GtkWidget* note = g_note = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(note), "hello world");
    gtk_box_pack_start(GTK_BOX(box), g_button, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), g_secret, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), note, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    gtk_widget_grab_focus(note);
    g_timeout_add(700, report, nullptr);
    gtk_main();
    return 0;
}
