// A stand-in for a broadcasting program's browser source: a WebKitGTK view that loads
// one address and asks a script of the page every 200 ms until it answers true.
//   overlay_page_probe URL SCRIPT SECONDS
// Prints the last answer; exit code 0 once the script answered true, 1 on time-out.
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Probe {
    WebKitWebView* view = nullptr;
    std::string script;
    std::string last;
    bool done = false;
    int code = 1;
    bool asking = false;
};

void answered(GObject* object, GAsyncResult* result, gpointer data) {
    auto* p = static_cast<Probe*>(data);
    p->asking = false;
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
    if (value == nullptr) {
        p->last = error ? error->message : "(no value)";
        g_clear_error(&error);
        return;
    }
    char* text = jsc_value_to_json(value, 0);
    p->last = text ? text : "null";
    g_free(text);
    if (jsc_value_is_boolean(value) && jsc_value_to_boolean(value)) {
        p->code = 0;
        p->done = true;
        gtk_main_quit();
    }
    g_object_unref(value);
}

gboolean ask(gpointer data) {
    auto* p = static_cast<Probe*>(data);
    if (p->done) return G_SOURCE_REMOVE;
    if (!p->asking) {
        p->asking = true;
        webkit_web_view_evaluate_javascript(p->view, p->script.c_str(), -1, nullptr, nullptr, nullptr, answered, p);
    }
    return G_SOURCE_CONTINUE;
}

gboolean give_up(gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: overlay_page_probe URL SCRIPT SECONDS\n");
        return 2;
    }
    gtk_init(&argc, &argv);
    Probe p;
    p.script = argv[2];
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "overlay source");
    gtk_window_set_default_size(GTK_WINDOW(window), 640, 400);
    p.view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(p.view));
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(p.view, argv[1]);
    g_timeout_add(200, ask, &p);
    g_timeout_add_seconds(static_cast<guint>(std::atoi(argv[3])), give_up, nullptr);
    gtk_main();
    std::printf("%s\n", p.last.c_str());
    return p.code;
}
