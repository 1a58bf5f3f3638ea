// The configuration context built before the application starts.
#pragma once
#include "assets/asset_table.h"
#include "config/settings.h"
#include "core/result.h"

#include <string>

namespace tessamer::shell {

struct Context {
    Settings settings;
    std::string csp; // configured policy; hashes are added per answer
    AssetTable assets;
};

Result<Context> build_context(const AssetTableData& table);

} // namespace tessamer::shell
