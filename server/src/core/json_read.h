#pragma once
// JSON from outside the service. nlohmann's parser keeps its own stack, but copying, comparing and
// writing a value recurse once per level of nesting, so a body of a few hundred kilobytes of
// "[[[[" would overflow a thread's stack long after it was read. Such text is refused at the door.

#include <nlohmann/json.hpp>

#include <string_view>

namespace tsm {

inline constexpr size_t kMaxJsonDepth = 512;

// Whether arrays and objects in `text` nest deeper than kMaxJsonDepth (strings are skipped).
bool json_too_deep(std::string_view text);

// Discarded (is_discarded()) when `text` is not JSON or nests too deep.
nlohmann::json read_json(std::string_view text);

} // namespace tsm
