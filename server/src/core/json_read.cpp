/*
 * Refuses text that nests deeper than kMaxJsonDepth before nlohmann's parser sees it: a single
 * scan counts open brackets and braces outside strings, and read_json returns a discarded value
 * when that scan trips or when parsing fails.
 */
#include "core/json_read.h"

namespace tsm {

bool json_too_deep(std::string_view text) {
    size_t depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            // A backslash skips the next character, so an escaped quote such as \" does not end
            // the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
        case '"':
            in_string = true;
            break;
        case '[':
        case '{':
            if (++depth > kMaxJsonDepth)
                return true;
            break;
        case ']':
        case '}':
            // Closers beyond the openers leave the count at zero.
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

nlohmann::json read_json(std::string_view text) {
    if (json_too_deep(text))
        return nlohmann::json(nlohmann::json::value_t::discarded);
    // With exceptions off, malformed text yields a discarded value instead of a throw.
    return nlohmann::json::parse(text, nullptr, false);
}

} // namespace tsm
