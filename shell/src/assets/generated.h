// Tables produced by tessamer-assetgen at build time.
#pragma once
#include "assets/asset_table.h"

namespace tessamer::shell::generated {
const AssetTableData& client_assets();
const AssetTableData& fixture_assets();
} // namespace tessamer::shell::generated
