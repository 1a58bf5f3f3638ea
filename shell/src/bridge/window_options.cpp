/*
 * Validates and normalizes the options for creating a web-view window. Labels are limited to a
 * small character set, and URLs are either kept as http(s), kept as page-scheme paths, or resolved
 * onto the page scheme origin. Other schemes and protocol-relative URLs are refused. Options that
 * are missing or null keep the defaults of WindowOptions, while wrong types or out-of-range sizes
 * become errors.
 */
#include "bridge/window_options.h"

#include "scheme/page_scheme.h"

namespace tessamer::shell {

namespace {

// "scheme:" at the start, as a URL parser would read it.
bool has_scheme(const std::string& url) {
    // Follows the URL scheme grammar: a letter first, then letters, digits, "+", "-" or ".".
    // "mailto:x" has a scheme, while "1a:x" does not and is later treated as a relative path.
    auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    for (std::size_t i = 0; i < colon; ++i) {
        char c = url[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

bool is_valid_window_label(std::string_view label) {
    if (label.empty())
        return false;
    for (char c : label) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '/' || c == ':' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

Result<std::string> resolve_window_url(const std::string& url) {
    if (url.empty())
        return std::string(kSchemeOrigin) + "/";
    if (url.starts_with("http://") || url.starts_with("https://"))
        return url;
    // Only the bare origin or the origin followed by "/" is kept. Anything else right after the
    // origin, such as a "." or a ":", is refused.
    if (url.starts_with(kSchemeOrigin)) {
        auto rest = url.substr(kSchemeOrigin.size());
        if (rest.empty())
            return std::string(kSchemeOrigin) + "/";
        if (rest.front() == '/')
            return url;
        return Error{"invalid window url: " + url};
    }
    // "//host/x" would be read as another host, and any "name:" prefix as another scheme, so both
    // are refused rather than resolved.
    if (url.starts_with("//") || has_scheme(url))
        return Error{"invalid window url: " + url};
    // "settings" and "/settings" both become kSchemeOrigin + "/settings".
    return std::string(kSchemeOrigin) + (url.front() == '/' ? "" : "/") + url;
}

namespace {

Result<void> read_bool(const json& o, const char* name, bool& out) {
    auto it = o.find(name);
    if (it == o.end() || it->is_null())
        return {};
    if (!it->is_boolean())
        return Error{std::string("window option ") + name + " must be a boolean"};
    out = it->get<bool>();
    return {};
}

Result<void> read_size(const json& o, const char* name, std::optional<int>& out) {
    auto it = o.find(name);
    if (it == o.end() || it->is_null())
        return {};
    if (!it->is_number())
        return Error{std::string("window option ") + name + " must be a number"};
    double v = it->get<double>();
    // The negated form also rejects NaN. Values are truncated toward zero, so 800.9 becomes 800,
    // and the bound keeps the result within int.
    if (!(v >= 1 && v <= 100000))
        return Error{std::string("window option ") + name + " is out of range"};
    out = int(v);
    return {};
}

} // namespace

Result<WindowOptions> parse_window_options(const json& args) {
    if (!args.is_object())
        return Error{"window options must be an object"};
    // When "options" is present, only it is read and top-level keys are ignored; otherwise args
    // itself is the options object.
    const json& o = args.contains("options") ? args["options"] : args;
    if (!o.is_object())
        return Error{"window options must be an object"};
    WindowOptions w;
    auto label = o.find("label");
    if (label == o.end() || !label->is_string())
        return Error{"window options need a label"};
    w.label = label->get<std::string>();
    if (!is_valid_window_label(w.label))
        return Error{"invalid window label: " + w.label};
    if (auto it = o.find("url"); it != o.end() && !it->is_null()) {
        if (!it->is_string())
            return Error{"window option url must be a string"};
        auto url = resolve_window_url(it->get<std::string>());
        if (!url)
            return url.error();
        w.url = *url;
    }
    // A title that is not a string is ignored, and the default stays.
    if (auto it = o.find("title"); it != o.end() && it->is_string())
        w.title = it->get<std::string>();
    std::optional<int> width, height;
    TRY(read_size(o, "width", width));
    TRY(read_size(o, "height", height));
    TRY(read_size(o, "minWidth", w.min_width));
    TRY(read_size(o, "minHeight", w.min_height));
    // Width and height go through optionals so that an absent value falls back to the defaults of
    // 800 and 600.
    w.width = width.value_or(w.width);
    w.height = height.value_or(w.height);
    TRY(read_bool(o, "center", w.center));
    TRY(read_bool(o, "resizable", w.resizable));
    TRY(read_bool(o, "focus", w.focus));
    TRY(read_bool(o, "hiddenTitle", w.hidden_title));
    TRY(read_bool(o, "dragDropEnabled", w.drag_drop));
    // Any string other than "overlay" turns the overlay title bar off; a value that is not a
    // string leaves the default.
    if (auto it = o.find("titleBarStyle"); it != o.end() && it->is_string())
        w.overlay_title_bar = it->get<std::string>() == "overlay";
    return w;
}

} // namespace tessamer::shell
