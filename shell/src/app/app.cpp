/*
 * Runs the desktop shell: App owns the GTK application, one WebKit context, a network session and
 * the ShellWindows, keyed by ids taken from a counter. On startup it installs the app actions and
 * shortcuts. The first activation builds the context, registers modules, creates the "main"
 * window, runs the setup hook and only then loads the root page; a failure along the way is stored
 * and reported by run as exit code 1. Each window gets close, minimize and fullscreen actions that
 * the app-wide shortcuts target. In automation mode the app is non-unique, the session is
 * ephemeral, and the first automation request is handed the existing main window.
 */
#include "app/app.h"

#include "app/scheme_handler.h"
#include "app/shell_window.h"
#include "scheme/page_scheme.h"
#include "service/paths.h"

#include <cstdio>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace tessamer::shell {

namespace {

// The "main" label is what on_activate and the automation glue look windows up by. create_window
// does not load a URL for this label; on_activate loads it after the setup hook.
WindowOptions main_window_options() {
    WindowOptions o;
    o.label = "main";
    o.url = std::string(kSchemeOrigin) + "/";
    o.title = "Tessamer";
    o.width = 1440;
    o.height = 900;
    o.min_width = 900;
    o.min_height = 600;
    o.center = true;
    o.overlay_title_bar = true;
    o.hidden_title = true;
    o.drag_drop = false;
    return o;
}

// Invokes the posted function once; returning G_SOURCE_REMOVE drops the idle source after that
// single run.
gboolean run_posted(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

// Destroy notify for the idle source: the temporary unique_ptr deletes the heap function that post
// handed over.
void free_posted(gpointer data) {
    std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data));
}

} // namespace

// Static callbacks for WebKit automation sessions, each receiving the App as user data.
struct AutomationGlue {
    // The first request is given the existing main window, once. Later requests each get a new
    // blank window labelled from a counter, so the second request gets "automation-1". Null is
    // returned if that window cannot be created.
    static WebKitWebView* on_create_web_view(WebKitAutomationSession*, App* self) {
        if (!self->automation_main_handed_out_) {
            if (ShellWindow* main = self->window_by_label("main")) {
                self->automation_main_handed_out_ = true;
                return main->view();
            }
        }
        WindowOptions o = main_window_options();
        o.label = "automation-" + std::to_string(++self->automation_windows_);
        o.url = "about:blank";
        auto w = self->create_window(o);
        if (!w)
            return nullptr;
        return (*w)->view();
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                      App* self) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, self->ctx_.settings.product_name.c_str());
        webkit_application_info_set_version(info, 0, 2, 5);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        // Every started session gets its own create-web-view handler.
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
    }
};

App::App(const Context& ctx, AppOptions opts, LocalService service)
    : ctx_(ctx), opts_(std::move(opts)), service_(std::move(service)) {
    // Automation runs are non-unique so they never hand off to an instance already running.
    // Otherwise the identifier makes a second start reach this instance's activate.
    auto flags = opts_.automation ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS;
    app_ = gtk_application_new(ctx_.settings.identifier.c_str(), flags);
    g_signal_connect(app_, "startup", G_CALLBACK(on_startup), this);
    g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);
}

App::~App() {
    // Windows are destroyed before the session, context and application references are released.
    windows_.clear();
    if (session_)
        g_object_unref(session_);
    if (web_context_)
        g_object_unref(web_context_);
    if (app_)
        g_object_unref(app_);
}

// Ownership of the heap copy passes to the idle source: run_posted calls it on the main loop, and
// free_posted deletes it when the source is removed.
void App::post(std::function<void()> fn) {
    auto holder = std::make_unique<std::function<void()>>(std::move(fn));
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, holder.release(), free_posted);
}

int App::run(int argc, char** argv) {
    (void)argc;
    // Our own options are parsed already; GApplication only sees the program name.
    int status = g_application_run(G_APPLICATION(app_), 1, argv);
    // A failure recorded during activation overrides the GApplication status.
    if (failed_) {
        std::fprintf(stderr, "error while running tessamer application: %s\n", failure_.c_str());
        return 1;
    }
    return status;
}

// Creates the app's own context with the document-viewer cache model and the page scheme.
// Automation gets an ephemeral session and is allowed on the context; otherwise the session
// persists under "webview" in the user data and cache directories.
void App::setup_web_context() {
    web_context_ = webkit_web_context_new();
    webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_page_scheme(web_context_, ctx_);
    if (opts_.automation) {
        session_ = webkit_network_session_new_ephemeral();
        webkit_web_context_set_automation_allowed(web_context_, TRUE);
        g_signal_connect(web_context_, "automation-started",
                         G_CALLBACK(AutomationGlue::on_automation_started), this);
    } else {
        auto data = (user_data_dir() / "webview").string();
        auto cache = (user_cache_dir() / "webview").string();
        session_ = webkit_network_session_new(data.c_str(), cache.c_str());
    }
}

void App::install_actions() {
    struct Entry {
        const char* name;
        void (*fn)(GSimpleAction*, GVariant*, gpointer);
    };
    // The lambdas capture nothing, so they convert to plain function pointers; the App arrives as
    // user data.
    static const Entry app_actions[] = {
        {"quit", [](GSimpleAction*, GVariant*,
                    gpointer p) { g_application_quit(G_APPLICATION(static_cast<App*>(p)->app_)); }},
        {"about",
         [](GSimpleAction*, GVariant*, gpointer p) {
             auto* self = static_cast<App*>(p);
             GtkWindow* active = gtk_application_get_active_window(self->app_);
             ShellWindow* parent = nullptr;
             // Parents the dialog to the shell window whose GTK window is active; if none matches,
             // the dialog opens unparented.
             for (auto& [id, w] : self->windows_)
                 if (w->window() == active)
                     parent = w.get();
             self->show_about(parent);
         }},
    };
    for (const auto& e : app_actions) {
        GSimpleAction* a = g_simple_action_new(e.name, nullptr);
        g_signal_connect(a, "activate", G_CALLBACK(e.fn), this);
        g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(a));
        g_object_unref(a);
    }
    // The win.* names resolve to the actions that create_window adds to each window.
    const char* quit[] = {"<Control>q", nullptr};
    const char* close[] = {"<Control>w", nullptr};
    const char* minimize[] = {"<Control>m", nullptr};
    const char* fullscreen[] = {"F11", nullptr};
    gtk_application_set_accels_for_action(app_, "app.quit", quit);
    gtk_application_set_accels_for_action(app_, "win.close", close);
    gtk_application_set_accels_for_action(app_, "win.minimize", minimize);
    gtk_application_set_accels_for_action(app_, "win.fullscreen", fullscreen);
}

void App::show_about(ShellWindow* parent) {
    GtkWidget* about = gtk_about_dialog_new();
    auto* dialog = GTK_ABOUT_DIALOG(about);
    gtk_about_dialog_set_program_name(dialog, ctx_.settings.product_name.c_str());
    gtk_about_dialog_set_version(dialog, ctx_.settings.version.c_str());
    gtk_about_dialog_set_logo_icon_name(dialog, nullptr);
    // The dialog is modal and transient only when it has a parent.
    if (parent) {
        gtk_window_set_transient_for(GTK_WINDOW(about), parent->window());
        gtk_window_set_modal(GTK_WINDOW(about), TRUE);
    }
    gtk_window_present(GTK_WINDOW(about));
}

void App::on_startup(GtkApplication*, App* self) {
    self->install_actions();
}

void App::on_activate(GtkApplication*, App* self) {
    // A second start of the program lands here: show the window that is already open.
    if (ShellWindow* main = self->window_by_label("main")) {
        main->present();
        return;
    }
    // The context is set up only once. If it exists but no "main" window is open, activation does
    // nothing.
    if (self->web_context_)
        return;
    self->setup_web_context();
    register_builtin_modules(*self);
    auto main = self->create_window(main_window_options());
    if (!main) {
        self->failed_ = true;
        self->failure_ = main.error().message;
        g_application_quit(G_APPLICATION(self->app_));
        return;
    }
    // A failing hook quits after the main window already exists; that window's page is never
    // loaded.
    if (auto hook = run_setup_hook(*self); !hook) {
        self->failed_ = true;
        self->failure_ = hook.error().message;
        g_application_quit(G_APPLICATION(self->app_));
        return;
    }
    (*main)->load(std::string(kSchemeOrigin) + "/");
}

// Rejects invalid or already-used labels. The returned pointer is owned by windows_, and ids are
// never reused because the counter only grows.
Result<ShellWindow*> App::create_window(const WindowOptions& opts) {
    if (!is_valid_window_label(opts.label))
        return Error{"invalid window label: " + opts.label};
    if (window_by_label(opts.label))
        return Error{"a window with label `" + opts.label + "` already exists"};
    std::uint64_t id = next_window_id_++;
    auto w = std::make_unique<ShellWindow>(*this, id, opts);
    ShellWindow* raw = w.get();
    windows_.emplace(id, std::move(w));

    GSimpleAction* close = g_simple_action_new("close", nullptr);
    // The unary plus turns the lambda into a function pointer for G_CALLBACK; the user data is the
    // GTK window, not the ShellWindow.
    g_signal_connect(close, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer win) {
                         gtk_window_close(GTK_WINDOW(win));
                     }),
                     raw->window());
    GSimpleAction* minimize = g_simple_action_new("minimize", nullptr);
    g_signal_connect(minimize, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer win) {
                         gtk_window_minimize(GTK_WINDOW(win));
                     }),
                     raw->window());
    GSimpleAction* fullscreen = g_simple_action_new("fullscreen", nullptr);
    g_signal_connect(fullscreen, "activate",
                     G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer win) {
                         if (gtk_window_is_fullscreen(GTK_WINDOW(win)))
                             gtk_window_unfullscreen(GTK_WINDOW(win));
                         else
                             gtk_window_fullscreen(GTK_WINDOW(win));
                     }),
                     raw->window());
    // The window's action map keeps the actions once added, so the local references are dropped.
    for (GSimpleAction* a : {close, minimize, fullscreen}) {
        g_action_map_add_action(G_ACTION_MAP(raw->window()), G_ACTION(a));
        g_object_unref(a);
    }
    // Blank pages and the main window are not loaded here; on_activate loads the main window.
    if (opts.url != "about:blank" && opts.label != "main")
        raw->load(opts.url);
    // Focused windows are presented; others are only made visible.
    if (opts.focus)
        raw->present();
    else
        gtk_widget_set_visible(GTK_WIDGET(raw->window()), TRUE);
    return raw;
}

ShellWindow* App::window_by_id(std::uint64_t id) {
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : it->second.get();
}

// Linear scan; create_window keeps labels unique, so at most one window can match.
ShellWindow* App::window_by_label(const std::string& label) {
    for (auto& [id, w] : windows_)
        if (w->label() == label)
            return w.get();
    return nullptr;
}

// Erasing the entry destroys the ShellWindow the map owns, so w must not be used after this call.
void App::forget_window(ShellWindow* w) {
    windows_.erase(w->id());
}

} // namespace tessamer::shell
