#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace tsm {

// `data` as one gzip member (RFC 1952), for Content-Encoding: gzip.
Result<std::string> gzip(std::string_view data);
// The data of a gzip member; fails on anything else or on more than `limit` bytes.
Result<std::string> gunzip(std::string_view data, size_t limit);

} // namespace tsm
