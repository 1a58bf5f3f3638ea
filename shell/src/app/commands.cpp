// Built-in bridge modules and the process module.
#include "app/app.h"
#include "app/shell_window.h"
#include "service/paths.h"

#include <cstdio>
#include <cstring>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit/webkit.h>

namespace tessamer::shell {

namespace {

// Runs `fn` with the calling window, or rejects when it is gone.
template <typename Fn> Handler with_window(App& app, Fn fn) {
    // The window is looked up by the caller's id on every call, so a window closed after the call
    // was sent is rejected rather than used. The handler holds `app` by reference, so the App must
    // outlive the bridge.
    return [&app, fn](const Call& call, const Reply& reply) {
        ShellWindow* w = app.window_by_id(call.caller.window_id);
        if (!w) {
            reply.reject("the calling window is gone");
            return;
        }
        fn(*w, call, reply);
    };
}

} // namespace

// The app information handlers copy their values out of settings at registration time, so later
// changes to settings are not seen by them.
void register_builtin_modules(App& app) {
    Bridge& b = app.bridge();
    const Settings& s = app.context().settings;
    b.add("plugin:app|version", [v = s.version](const Call&, const Reply& r) { r.resolve(v); });
    b.add("plugin:app|name", [n = s.product_name](const Call&, const Reply& r) { r.resolve(n); });
    b.add("plugin:app|identifier",
          [id = s.identifier](const Call&, const Reply& r) { r.resolve(id); });
    // Reports the WebKit version the program runs against, as major, minor and micro joined with
    // dots.
    b.add("plugin:app|toolkit_version", [](const Call&, const Reply& r) {
        r.resolve(std::to_string(webkit_get_major_version()) + "." +
                  std::to_string(webkit_get_minor_version()) + "." +
                  std::to_string(webkit_get_micro_version()));
    });
    b.add("plugin:app|supports_multiple_windows",
          [](const Call&, const Reply& r) { r.resolve(true); });

    // Parsing runs before window creation, and either failure rejects with its message. Success
    // resolves to null, not to anything naming the new window.
    b.add("plugin:webview|create_webview_window", [&app](const Call& call, const Reply& r) {
        auto opts = parse_window_options(call.args);
        if (!opts) {
            r.reject(opts.error().message);
            return;
        }
        auto w = app.create_window(*opts);
        if (!w) {
            r.reject(w.error().message);
            return;
        }
        r.resolve(nullptr);
    });

    // This succeeds only while the pointer press recorded by the window's capture controller is
    // still held; see ShellWindow::start_dragging.
    b.add("plugin:window|start_dragging",
          with_window(app, [](ShellWindow& w, const Call&, const Reply& r) {
              if (auto res = w.start_dragging(); !res)
                  r.reject(res.error().message);
              else
                  r.resolve(nullptr);
          }));
    b.add("plugin:window|internal_toggle_maximize",
          with_window(app, [](ShellWindow& w, const Call&, const Reply& r) {
              w.toggle_maximize();
              r.resolve(nullptr);
          }));
    b.add("plugin:window|title", with_window(app, [](ShellWindow& w, const Call&, const Reply& r) {
              const char* t = gtk_window_get_title(w.window());
              r.resolve(t ? t : "");
          }));
    b.add("plugin:window|is_maximized",
          with_window(app, [](ShellWindow& w, const Call&, const Reply& r) {
              r.resolve(bool(gtk_window_is_maximized(w.window())));
          }));
    b.add("plugin:window|is_fullscreen",
          with_window(app, [](ShellWindow& w, const Call&, const Reply& r) {
              r.resolve(bool(gtk_window_is_fullscreen(w.window())));
          }));
    // The size is in device pixels: the logical width and height times the integer scale factor.
    // An 800x600 view at scale 2 reports 1600x1200.
    b.add("plugin:window|inner_size",
          with_window(app, [](ShellWindow& w, const Call&, const Reply& r) {
              GtkWidget* view = GTK_WIDGET(w.view());
              int scale = gtk_widget_get_scale_factor(view);
              r.resolve(json{{"width", gtk_widget_get_width(view) * scale},
                             {"height", gtk_widget_get_height(view) * scale}});
          }));
    // Unlike inner_size, this reads the scale of the window widget rather than the view.
    b.add("plugin:window|scale_factor",
          with_window(app, [](ShellWindow& w, const Call&, const Reply& r) {
              r.resolve(gtk_widget_get_scale_factor(GTK_WIDGET(w.window())));
          }));
}

// The handler never replies. Every path in the calling process ends in _exit(0), including a
// failed fork, which only logs.
void register_process_module(App& app) {
    app.bridge().add("plugin:process|restart", [&app](const Call&, const Reply&) {
        // The service child goes first, so the new process starts (or finds) its own.
        app.service().stop();
        // When restart_target fails, the running executable is used instead, and the failure is
        // only logged.
        std::string exe = executable_path().string();
        if (auto target = app.restart_target(executable_path()); target)
            exe = target->string();
        else
            std::fprintf(stderr, "failed to restart app: %s\n", target.error().message.c_str());
        // The new argv is the target path followed by the original arguments; opts.args already
        // leaves out the program name.
        std::vector<std::string> args{exe};
        args.insert(args.end(), app.options().args.begin(), app.options().args.end());
        // Flushing stdio before fork keeps buffered output from being written twice, once by each
        // process.
        std::fflush(nullptr);
        const pid_t parent = ::getpid();
        pid_t pid = ::fork();
        if (pid < 0) {
            std::fprintf(stderr, "failed to restart app: %s\n", std::strerror(errno));
        } else if (pid == 0) {
            // Start the new program once this one is gone, so it does not find the old instance
            // still holding the application name.
            ::setsid();
            // Polls every 10 ms until the parent has exited and the child has been reparented,
            // which changes getppid.
            while (::getppid() == parent)
                ::usleep(10000);
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            // This is reached only if execv fails. _exit skips the atexit handlers and stdio
            // buffers inherited from the parent.
            std::fprintf(stderr, "failed to restart app: %s\n", std::strerror(errno));
            ::_exit(127);
        }
        ::_exit(0);
    });
}

} // namespace tessamer::shell
