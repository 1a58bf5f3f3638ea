// One native window with its web view, label and bridge endpoint.
#pragma once
#include "bridge/bridge.h"
#include "bridge/window_options.h"

#include <cstdint>
#include <map>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCContext JSCContext;
typedef struct _GdkDevice GdkDevice;

namespace tessamer::shell {

class App;

// The last pointer press seen by the capture controller, kept so start_dragging can hand the
// windowing system the same device, button, position and time.
struct PointerPress {
    GdkDevice* device = nullptr; // owned reference
    unsigned button = 0;
    double x = 0, y = 0;
    std::uint32_t time = 0;
    // True from a press until its release or until a drag uses it.
    bool held = false;
};

// Owns its GTK window, web view and content manager. App holds each ShellWindow in a unique_ptr
// keyed by id, and copying is deleted because the GObject references would then be released twice.
class ShellWindow {
  public:
    ShellWindow(App& app, std::uint64_t id, const WindowOptions& opts);
    ~ShellWindow();
    ShellWindow(const ShellWindow&) = delete;
    ShellWindow& operator=(const ShellWindow&) = delete;

    std::uint64_t id() const { return id_; }
    const std::string& label() const { return label_; }
    GtkWindow* window() const { return window_; }
    WebKitWebView* view() const { return view_; }

    void load(const std::string& url);
    void present();
    Result<void> start_dragging();
    void toggle_maximize();
    // Delivers one channel message to the page.
    void deliver_callback(std::uint64_t callback_id, const std::string& payload);
    // Finishes a pending bridge reply (main thread).
    void complete_reply(std::uint64_t reply_id, bool ok, const std::string& payload);

  private:
    static void on_destroy(GtkWidget* w, ShellWindow* self);
    void handle_message(const std::string& text, WebKitScriptMessageReply* reply, JSCContext* js);
    void record_press(GdkDevice* device, unsigned button, double x, double y, std::uint32_t time);
    void record_release();

    App& app_;
    std::uint64_t id_;
    std::string label_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* ucm_ = nullptr;
    PointerPress press_;
    // A bridge reply waiting for its answer, together with the JS context used to build a
    // successful result; both are owned references.
    struct Pending {
        WebKitScriptMessageReply* reply;
        JSCContext* js;
    };
    // Keyed by reply id taken from next_reply_. An entry leaves when its reply completes, or is
    // rejected by the destructor.
    std::map<std::uint64_t, Pending> pending_;
    std::uint64_t next_reply_ = 1;
    // Set by on_destroy, so neither the destructor nor the page's close request destroys the GTK
    // window a second time.
    bool destroyed_ = false;

    friend struct WindowGlue;
};

} // namespace tessamer::shell
