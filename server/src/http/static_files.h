#pragma once

#include <string>

#include "http/router.h"

namespace tsm::http {

// Serves a static client export. Paths without a file of their own get the root page, whose
// script routes inside the page; nothing outside `root` is ever read.
Handler static_files(std::string root);

std::string content_type_for(std::string_view path);

} // namespace tsm::http
