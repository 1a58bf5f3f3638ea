/*
 * Builds and runs one native window around a WebKit view. The constructor sets up, in order: a
 * content manager that carries bridge messages and injects the shell scripts; view signals that
 * police navigation and react to loads and renderer exits; a capture-phase controller that
 * remembers pointer presses for dragging; and the GTK window, with optional floating controls. A
 * bridge message becomes a call whose reply is parked in pending_ under a fresh id. The bridge
 * answers through App::post, so completion runs on the main thread after looking the window up
 * again by id. On destroy the window marks itself, runs the page_gone hooks and asks App to forget
 * it later; the destructor rejects any replies still pending.
 */
#include "app/shell_window.h"

#include "app/app.h"
#include "app/bench_marks.h"
#include "bridge/permissions.h"
#include "scheme/page_scheme.h"
#include "shell_internals_js.h"
#include "window_drag_js.h"

#include <cstdio>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace tessamer::shell {

namespace {

// Margins, in pixels, that place the floating window controls from the top-left corner of the
// overlay.
constexpr int kControlsX = 14;
constexpr int kControlsY = 15;

// Only the first placeholder is replaced, with the label as an escaped JSON string literal, so
// main becomes "main". If the placeholder is absent, the script is used unchanged.
std::string internals_script(const std::string& label) {
    std::string text(scripts::k_shell_internals);
    static constexpr std::string_view kPlaceholder = "__TESSAMER_WINDOW_LABEL__";
    auto at = text.find(kPlaceholder);
    if (at != std::string::npos)
        text.replace(at, kPlaceholder.size(), json(label).dump());
    return text;
}

// The script runs only on pages matching the allow list, only in the top frame, and before the
// page's own scripts.
void add_user_script(WebKitUserContentManager* ucm, const std::string& source) {
    const char* allow[] = {"tessamer://localhost/*", nullptr};
    WebKitUserScript* s =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, s);
    webkit_user_script_unref(s);
}

// Only these schemes count as web links to hand to the default browser; every other scheme is left
// to the rest of the policy.
bool is_web_url(const char* uri) {
    return g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "https://") ||
           g_str_has_prefix(uri, "mailto:");
}

} // namespace

// C signal handlers that reach into ShellWindow.
struct WindowGlue {
    // Returning TRUE tells WebKit a reply will come; handle_message either answers at once or
    // keeps the reply in pending_. A non-string message is answered with an error immediately.
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, ShellWindow* self) {
        if (!jsc_value_is_string(value)) {
            webkit_script_message_reply_return_error_message(reply, "malformed bridge message");
            return TRUE;
        }
        char* text = jsc_value_to_string(value);
        std::string message(text ? text : "");
        g_free(text);
        self->handle_message(message, reply, jsc_value_get_context(value));
        return TRUE;
    }

    // Runs in the capture phase, before the page sees the event. It returns FALSE so the event
    // still reaches the web view, and each press replaces the previous one.
    static gboolean on_legacy_event(GtkEventControllerLegacy*, GdkEvent* event, ShellWindow* self) {
        auto type = gdk_event_get_event_type(event);
        if (type == GDK_BUTTON_PRESS) {
            double x = 0, y = 0;
            gdk_event_get_position(event, &x, &y);
            self->record_press(gdk_event_get_device(event), gdk_button_event_get_button(event), x,
                               y, gdk_event_get_time(event));
        } else if (type == GDK_BUTTON_RELEASE) {
            self->record_release();
        }
        return FALSE;
    }

    // Decisions other than navigation and new-window actions return FALSE, which leaves them to
    // WebKit's default.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, ShellWindow*) {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(nav);
        WebKitURIRequest* req = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(req);
        if (!uri)
            return FALSE;
        // Files dropped on the page must not replace the client.
        if (g_str_has_prefix(uri, "file:")) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        // Web links the user follows open in the user's browser, not in the shell window.
        bool user_link = webkit_navigation_action_get_navigation_type(action) ==
                             WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                         type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
        // A user gesture is required, so navigations to web URLs that a script starts are never
        // sent to the browser.
        if (user_link && is_web_url(uri) && webkit_navigation_action_is_user_gesture(action)) {
            g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        // Any remaining new-window request is refused, so a page can never open a second view this
        // way.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }

    // The About item is added only when the application has registered an "about" action.
    // Returning FALSE lets WebKit show the menu.
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*,
                                    ShellWindow* self) {
        GAction* about = g_action_map_lookup_action(G_ACTION_MAP(self->app_.gtk_app()), "about");
        if (about) {
            webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
            webkit_context_menu_append(
                menu, webkit_context_menu_item_new_from_gaction(about, "About Tessamer", nullptr));
        }
        return FALSE;
    }

    // destroyed_ guards against destroying the window twice when the page asks to close after GTK
    // has already destroyed it.
    static void on_close(WebKitWebView*, ShellWindow* self) {
        if (!self->destroyed_)
            gtk_window_destroy(self->window_);
    }

    // Every load start counts as the page going away, so the page_gone hooks also run on
    // navigation and reload, not only when the window closes.
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, ShellWindow* self) {
        if (event == WEBKIT_LOAD_STARTED)
            self->app_.page_gone(self->id_);
    }

    static void on_web_process_terminated(WebKitWebView* view,
                                          WebKitWebProcessTerminationReason reason, ShellWindow*) {
        // A crashed renderer leaves a blank window; load the page again.
        if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
            webkit_web_view_reload(view);
    }
};

// Order matters here. The content manager gets its handler and scripts before the view is created
// with it, and the view exists before it becomes the overlay's child.
ShellWindow::ShellWindow(App& app, std::uint64_t id, const WindowOptions& opts)
    : app_(app), id_(id), label_(opts.label) {
    ucm_ = webkit_user_content_manager_new();
    // Registering with reply means each 'tessamer' message comes with a reply object, which
    // handle_message keeps until the bridge answers.
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm_, "tessamer",
                                                                           nullptr);
    g_signal_connect(ucm_, "script-message-with-reply-received::tessamer",
                     G_CALLBACK(WindowGlue::on_message), this);
    add_user_script(ucm_, internals_script(label_));
    add_user_script(ucm_, std::string(scripts::k_window_drag));
    bench::install_marks(ucm_);

    // The view shares the app's web context and network session, and in automation mode it is
    // marked as controlled by automation.
    view_ = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context(), "network-session",
        app.network_session(), "user-content-manager", ucm_, "is-controlled-by-automation",
        app.options().automation ? TRUE : FALSE, nullptr));
    // Turns off windows opened by script, the developer inspector and swipe navigation gestures.
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(WindowGlue::on_decide_policy), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(WindowGlue::on_context_menu), this);
    g_signal_connect(view_, "close", G_CALLBACK(WindowGlue::on_close), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(WindowGlue::on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(WindowGlue::on_web_process_terminated), this);

    GtkEventController* legacy = gtk_event_controller_legacy_new();
    // In the capture phase the controller sees each press before the web view handles it.
    gtk_event_controller_set_propagation_phase(legacy, GTK_PHASE_CAPTURE);
    g_signal_connect(legacy, "event", G_CALLBACK(WindowGlue::on_legacy_event), this);
    gtk_widget_add_controller(GTK_WIDGET(view_), legacy);

    window_ = GTK_WINDOW(gtk_application_window_new(app.gtk_app()));
    gtk_window_set_title(window_, opts.title.c_str());
    gtk_window_set_default_size(window_, opts.width, opts.height);
    // A size request is set only when some minimum is given; a missing axis gets -1, which means
    // no minimum on that axis.
    if (opts.min_width || opts.min_height)
        gtk_widget_set_size_request(GTK_WIDGET(window_), opts.min_width.value_or(-1),
                                    opts.min_height.value_or(-1));
    gtk_window_set_resizable(window_, opts.resizable);

    GtkWidget* overlay = gtk_overlay_new();
    gtk_widget_set_hexpand(GTK_WIDGET(view_), TRUE);
    gtk_widget_set_vexpand(GTK_WIDGET(view_), TRUE);
    gtk_overlay_set_child(GTK_OVERLAY(overlay), GTK_WIDGET(view_));
    if (opts.overlay_title_bar) {
        // No drawn title bar: the client runs under the window buttons, which float over its
        // sidebar where the client leaves room for them.
        GtkWidget* no_titlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        // An invisible box stands in for the titlebar, so GTK draws no header bar.
        gtk_widget_set_visible(no_titlebar, FALSE);
        gtk_window_set_titlebar(window_, no_titlebar);
        GtkWidget* controls = gtk_window_controls_new(GTK_PACK_START);
        // All buttons sit on the start side, in the order close, minimize, maximize; the trailing
        // colon leaves the end side empty.
        gtk_window_controls_set_decoration_layout(GTK_WINDOW_CONTROLS(controls),
                                                  "close,minimize,maximize:");
        gtk_widget_set_halign(controls, GTK_ALIGN_START);
        gtk_widget_set_valign(controls, GTK_ALIGN_START);
        gtk_widget_set_margin_start(controls, kControlsX);
        gtk_widget_set_margin_top(controls, kControlsY);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), controls);
    }
    gtk_window_set_child(window_, overlay);
    // The destroy handler only marks the window; the ShellWindow object itself is deleted later
    // through App::post.
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
}

// Each reply still pending is answered with an error, so none is dropped unanswered, and its
// references are released.
ShellWindow::~ShellWindow() {
    for (auto& [id, p] : pending_) {
        webkit_script_message_reply_return_error_message(p.reply, "the window was closed");
        webkit_script_message_reply_unref(p.reply);
        g_object_unref(p.js);
    }
    if (press_.device)
        g_object_unref(press_.device);
    // The GTK window is destroyed here only if on_destroy has not already recorded its
    // destruction.
    if (!destroyed_ && window_)
        gtk_window_destroy(window_);
    if (ucm_)
        g_object_unref(ucm_);
}

// The window is forgotten from the event loop rather than here, so the ShellWindow is not deleted
// while its own signal handler is running. Looking it up again by id makes the deferred step do
// nothing if the window is already gone.
void ShellWindow::on_destroy(GtkWidget*, ShellWindow* self) {
    self->destroyed_ = true;
    self->app_.page_gone(self->id_);
    App* app = &self->app_;
    std::uint64_t id = self->id_;
    App::post([app, id] {
        if (ShellWindow* w = app->window_by_id(id))
            app->forget_window(w);
    });
}

void ShellWindow::load(const std::string& url) {
    webkit_web_view_load_uri(view_, url.c_str());
}

void ShellWindow::present() {
    gtk_window_present(window_);
}

// Takes a new reference on the device, drops the one from any earlier press, and marks the press
// as still held.
void ShellWindow::record_press(GdkDevice* device, unsigned button, double x, double y,
                               std::uint32_t time) {
    if (press_.device)
        g_object_unref(press_.device);
    press_ =
        PointerPress{device ? GDK_DEVICE(g_object_ref(device)) : nullptr, button, x, y, time, true};
}

void ShellWindow::record_release() {
    press_.held = false;
}

// A held press is required. A release or an earlier drag clears held, so each press can start at
// most one drag.
Result<void> ShellWindow::start_dragging() {
    if (!press_.held || !press_.device)
        return Error{"no pointer press to start dragging from"};
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
    if (!surface || !GDK_IS_TOPLEVEL(surface))
        return Error{"the window has no surface"};
    // Hands the move to the windowing system, using the press's device, button, coordinates and
    // timestamp.
    gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), press_.device, int(press_.button), press_.x,
                            press_.y, press_.time);
    press_.held = false;
    return {};
}

void ShellWindow::toggle_maximize() {
    if (gtk_window_is_maximized(window_))
        gtk_window_unmaximize(window_);
    else
        gtk_window_maximize(window_);
}

// The caller identity includes the page's current URI, or an empty string when no page has been
// loaded.
void ShellWindow::handle_message(const std::string& text, WebKitScriptMessageReply* reply,
                                 JSCContext* js) {
    const char* uri = webkit_web_view_get_uri(view_);
    Caller caller{label_, uri ? uri : "", id_};
    auto call = parse_call(text, std::move(caller));
    if (!call) {
        webkit_script_message_reply_return_error_message(reply, call.error().message.c_str());
        return;
    }
    // Reply ids start at 1 and increase per window, so complete_reply simply finds nothing for an
    // id that was already completed.
    std::uint64_t reply_id = next_reply_++;
    // Both the reply and the JS context are referenced here; complete_reply or the destructor
    // releases them.
    pending_[reply_id] =
        Pending{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(js))};
    App* app = &app_;
    std::uint64_t window_id = id_;
    // Channel messages and replies may arrive on any thread, so both are posted to the main thread
    // and look the window up again by id. If the window has closed in the meantime, the message is
    // dropped.
    call->channel_sink = [app, window_id](std::uint64_t callback, std::string payload) {
        App::post([app, window_id, callback, payload = std::move(payload)] {
            if (ShellWindow* w = app->window_by_id(window_id))
                w->deliver_callback(callback, payload);
        });
    };
    Reply r([app, window_id, reply_id](bool ok, std::string payload) {
        App::post([app, window_id, reply_id, ok, payload = std::move(payload)] {
            if (ShellWindow* w = app->window_by_id(window_id))
                w->complete_reply(reply_id, ok, payload);
        });
    });
    app_.bridge().dispatch(*call, r);
}

// Unknown ids are ignored. The entry is erased before it is answered, so each reply is completed
// at most once.
void ShellWindow::complete_reply(std::uint64_t reply_id, bool ok, const std::string& payload) {
    auto it = pending_.find(reply_id);
    if (it == pending_.end())
        return;
    Pending p = it->second;
    pending_.erase(it);
    if (ok) {
        // On success, payload is JSON text, turned into a JS value in the page's own context; on
        // failure it is used as the error message.
        JSCValue* v = jsc_value_new_from_json(p.js, payload.c_str());
        webkit_script_message_reply_return_value(p.reply, v);
        g_object_unref(v);
    } else {
        webkit_script_message_reply_return_error_message(p.reply, payload.c_str());
    }
    webkit_script_message_reply_unref(p.reply);
    g_object_unref(p.js);
}

void ShellWindow::deliver_callback(std::uint64_t callback_id, const std::string& payload) {
    const char* uri = webkit_web_view_get_uri(view_);
    // Delivery happens only while the view shows a page-scheme URL, so a page that has navigated
    // elsewhere receives no channel messages.
    if (!uri || !is_page_scheme_url(uri))
        return;
    // payload is spliced in as a JavaScript expression: callback 7 with payload {"a":1} runs
    // runCallback(7,{"a":1}). The && guard skips the call when the internals object is missing.
    std::string script = "window.__SHELL_INTERNALS__&&window.__SHELL_INTERNALS__.runCallback(" +
                         std::to_string(callback_id) + "," + payload + ")";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

} // namespace tessamer::shell
