// The GTK application: windows, web views, the page scheme and the bridge transport.
#pragma once
#include "app/context.h"
#include "bridge/bridge.h"
#include "bridge/window_options.h"
#include "service/local_service.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

typedef struct _GtkApplication GtkApplication;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitNetworkSession WebKitNetworkSession;

namespace tessamer::shell {

class ShellWindow;

struct AppOptions {
    bool automation = false;
    std::vector<std::string> args; // command line without the program name
};

class App {
  public:
    App(const Context& ctx, AppOptions opts, LocalService service);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Runs the event loop; returns the exit status.
    int run(int argc, char** argv);

    const Context& context() const { return ctx_; }
    const AppOptions& options() const { return opts_; }
    Bridge& bridge() { return bridge_; }
    LocalService& service() { return service_; }
    WebKitWebContext* web_context() const { return web_context_; }
    WebKitNetworkSession* network_session() const { return session_; }
    GtkApplication* gtk_app() const { return app_; }

    Result<ShellWindow*> create_window(const WindowOptions& opts);
    ShellWindow* window_by_id(std::uint64_t id);
    ShellWindow* window_by_label(const std::string& label);
    void forget_window(ShellWindow* w);
    void show_about(ShellWindow* parent);

    // Runs `fn` on the main thread (later, from the event loop).
    static void post(std::function<void()> fn);

    // Called with a window id when its page unloads or the window goes away.
    std::vector<std::function<void(std::uint64_t)>> page_gone_hooks;
    // What a restart starts, given the running executable (modules may replace it).
    std::function<Result<std::filesystem::path>(const std::filesystem::path&)> restart_target =
        [](const std::filesystem::path& exe) -> Result<std::filesystem::path> { return exe; };
    void page_gone(std::uint64_t window_id) {
        for (auto& hook : page_gone_hooks)
            hook(window_id);
    }

  private:
    static void on_startup(GtkApplication* app, App* self);
    static void on_activate(GtkApplication* app, App* self);
    void setup_web_context();
    void install_actions();

    Context ctx_;
    AppOptions opts_;
    LocalService service_;
    Bridge bridge_;
    GtkApplication* app_ = nullptr;
    WebKitWebContext* web_context_ = nullptr;
    WebKitNetworkSession* session_ = nullptr;
    std::map<std::uint64_t, std::unique_ptr<ShellWindow>> windows_;
    std::uint64_t next_window_id_ = 1;
    bool automation_main_handed_out_ = false;
    int automation_windows_ = 0;
    bool failed_ = false;
    std::string failure_;

    friend struct AutomationGlue;
};

// Set-up hook: registers the updater module, then the process module.
Result<void> run_setup_hook(App& app);
// Built-in modules: application information, web views, windows.
void register_builtin_modules(App& app);
// The process module: restart.
void register_process_module(App& app);

} // namespace tessamer::shell
