// Floor program for the benchmark: the least a WebKitGTK window needs to show the same export
// from memory. No policy, no bridge, no service, default settings.
#include "app/bench_marks.h"
#include "assets/generated.h"
#include "scheme/page_scheme.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

using namespace tessamer::shell;

namespace {

// The table is built from the generated assets on first use and shared by every request.
const AssetTable& table() {
    static const AssetTable t(generated::client_assets());
    return t;
}

// Resolves the URI to a key and path, then loads the stored body. A missing body is answered with
// an empty response rather than an error, and the content type is chosen from the bytes and the
// path.
void on_request(WebKitURISchemeRequest* request, gpointer) {
    Resolution r = resolve_request(webkit_uri_scheme_request_get_uri(request), table());
    auto body = table().load(r.key);
    std::string bytes = body ? std::move(*body) : std::string();
    std::string type = content_type_for(bytes, r.path);
    GBytes* b = g_bytes_new(bytes.data(), bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(b);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, gint64(bytes.size()));
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The local references are released once the request has been finished with the response.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(b);
}

// Registers the scheme on the default context and marks it secure. It adds the benchmark marks
// through a fresh content manager and gives the view an ephemeral network session, so nothing else
// is configured.
void activate(GtkApplication* app, gpointer) {
    WebKitWebContext* ctx = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(ctx, "tessamer", on_request, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(ctx), "tessamer");
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    bench::install_marks(ucm);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx,
                                              "user-content-manager", ucm, "network-session",
                                              webkit_network_session_new_ephemeral(), nullptr));
    GtkWidget* win = gtk_application_window_new(app);
    // This is the same 1440 by 900 size that the shell's main window uses.
    gtk_window_set_default_size(GTK_WINDOW(win), 1440, 900);
    gtk_window_set_child(GTK_WINDOW(win), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "tessamer://localhost/");
    gtk_window_present(GTK_WINDOW(win));
}

} // namespace

int main(int argc, char** argv) {
    // With a null id and NON_UNIQUE, every run is its own instance and never hands off to one
    // already running.
    GtkApplication* app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(activate), nullptr);
    int status = g_application_run(G_APPLICATION(app), argc, argv);
    g_object_unref(app);
    return status;
}
