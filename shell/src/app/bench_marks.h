// Start-up marks for shell/bench: with TESSAMER_BENCH_MARKS=1 a page's DOMContentLoaded is
// written to stderr as "BENCH-DCL <CLOCK_MONOTONIC ns>". Shared with the floor program.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <webkit/webkit.h>

namespace tessamer::shell::bench {

// Handles the benchMark message. The posted value is ignored, and the mark is the monotonic time
// the message reaches the shell, in nanoseconds: 2 s plus 500 ns prints 2000000500.
inline void on_mark(WebKitUserContentManager*, JSCValue*, gpointer) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::fprintf(stderr, "BENCH-DCL %lld\n",
                 static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
}

inline void install_marks(WebKitUserContentManager* ucm) {
    const char* on = std::getenv("TESSAMER_BENCH_MARKS");
    // Only a value starting with '1' turns the marks on; unset, empty or "0" leaves the content
    // manager untouched.
    if (!on || *on != '1')
        return;
    webkit_user_content_manager_register_script_message_handler(ucm, "benchMark", nullptr);
    g_signal_connect(ucm, "script-message-received::benchMark", G_CALLBACK(on_mark), nullptr);
    // Injected at document start, so the listener is in place before DOMContentLoaded can fire,
    // and only in the top frame.
    WebKitUserScript* s =
        webkit_user_script_new("document.addEventListener('DOMContentLoaded', () => "
                               "window.webkit.messageHandlers.benchMark.postMessage(0));",
                               WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, s);
    webkit_user_script_unref(s);
}

} // namespace tessamer::shell::bench
