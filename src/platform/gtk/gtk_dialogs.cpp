// The GTK shell's dialogs: messages, questions and the file choosers, modal to the window
// that has the focus; from another thread the caller waits for the answer.
#include <filesystem>
#include <future>
#include <memory>

#include "platform/gtk/gtk_shell_state.h"

namespace velkaro::platform {

namespace {

DialogAnswer run_dialog(const DialogRequest& request, GtkWindow* parent) {
    DialogAnswer answer;
    if (request.kind == DialogRequest::Kind::Message || request.kind == DialogRequest::Kind::Confirm ||
        request.kind == DialogRequest::Kind::YesNoCancel) {
        const bool message = request.kind == DialogRequest::Kind::Message;
        GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                                   message ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                                                   message ? GTK_BUTTONS_OK : GTK_BUTTONS_NONE, "%s",
                                                   request.message.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
        if (request.kind == DialogRequest::Kind::YesNoCancel) {
            gtk_dialog_add_button(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL);
        }
        if (!message) {
            gtk_dialog_add_button(GTK_DIALOG(dialog), "_No", GTK_RESPONSE_NO);
            gtk_dialog_add_button(GTK_DIALOG(dialog), "_Yes", GTK_RESPONSE_YES);
        }
        const int response = gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
        answer.accepted = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
        answer.choice = response == GTK_RESPONSE_YES  ? DialogChoice::Yes
                        : response == GTK_RESPONSE_NO ? DialogChoice::No
                                                      : DialogChoice::Cancel;
        if (request.kind == DialogRequest::Kind::Confirm && answer.choice == DialogChoice::Cancel) {
            answer.choice = DialogChoice::No;
        }
        return answer;
    }
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* accept = "_Open";
    if (request.kind == DialogRequest::Kind::SaveFile) {
        action = GTK_FILE_CHOOSER_ACTION_SAVE;
        accept = "_Save";
    } else if (request.kind == DialogRequest::Kind::PickFolder) {
        action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
        accept = "_Select";
    }
    GtkWidget* dialog = gtk_file_chooser_dialog_new(request.title.c_str(), parent, action, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, request.multiple && action == GTK_FILE_CHOOSER_ACTION_OPEN);
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // The chooser opens in a real folder: the one asked for, the folder of the file asked
    // for, else the home folder. Left to itself GTK shows its recent files, where a folder
    // chooser's Select stays greyed until the person finds a folder some other way.
    std::filesystem::path start, name;
    if (!request.default_path.empty()) {
        const std::filesystem::path p(request.default_path);
        std::error_code ec;
        if (std::filesystem::is_directory(p, ec)) {
            start = p;
        } else {
            if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec)) start = p.parent_path();
            name = p.filename();
        }
    }
    if (start.empty()) {
        if (const char* home = g_get_home_dir(); home != nullptr && *home) start = home;
    }
    if (!start.empty()) gtk_file_chooser_set_current_folder(chooser, start.c_str());
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE && !name.empty()) gtk_file_chooser_set_current_name(chooser, name.c_str());
    for (const auto& f : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(chooser);
        for (GSList* it = files; it != nullptr; it = it->next) {
            answer.paths.emplace_back(static_cast<char*>(it->data));
            g_free(it->data);
        }
        g_slist_free(files);
        answer.accepted = !answer.paths.empty();
        answer.choice = DialogChoice::Yes;
    }
    gtk_widget_destroy(dialog);
    return answer;
}

}  // namespace

DialogAnswer GtkShell::show_dialog(const DialogRequest& request) {
    Impl* impl = impl_.get();
    auto run = [impl, request] {
        GtkWindow* parent = nullptr;
        {
            std::lock_guard lock(impl->state_mu);
            for (auto& [label, w] : impl->windows) {
                if (w->state.focused && w->state.visible) parent = GTK_WINDOW(w->window);
            }
        }
        logger()->info("[Shell] dialog '{}'", request.title);
        return run_dialog(request, parent);
    };
    if (impl->on_ui()) return run();
    auto promise = std::make_shared<std::promise<DialogAnswer>>();
    auto future = promise->get_future();
    impl->post([promise, run] { promise->set_value(run()); });
    try {
        return future.get();
    } catch (const std::future_error&) {
        return DialogAnswer{};
    }
}

}  // namespace velkaro::platform
