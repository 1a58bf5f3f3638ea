/*
 * Performs an HTTPS-only GET with libcurl, optionally streaming the body to a caller's chunk
 * handler under a size limit. One Transfer record is shared by the header and body callbacks. The
 * header callback keeps the last status line's reason phrase and can stop early when an announced
 * length exceeds the limit. The body callback reads the status once, drops failed responses and
 * counts bytes. http_get then turns the record's flags and curl's result code into a response or
 * an error.
 */
#include "http.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace tsm::updater {
namespace {

// Global libcurl setup runs once per process even when several threads start downloads.
void ensure_curl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// State for one transfer, shared by both callbacks; curl is kept so they can query status and
// length.
struct Transfer {
    CURL* curl = nullptr;
    const ChunkHandler* on_chunk = nullptr;
    HttpResponse response;
    std::optional<uint64_t> max_body;
    uint64_t received = 0;
    // Set on the first body chunk; from then on deliver says whether the body is kept.
    bool status_checked = false;
    bool deliver = false;
    // Set by either callback when the limit is hit, and checked before curl's result code.
    bool too_large = false;
};

bool success_status(long status) {
    return status >= 200 && status < 300;
}

// curl passes one header line per call. Returning fewer bytes than given makes curl abort the
// transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    // Every response of a redirect chain starts with its status line.
    if (line.starts_with("HTTP/")) {
        // The reason is cleared on every status line, so after redirects only the last response's
        // phrase remains. "HTTP/1.1 404 Not Found\r\n" gives "Not Found". A status line without a
        // second space leaves it empty for canonical_reason to fill in later.
        t->response.reason.clear();
        size_t sp = line.find(' ');
        if (sp != std::string_view::npos) {
            size_t sp2 = line.find(' ', sp + 1);
            if (sp2 != std::string_view::npos) {
                std::string_view reason = line.substr(sp2 + 1);
                while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n'))
                    reason.remove_suffix(1);
                t->response.reason = std::string(reason);
            }
        }
        return size * count;
    }
    // The blank line ends a response's headers: an announced length over the limit stops the
    // transfer before any of the body is read.
    if (t->max_body && (line == "\r\n" || line == "\n")) {
        long status = 0;
        curl_off_t length = -1;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        // Only a successful response is checked, so a redirect's announced length never trips the
        // limit. A missing length (-1) passes and is left to the body callback's running count.
        if (success_status(status) &&
            curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
            length >= 0 && static_cast<uint64_t>(length) > *t->max_body) {
            t->too_large = true;
            return 0;
        }
    }
    return size * count;
}

// Runs only for the final response's body. Status and announced length are read once, on the first
// chunk.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (!t->status_checked) {
        t->status_checked = true;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->response.status);
        t->deliver = success_status(t->response.status);
        curl_off_t length = -1;
        if (curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
            length >= 0)
            t->response.content_length = static_cast<uint64_t>(length);
    }
    if (!t->deliver)
        return CURL_WRITEFUNC_ERROR; // the body of a failed request is of no use
    std::span<const uint8_t> piece(reinterpret_cast<const uint8_t*>(data), size * count);
    t->received += piece.size();
    // The count is checked before the chunk is passed on. With a limit of 100 and chunks of 60 and
    // 60, the second chunk is neither delivered nor stored.
    if (t->max_body && t->received > *t->max_body) {
        t->too_large = true;
        return CURL_WRITEFUNC_ERROR;
    }
    // The handler runs only if one was given and it is non-empty. It receives each chunk with the
    // length read on the first chunk.
    if (t->on_chunk && *t->on_chunk)
        (*t->on_chunk)(piece, t->response.content_length);
    t->response.body.insert(t->response.body.end(), piece.begin(), piece.end());
    return size * count;
}

} // namespace

std::string body_too_large(uint64_t limit) {
    return "Download is larger than the limit of " + std::to_string(limit) + " bytes";
}

// Fallback reason phrase for when the server's status line carried none. Unlisted codes get a
// placeholder text.
std::string canonical_reason(long status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "<unknown status code>";
    }
}

Result<HttpResponse> http_get(const HttpRequest& request, const ChunkHandler& on_chunk) {
    ensure_curl();
    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl)
        return Error{"failed to create an HTTP client"};

    std::unique_ptr<curl_slist, ListDeleter> headers;
    // For a non-empty list, curl_slist_append returns the same head it was given. The pointer is
    // released first because resetting straight to it would free the list just grown. On failure
    // the old list stays intact and owned.
    for (const auto& [name, value] : request.headers) {
        std::string line = name + ": " + value;
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (!next)
            return Error{"failed to build the request headers"};
        (void)headers.release();
        headers.reset(next);
    }

    // t lives in this frame and the callbacks reach it through the HEADERDATA and WRITEDATA
    // pointers, so it must outlive curl_easy_perform.
    Transfer t;
    t.curl = curl.get();
    t.on_chunk = &on_chunk;
    t.max_body = request.max_body;
    // curl writes its detailed message here. It stays empty when the failure has none, hence the
    // strerror fallback below.
    char errbuf[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    // Only HTTPS, for the first request and for every redirect.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // A CA bundle named in SSL_CERT_FILE replaces curl's default; an empty value is ignored.
    if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca)
        curl_easy_setopt(c, CURLOPT_CAINFO, ca);
    // NOSIGNAL keeps curl from using signals for timeouts, so transfers can run on worker threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    // Without a timeout the transfer has no overall time limit.
    if (request.timeout)
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
    if (request.proxy)
        curl_easy_setopt(c, CURLOPT_PROXY, request.proxy->c_str());

    CURLcode rc = curl_easy_perform(c);
    // The size-limit error comes first because curl reports that deliberate abort as one of its
    // own errors.
    if (t.too_large)
        return Error{body_too_large(*request.max_body)};
    if (rc == CURLE_WRITE_ERROR && t.status_checked && !t.deliver)
        rc = CURLE_OK; // stopped on purpose after a failed status
    if (rc != CURLE_OK)
        return Error{errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc))};
    // A response without a body never ran on_body, so the status is read here instead.
    if (!t.status_checked)
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.response.status);
    if (t.response.reason.empty())
        t.response.reason = canonical_reason(t.response.status);
    // A failed status comes back as a response with its status and reason but an empty body, not
    // as an Error.
    if (!t.response.success())
        t.response.body.clear();
    return std::move(t.response);
}

} // namespace tsm::updater
