// The compiled-in build settings. Kept alone in its translation unit so that a program can be
// linked with other values (the update test programs) without recompiling the shell.
#include "config/settings.h"

#include "build_settings.h"

namespace tessamer::shell {

Settings build_settings() {
    namespace b = build;
    return Settings{b::kProductName, b::kVersion,
                    b::kBundleId,    b::kServiceUrl,
                    b::kAuthUrl,     b::kPublishableKey,
                    b::kCdnUrl,      b::kImageHost,
                    b::kSiteUrl,     UpdateSettings{b::kUpdateEndpoint, b::kUpdatePublicKey}};
}

} // namespace tessamer::shell
