/*
 * Serves the embedded assets under the tessamer scheme. answer_request resolves a URL to an asset
 * key with resolve_request, loads the body from the AssetTable, and builds the status, content
 * type and headers. Resolution percent-decodes the path and passes the bytes through
 * sanitize_utf8, and HTML bodies get the same pass before they are typed. content_type_for sniffs
 * leading bytes before it falls back to the extension, and HTML answers carry a policy from
 * page_csp with the page's script hashes. Every answer, including the 500 error, carries the
 * scheme origin as Access-Control-Allow-Origin.
 */
#include "scheme/page_scheme.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace tessamer::shell {

namespace {

// Gives the value of one hex digit in either case, or -1, which makes percent_decode keep a
// malformed escape as literal text.
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool starts_with(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}

} // namespace

std::string percent_decode(std::string_view in) {
    std::string raw;
    raw.reserve(in.size());
    // Only a '%' followed by two hex digits is decoded, so "%4" or "%zz" are copied byte for byte;
    // i += 2 skips the two digits just consumed.
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 &&
            hex_value(in[i + 2]) >= 0) {
            raw += char(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
            i += 2;
        } else {
            raw += in[i];
        }
    }
    // Decoded bytes can form invalid UTF-8, so the result is always sanitized before it is used as
    // a path.
    return sanitize_utf8(raw);
}

std::string sanitize_utf8(std::string_view in) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        auto c = static_cast<unsigned char>(in[i]);
        std::size_t len = 0;
        unsigned min = 0;
        if (c < 0x80) {
            out += char(c);
            ++i;
            continue;
        }
        // The lead byte sets the sequence length and the smallest code point that length may
        // encode. 0xC0, 0xC1 and 0xF5 upward leave len at 0 and are replaced. min rejects overlong
        // forms: E0 80 80 decodes to 0, which is below 0x800.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            min = 0x10000;
        }
        unsigned cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        std::size_t j = 1;
        // Stops at the first byte that is not a continuation byte or at the end of input, so j
        // counts the bytes that matched.
        for (; len && j < len && i + j < in.size(); ++j) {
            auto cc = static_cast<unsigned char>(in[i + j]);
            if ((cc & 0xC0) != 0x80)
                break;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (len == 0 || j != len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            // One replacement per maximal invalid prefix, like a standard decoder.
            out += kReplacement;
            // Advancing by j, the bytes consumed, means a byte that broke a sequence is read again
            // as a possible new lead byte.
            i += std::max<std::size_t>(1, len == 0 ? 1 : j);
            continue;
        }
        out.append(in.substr(i, len));
        i += len;
    }
    return out;
}

Resolution resolve_request(std::string_view url, const AssetTable& table) {
    auto cut = url.find_first_of("?#");
    if (cut != std::string_view::npos)
        url = url.substr(0, cut);
    std::string_view path;
    if (starts_with(url, kSchemeOrigin))
        path = url.substr(kSchemeOrigin.size());
    if (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    std::string decoded = percent_decode(path);
    // The path after the origin keeps its separating slash, so one leading slash is removed:
    // "/docs" becomes "docs".
    if (decoded.empty())
        decoded = "index.html";
    else if (decoded.front() == '/')
        decoded.erase(0, 1);

    // path keeps the decoded request even when a fallback key matches, so the content type still
    // follows what was asked for.
    Resolution r{decoded, {}};
    const std::string candidates[] = {"/" + decoded, "/" + decoded + ".html",
                                      "/" + decoded + "/index.html", "/index.html"};
    // The first match wins. The last candidate sends any unmatched path to /index.html when the
    // table has it, so key stays empty only when there is no index.
    for (const auto& c : candidates) {
        if (table.contains(c)) {
            r.key = c;
            break;
        }
    }
    return r;
}

// SVG is text, so sniffing is skipped for it and it is typed by its extension alone.
std::string content_type_for(std::string_view body, std::string_view requested_path) {
    const bool svg = requested_path.ends_with(".svg");
    if (!svg) {
        struct Magic {
            std::string_view bytes;
            std::size_t at;
            const char* type;
        };
        static constexpr Magic kMagic[] = {
            {"wOF2", 0, "font/woff2"},
            {"wOFF", 0, "font/woff"},
            {"\x89PNG\r\n\x1a\n", 0, "image/png"},
            {"\xFF\xD8\xFF", 0, "image/jpeg"},
            {"GIF87a", 0, "image/gif"},
            {"GIF89a", 0, "image/gif"},
            {"WEBP", 8, "image/webp"},
            {std::string_view("\0\0\1\0", 4), 0, "image/x-icon"},
            {"%PDF-", 0, "application/pdf"},
            {std::string_view("\0asm", 4), 0, "application/wasm"},
            {"OTTO", 0, "font/otf"},
            {std::string_view("\0\1\0\0", 4), 0, "font/ttf"},
        };
        for (const auto& m : kMagic) {
            // A signature matches only when the body is long enough to hold it at its offset; the
            // one entry at offset 8 also needs "RIFF" in the first four bytes.
            if (body.size() >= m.at + m.bytes.size() &&
                body.substr(m.at, m.bytes.size()) == m.bytes &&
                (m.at == 0 || body.substr(0, 4) == "RIFF"))
                return m.type;
        }
    }
    // The extension is whatever follows the last dot, e.g. "js" for "app.js". A path with no dot,
    // or with an unlisted extension such as "png" that did not sniff, falls through to text/html.
    auto dot = requested_path.rfind('.');
    std::string_view ext = dot == std::string_view::npos ? "" : requested_path.substr(dot + 1);
    if (ext == "js")
        return "text/javascript";
    if (ext == "css")
        return "text/css";
    if (svg)
        return "image/svg+xml";
    if (ext == "txt")
        return "text/plain";
    if (ext == "woff2")
        return "font/woff2";
    return "text/html";
}

// Only directives already named script-src are changed: 'self' is put first when absent, then each
// hash is appended in order. The loop adds no directive, so hashes land only where a script-src
// exists.
std::string page_csp(const std::string& configured, const std::vector<std::string_view>& hashes) {
    Csp csp = parse_csp(configured);
    for (auto& d : csp) {
        if (d.name != "script-src")
            continue;
        if (std::find(d.sources.begin(), d.sources.end(), "'self'") == d.sources.end())
            d.sources.insert(d.sources.begin(), "'self'");
        for (auto h : hashes)
            d.sources.emplace_back(h);
    }
    return serialize_csp(csp);
}

// Missing and unreadable assets both answer 500 with a plain-text reason that is also logged. An
// empty key means no candidate matched; a key whose load returned nothing means the table could
// not produce the body.
SchemeAnswer answer_request(std::string_view url, const AssetTable& table,
                            const std::string& configured_csp) {
    SchemeAnswer a;
    Resolution r = resolve_request(url, table);
    std::optional<std::string> body;
    if (!r.key.empty())
        body = table.load(r.key);
    if (!body) {
        a.status = 500;
        a.content_type = "text/plain";
        a.body = r.key.empty() ? "asset not found: /" + r.path : "asset unreadable: " + r.key;
        std::fprintf(stderr, "[scheme] error: %s\n", a.body.c_str());
        a.headers = {{"Content-Type", a.content_type},
                     {"Access-Control-Allow-Origin", std::string(kSchemeOrigin)}};
        return a;
    }
    // HTML is sanitized before it is typed; other bodies are moved through unchanged so binary
    // data keeps its bytes.
    const bool html = r.key.ends_with(".html");
    a.body = html ? sanitize_utf8(*body) : std::move(*body);
    a.content_type = content_type_for(a.body, r.path);
    a.headers.emplace_back("Content-Type", a.content_type);
    // Hashes come from the matched key, not the requested path, so a page served through the index
    // fallback gets the index page's hashes.
    if (html)
        a.headers.emplace_back("Content-Security-Policy",
                               page_csp(configured_csp, table.script_hashes(r.key)));
    a.headers.emplace_back("Access-Control-Allow-Origin", std::string(kSchemeOrigin));
    return a;
}

} // namespace tessamer::shell
