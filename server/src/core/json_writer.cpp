/*
 * Streams JSON text into one string. JsonWriter keeps a stack of per-container "nothing written
 * yet" flags plus a flag for a pending key. separate(), called before every key and value, uses
 * them to decide on a comma. Strings go through append_json_string, which copies runs of bytes
 * that need no escape in one append and turns invalid UTF-8 into U+FFFD. Callers must balance
 * begin and end calls and alternate key and value inside objects.
 */
#include "core/json_writer.h"

#include <charconv>
#include <cmath>

namespace tsm {

namespace {

// Length of the valid UTF-8 sequence starting at text[i], or 0.
size_t utf8_length(std::string_view text, size_t i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char c = byte(i);
    size_t n;
    uint32_t min;
    if (c < 0x80)
        return 1;
    if ((c & 0xE0) == 0xC0) {
        n = 2;
        min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid.
    if (i + n > text.size())
        return 0;
    // Keeps the lead byte's payload bits: n=2 masks with 0x1F, n=3 with 0x0F, n=4 with 0x07.
    uint32_t cp = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below min 0x80), values past U+10FFFF and UTF-16
    // surrogate halves.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

} // namespace

void append_json_string(std::string& out, std::string_view text) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    size_t i = 0;
    while (i < text.size()) {
        // Copy the longest run that needs no escaping in one go.
        size_t run = i;
        for (;;) {
            if (run == text.size())
                break;
            unsigned char c = static_cast<unsigned char>(text[run]);
            if (c >= 0x80) {
                size_t n = utf8_length(text, run);
                // An invalid byte ends the run, so the switch below replaces that single byte and
                // the scan resumes after it.
                if (n == 0)
                    break;
                run += n;
                continue;
            }
            if (c < 0x20 || c == '"' || c == '\\')
                break;
            ++run;
        }
        out.append(text.data() + i, run - i);
        i = run;
        if (i == text.size())
            break;
        unsigned char c = static_cast<unsigned char>(text[i]);
        ++i;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (c >= 0x80) {
                // Reached only for a byte of 0x80 or above that failed the UTF-8 check; each such
                // byte becomes one U+FFFD.
                out += "\xEF\xBF\xBD"; // not UTF-8
            } else {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
            }
        }
    }
    out += '"';
}

void JsonWriter::separate() {
    // A value right after a key follows its colon, not a comma; the key already cleared the
    // container's first flag.
    if (m_after_key) {
        m_after_key = false;
        return;
    }
    // A top-level value has no container and so no separator.
    if (m_first.empty())
        return;
    if (!m_first.back())
        m_out += ',';
    // Any later item in this container now gets a comma.
    m_first.back() = false;
}

JsonWriter& JsonWriter::begin_object() {
    separate();
    m_out += '{';
    m_first.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::end_object() {
    // Must match an earlier begin_object; an empty container's flag is simply popped, giving {}.
    m_out += '}';
    m_first.pop_back();
    return *this;
}

JsonWriter& JsonWriter::begin_array() {
    separate();
    m_out += '[';
    m_first.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::end_array() {
    m_out += ']';
    m_first.pop_back();
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    separate();
    append_json_string(m_out, name);
    m_out += ':';
    m_after_key = true;
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
    separate();
    append_json_string(m_out, text);
    return *this;
}

JsonWriter& JsonWriter::number(double value) {
    separate();
    if (!std::isfinite(value)) {
        m_out += "null";
        return *this;
    }
    char buffer[32];
    // Without a format argument, to_chars writes the shortest text that reads back as the same
    // double; 32 bytes hold any of them.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    m_out.append(buffer, ec == std::errc() ? end : buffer);
    return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
    separate();
    m_out += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null() {
    separate();
    m_out += "null";
    return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json_text) {
    separate();
    // Appended as is: the caller guarantees exactly one valid JSON value.
    m_out += json_text;
    return *this;
}

JsonWriter& JsonWriter::value(const nlohmann::json& value) {
    separate();
    // Compact output, non-ASCII kept as UTF-8, and invalid UTF-8 replaced by U+FFFD instead of
    // throwing.
    m_out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return *this;
}

} // namespace tsm
