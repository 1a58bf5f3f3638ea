/*
 * Serves the page scheme to WebKit. Each request's URI is copied into a Job, and the answer is
 * built on a GTask worker thread from the context's assets and policy. finish then runs on the
 * thread that received the request and completes it with the body, status, content type and
 * headers. Worker threads read the shared Context through a plain pointer, so it must outlive the
 * web context and stay unchanged while requests run.
 */
#include "app/scheme_handler.h"

#include "app/context.h"
#include "scheme/page_scheme.h"

#include <memory>
#include <webkit/webkit.h>

namespace tessamer::shell {

namespace {

struct Job {
    const Context* ctx;
    std::string uri;
    SchemeAnswer answer;
};

// Task data destructor: the pointer is wrapped back in a unique_ptr, so the Job is deleted when
// the task is finalized.
void job_free(gpointer p) {
    std::unique_ptr<Job>(static_cast<Job*>(p));
}

void build_answer(GTask* task, gpointer, gpointer data, GCancellable*) {
    auto* job = static_cast<Job*>(data);
    job->answer = answer_request(job->uri, job->ctx->assets, job->ctx->csp);
    g_task_return_boolean(task, TRUE);
}

// The request carries the extra reference taken in on_request. That reference is dropped last,
// after the response has been handed to WebKit.
void finish(GObject*, GAsyncResult* result, gpointer user_data) {
    auto* request = static_cast<WebKitURISchemeRequest*>(user_data);
    auto* job = static_cast<Job*>(g_task_get_task_data(G_TASK(result)));
    SchemeAnswer& a = job->answer;
    GBytes* bytes = g_bytes_new(a.body.data(), a.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, gint64(a.body.size()));
    webkit_uri_scheme_response_set_status(response, guint(a.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, a.content_type.c_str());
    // Content-Type must be among the headers too, or WebKit refuses scripts and styles.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (auto& [name, value] : a.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
    g_object_unref(request);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
    auto job = std::make_unique<Job>();
    job->ctx = static_cast<const Context*>(data);
    job->uri = webkit_uri_scheme_request_get_uri(request);
    // The request is referenced so it stays alive until finish. The task owns the Job from here on
    // and frees it through job_free.
    GTask* task = g_task_new(nullptr, nullptr, finish, g_object_ref(request));
    g_task_set_task_data(task, job.release(), job_free);
    g_task_run_in_thread(task, build_answer);
    g_object_unref(task);
}

} // namespace

void register_page_scheme(WebKitWebContext* web_context, const Context& ctx) {
    const std::string scheme(kSchemeName);
    webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), on_request,
                                           const_cast<Context*>(&ctx), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

} // namespace tessamer::shell
