// The page messages of the GTK shell: the bridge script each page gets, the page's calls
// read as the page bridge reads its lines and answered through WebKit's reply, events and
// scripts sent to the pages, and the app's scheme that serves their files.
#include "platform/gtk/gtk_page_messages.h"

#include <shared_mutex>

#include "platform/linux/page_bridge.h"
#include "platform/linux/page_request.h"

namespace velkaro::platform {

static_assert(kMaxPageMessageBytes == detail::kMaxRequestLineBytes, "pages and the page bridge share one limit");

namespace {

// The page side of the IPC: defined before any page script runs, frozen so a page
// cannot replace it. Replies and events arrive in the page bridge's line format.
constexpr std::string_view kBridgeScript = R"JS((function () {
  'use strict';
  if (window.__VELKARO__ || !window.webkit || !window.webkit.messageHandlers ||
      !window.webkit.messageHandlers.velkaro) return;
  var handler = window.webkit.messageHandlers.velkaro;
  var nextId = 1;
  // Uncaught errors of the page's own scripts, newest last (for tests and diagnosis).
  var errors = [];
  window.addEventListener('error', function (e) {
    if (errors.length < 100) errors.push(String(e.message || e.error) + (e.filename ? ' (' + e.filename + ':' + e.lineno + ')' : ''));
  });
  window.addEventListener('unhandledrejection', function (e) {
    if (errors.length < 100) errors.push('unhandled rejection: ' + String(e.reason && e.reason.message ? e.reason.message : e.reason));
  });
  var listeners = new Map();
  // Bytes (an ArrayBuffer or a typed array) in place of the arguments travel as a raw
  // body; a raw reply resolves as a Uint8Array.
  function toBase64(bytes) {
    var out = '';
    for (var i = 0; i < bytes.length; i += 0x8000) out += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(out);
  }
  function fromBase64(text) {
    var bin = atob(text);
    var out = new Uint8Array(bin.length);
    for (var i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  }
  function invoke(cmd, args) {
    var id = nextId++;
    var text;
    try {
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        var view = args instanceof ArrayBuffer ? new Uint8Array(args) : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
        text = JSON.stringify({ id: id, cmd: String(cmd), body: toBase64(view) });
      } else {
        text = JSON.stringify({ id: id, cmd: String(cmd), args: args === undefined ? {} : args });
      }
    } catch (e) {
      return Promise.reject('the arguments are not JSON: ' + e);
    }
    return handler.postMessage(text).then(function (line) {
      var reply = JSON.parse(line);
      if (Object.prototype.hasOwnProperty.call(reply, 'error')) throw reply.error;
      if (Object.prototype.hasOwnProperty.call(reply, 'bytes')) return fromBase64(reply.bytes);
      return reply.ok;
    });
  }
  function listen(name, fn) {
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(fn);
    return function () { var set = listeners.get(name); if (set) set.delete(fn); };
  }
  function deliver(message) {
    var set = listeners.get(message.event);
    if (!set) return;
    Array.from(set).forEach(function (fn) {
      try { fn({ event: message.event, payload: message.payload }); } catch (e) { console.error(e); }
    });
  }
  Object.defineProperty(window, '__VELKARO__', {
    value: Object.freeze({ label: __LABEL__, assetBase: __ASSET_BASE__, invoke: invoke, listen: listen, errors: errors, _deliver: deliver }),
    writable: false, configurable: false, enumerable: false
  });
})();)JS";

std::string bridge_script_for(const std::string& label, const std::string& asset_base) {
    std::string script(kBridgeScript);
    script.replace(script.find("__LABEL__"), 9, Json(label).dump());
    const std::string_view base_marker = "__ASSET_BASE__";
    script.replace(script.find(base_marker), base_marker.size(), asset_base.empty() ? "null" : Json(asset_base).dump());
    return script;
}

// One page call's answer channel: WebKit's reply object and the page's script context.
// Touched only on the UI thread.
struct PendingReply {
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* context = nullptr;
};

// Sends the reply line to the page, on the UI thread, then lets go of WebKit's objects.
void answer_page(GtkShell::Impl& impl, const std::shared_ptr<PendingReply>& pending, std::string line) {
    auto finish = [pending, line = std::move(line)] {
        if (pending->reply == nullptr) return;
        JSCValue* value = jsc_value_new_string(pending->context, line.c_str());
        webkit_script_message_reply_return_value(pending->reply, value);
        g_object_unref(value);
        webkit_script_message_reply_unref(pending->reply);
        g_object_unref(pending->context);
        pending->reply = nullptr;
        pending->context = nullptr;
    };
    if (impl.on_ui()) {
        finish();
    } else {
        impl.post(std::move(finish));
    }
}

// A message from a page: the same request object as a page-bridge line.
void on_page_message(GtkShell::Impl& impl, const std::string& label, JSCValue* value, WebKitScriptMessageReply* reply) {
    auto pending = std::make_shared<PendingReply>();
    pending->reply = webkit_script_message_reply_ref(reply);
    pending->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    auto refuse = [&](const Json* id, std::string text) {
        Json line = Json::object();
        if (id != nullptr) line["id"] = *id;
        line["error"] = std::move(text);
        answer_page(impl, pending, line.dump(-1, ' ', false, Json::error_handler_t::replace));
    };
    if (!jsc_value_is_string(value)) return refuse(nullptr, "a request must be a JSON text");
    gchar* raw = jsc_value_to_string(value);
    std::string text = raw != nullptr ? raw : "";
    g_free(raw);
    if (text.size() > impl.options.max_message_bytes) {
        return refuse(nullptr, fmt::format("request line longer than {} bytes", impl.options.max_message_bytes));
    }
    // The page bridge's own reader: the same limits, checks and error texts.
    detail::PageRequest request = detail::read_page_request(text, true);
    const Json* req_id = request.id ? &*request.id : nullptr;
    if (request.kind == detail::PageRequest::Kind::AnswerDialog) {
        return refuse(req_id, "this shell takes no scripted dialog answers");
    }
    if (request.kind != detail::PageRequest::Kind::Call) return refuse(req_id, request.error);
    std::weak_ptr<GtkShell::Impl> weak = impl.weak_from_this();
    Json call_id = *req_id;
    impl.invoke(label, request.command, std::move(request.args), [weak, pending, call_id](Result<Json> result) {
        std::string line = detail::reply_line(call_id, result);
        if (auto self = weak.lock()) answer_page(*self, pending, std::move(line));
    });
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* d = static_cast<WindowSignal*>(data);
    auto self = d->impl.lock();
    if (!self) return FALSE;
    on_page_message(*self, d->label, value, reply);
    return TRUE;
}

// A request of the app's scheme, answered with what the page server gives (never cached).
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* weak = static_cast<std::weak_ptr<GtkShell::Impl>*>(data);
    auto self = weak->lock();
    const char* path = webkit_uri_scheme_request_get_path(request);
    PageResponse answer;
    if (!self || !self->options.serve_page) {
        answer.status = 404;
        answer.mime_type = "text/plain";
        answer.body = "not found";
    } else {
        try {
            answer = self->options.serve_page(path != nullptr ? path : "/");
        } catch (...) {
            answer = PageResponse{500, "text/plain", describe_exception(std::current_exception()), {}};
        }
    }
    auto* body = new std::string(std::move(answer.body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status),
                                          answer.status == 200 ? "OK"
                                          : answer.status == 404 ? "Not Found"
                                                                 : "Error");
    // Text is UTF-8: without the parameter the engine would read scripts as Latin-1.
    std::string content_type = answer.mime_type;
    const std::string_view mime = answer.mime_type;
    if ((mime.starts_with("text/") || mime == "application/json" || mime == "image/svg+xml") &&
        mime.find("charset") == std::string_view::npos) {
        content_type += "; charset=utf-8";
    }
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
    for (const auto& [name, value] : answer.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

namespace gtk {

void attach_page_messages(GtkShell::Impl& impl, WebKitUserContentManager* content, const std::string& label) {
    WebKitUserScript* script =
        webkit_user_script_new(bridge_script_for(label, impl.asset_base).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "velkaro", nullptr);
    g_signal_connect_data(content, "script-message-with-reply-received::velkaro", G_CALLBACK(&on_script_message),
                          new WindowSignal{impl.weak_from_this(), label}, &WindowSignal::free, GConnectFlags{});
}

void detach_page_messages(WebKitUserContentManager* content) {
    webkit_user_content_manager_unregister_script_message_handler(content, "velkaro");
}

bool send_event(GtkShell::Impl& impl, const std::optional<std::string>& target, const std::string& event,
                const Json& payload) {
    auto line = detail::event_line(event, payload);
    if (!line) {
        logger()->warn("[Shell] event '{}' not sent: {}", event, line.error().message);
        return false;
    }
    if (target && impl.find(*target) == nullptr) return false;
    std::weak_ptr<GtkShell::Impl> weak = impl.weak_from_this();
    impl.post([weak, target, script = "window.__VELKARO__&&window.__VELKARO__._deliver(" + *line + ")"] {
        auto self = weak.lock();
        if (!self) return;
        std::vector<WebKitWebView*> views;
        {
            std::lock_guard lock(self->state_mu);
            for (auto& [label, w] : self->windows) {
                if (!target || label == *target) views.push_back(w->view);
            }
        }
        for (auto* view : views) {
            webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        }
    });
    std::shared_lock lock(impl.bridge_mu);
    if (impl.bridge) impl.bridge->send_event(target, *line);
    return true;
}

void serve_app_scheme(WebKitWebContext* context, const std::shared_ptr<GtkShell::Impl>& impl) {
    auto* weak = new std::weak_ptr<GtkShell::Impl>(impl);
    webkit_web_context_register_uri_scheme(context, impl->options.scheme.c_str(), &on_scheme_request, weak,
                                           [](gpointer p) { delete static_cast<std::weak_ptr<GtkShell::Impl>*>(p); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, impl->options.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, impl->options.scheme.c_str());
}

}  // namespace gtk

bool GtkShell::emit(const std::optional<std::string>& target, const std::string& event, const Json& payload) {
    return gtk::send_event(*impl_, target, event, payload);
}

Result<std::filesystem::path> GtkShell::start_page_bridge(const std::filesystem::path& socket_path) {
    std::weak_ptr<Impl> weak = impl_;
    detail::PageBridgeHooks hooks;
    hooks.window_exists = [weak](const std::string& label) {
        auto self = weak.lock();
        return self && self->find(label) != nullptr;
    };
    hooks.page_attached = [](const std::string&) {};  // the window's own page reports loading
    hooks.invoke = detail::page_bridge_invoke(weak);
    return impl_->start_bridge(socket_path, std::move(hooks));
}

void GtkShell::stop_page_bridge() { impl_->stop_bridge(); }

void GtkShell::evaluate_page_script(const std::string& label, const std::string& script,
                                    std::function<void(Result<Json>)> done) {
    auto once = std::make_shared<detail::ReplyOnce>();
    once->reply = std::move(done);
    once->command = "page script";
    auto ran = impl_->with_window(label, [script, once](WindowRecord& w) {
        auto* holder = new std::shared_ptr<detail::ReplyOnce>(once);
        webkit_web_view_evaluate_javascript(
            w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<detail::ReplyOnce>> reply(
                    static_cast<std::shared_ptr<detail::ReplyOnce>*>(data));
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (value == nullptr) {
                    (*reply)->send(fail("page script failed: {}", error != nullptr ? error->message : "unknown"));
                    if (error != nullptr) g_error_free(error);
                    return;
                }
                char* json = jsc_value_to_json(value, 0);
                g_object_unref(value);
                if (json == nullptr) return (*reply)->send(Json(nullptr));
                auto parsed = parse_json(json);
                g_free(json);
                (*reply)->send(std::move(parsed));
            },
            holder);
    });
    if (!ran) once->send(std::unexpected(ran.error()));
}

}  // namespace velkaro::platform
