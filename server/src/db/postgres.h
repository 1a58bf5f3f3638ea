#pragma once

#include <memory>
#include <string>

#include "db/database.h"

namespace tsm::db {

Result<std::unique_ptr<Database>> open_postgres(const std::string& url);

// `?` placeholders become `$1`, `$2`, … outside quoted text.
std::string number_placeholders(std::string_view sql);

} // namespace tsm::db
