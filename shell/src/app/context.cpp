/*
 * Builds the start-up context from settings, an optional service URL override and the asset table.
 * It fails on a service URL with no origin or a table without /index.html.
 */
#include "app/context.h"

#include <cstdlib>

namespace tessamer::shell {

Result<Context> build_context(const AssetTableData& table) {
    Settings settings = build_settings();
    // Development and test aid: point the program (and its policy) at another local service.
    if (const char* url = std::getenv("TESSAMER_SERVICE_URL"); url && *url) {
        std::string old = settings.service_url;
        settings.service_url = url;
        // The auth and image hosts follow the override only when they equalled the old service
        // URL, so hosts configured separately keep their values.
        if (settings.auth_url == old)
            settings.auth_url = url;
        if (settings.image_host == old)
            settings.image_host = url;
    }
    if (url_origin(settings.service_url).empty())
        return Error{"invalid service URL: " + settings.service_url};
    Context ctx{settings, security_policy(settings), AssetTable(table)};
    if (!ctx.assets.contains("/index.html"))
        return Error{"the asset table has no /index.html"};
    return ctx;
}

} // namespace tessamer::shell
