/*
 * Serves the files of a static client export under one root directory, and names a path's MIME
 * type by its extension. static_files resolves the root once and returns a handler. The handler
 * answers 405 to anything but GET and HEAD. It answers 400 to paths holding "..", a NUL or a
 * backslash, and to paths not starting with '/'. It then tries the exact file, a directory's
 * index.html and the path plus .html, in that order; read_file yields nothing unless the path is a
 * regular file it can open. When no file matches, a path with an extension gets 404.html, and any
 * other path gets the root index.html.
 */
#include "http/static_files.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tsm::http {

namespace fs = std::filesystem;

std::string content_type_for(std::string_view path) {
    static const std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".map", "application/json"},
        {".wasm", "application/wasm"},
    };
    auto dot = path.rfind('.');
    if (dot != std::string_view::npos) {
        std::string_view ext = path.substr(dot);
        for (const auto& [suffix, type] : types) {
            if (ext == suffix)
                return std::string(type);
        }
    }
    return "application/octet-stream";
}

static std::optional<std::string> read_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

Handler static_files(std::string root) {
    fs::path base = fs::weakly_canonical(fs::path(root));
    return [base](const Request& request) -> Response {
        if (request.method != "GET" && request.method != "HEAD")
            return Response::json(405, {{"error", "method not allowed"}});
        std::string path = request.path;
        // Refuse anything that could climb out of the export.
        if (path.find("..") != std::string::npos || path.find('\0') != std::string::npos ||
            path.find('\\') != std::string::npos || path.empty() || path.front() != '/')
            return Response::json(400, {{"error", "invalid path"}});
        fs::path relative = fs::path(path.substr(1));
        // Example: /docs tries root/docs, root/docs/index.html and root/docs.html, and the first
        // regular file wins. A directory named docs is not a regular file, so it falls through to
        // its index.
        std::vector<fs::path> candidates = {base / relative, base / relative / "index.html",
                                            base / (relative.string() + ".html")};
        for (const auto& candidate : candidates) {
            if (auto body = read_file(candidate)) {
                Response response =
                    Response::text(200, content_type_for(candidate.string()), std::move(*body));
                // 31536000 seconds is 365 days.
                if (path.starts_with("/_next/static/"))
                    response.set_header("Cache-Control", "public, max-age=31536000, immutable");
                return response;
            }
        }
        // A missing asset is a 404; a missing page is a route of the client.
        if (relative.has_extension()) {
            auto not_found = read_file(base / "404.html");
            return Response::text(404, "text/html; charset=utf-8",
                                  not_found.value_or("<!doctype html><title>404</title>"));
        }
        if (auto index = read_file(base / "index.html"))
            return Response::text(200, "text/html; charset=utf-8", std::move(*index));
        return Response::json(404, {{"error", "not found"}});
    };
}

} // namespace tsm::http
