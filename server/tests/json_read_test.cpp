/*
 * Checks that json_too_deep and read_json agree on nesting depth. Input nested exactly
 * kMaxJsonDepth deep passes, one level more is refused, objects count like arrays, and brackets
 * inside strings never count.
 */
#include <gtest/gtest.h>

#include "core/json_read.h"

namespace tsm {
namespace {

// Wraps inner in depth brackets, for example nest(2, "1") gives [[1]].
std::string nest(size_t depth, std::string_view inner = "") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// Only structure counts: brackets inside strings (code, Markdown) are text, however many.
TEST(JsonRead, RefusesOnlyStructureNestedTooDeep) {
    const std::string brackets(5000, '[');
    const struct {
        const char* name;
        std::string text;
        bool too_deep;
    } cases[] = {
        {"at the limit", nest(kMaxJsonDepth, "1"), false},
        {"one past the limit", nest(kMaxJsonDepth + 1, "1"), true},
        {"objects count too",
         [] {
             std::string t;
             for (size_t i = 0; i <= kMaxJsonDepth; ++i)
                 t += "{\"a\":";
             // The loop opens kMaxJsonDepth + 1 objects, one level past the limit, and closes as
             // many.
             return t + "1" + std::string(kMaxJsonDepth + 1, '}');
         }(),
         true},
        {"brackets inside a string", "{\"code\":\"" + brackets + "\"}", false},
        {"an escaped quote does not end the string", "{\"code\":\"\\\"" + brackets + "\"}", false},
        {"an escaped backslash does", "[\"\\\\\"," + nest(kMaxJsonDepth, "1") + "]", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_too_deep(c.text), c.too_deep) << c.name;
        EXPECT_EQ(read_json(c.text).is_discarded(), c.too_deep) << c.name;
    }
    // Truncated input that is not too deep is still discarded, so a plain parse failure also
    // yields a discarded value.
    EXPECT_TRUE(read_json("{\"a\":").is_discarded());
}

} // namespace
} // namespace tsm
