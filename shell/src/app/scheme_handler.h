#pragma once
typedef struct _WebKitWebContext WebKitWebContext;

namespace tessamer::shell {
struct Context;
// Registers the page scheme on the web context; answers are built on worker threads.
void register_page_scheme(WebKitWebContext* web_context, const Context& ctx);
} // namespace tessamer::shell
