// SPDX-License-Identifier: GPL-3.0-or-later
#include "page_scheme.h"

#include <array>
#include <optional>
#include <string>
#include <utility>

#include <gio/gio.h>

#include "glib_util.h"

namespace tallowick::shell {
namespace {

// Where the build puts the files of frontend/dist inside the bundle.
constexpr std::string_view kResourceRoot = "/app/tallowick/page";

// Scripts and styles only from the page itself; no plug-ins, no forms, no base rewriting. Inline
// styles stay allowed: the page sets style attributes from script.
constexpr char kContentSecurityPolicy[] =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "font-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-src 'none'";

// Copies of the parts, because the strings GLib hands out belong to the GUri and go when it does.
// A part the address lacks stays empty.
struct UriParts {
    std::string scheme, host, path;
};

// Null and unparsable addresses both give nullopt, so callers need one test. Without the encoded
// flags GLib decodes percent escapes: "/a%20b.js" comes back as "/a b.js", and that is the form
// servePageFile checks and looks up. A query or fragment is left out of the path.
std::optional<UriParts> splitUri(const char* uri) {
    if (!uri) return std::nullopt;
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (!parsed) return std::nullopt;
    UriParts parts;
    if (const char* s = g_uri_get_scheme(parsed)) parts.scheme = s;
    if (const char* h = g_uri_get_host(parsed)) parts.host = h;
    if (const char* p = g_uri_get_path(parsed)) parts.path = p;
    g_uri_unref(parsed);
    return parts;
}

// Ends the request, so the caller must return straight after. WebKit does not take over the error,
// hence the free here.
void finishNotFound(WebKitURISchemeRequest* request, const std::string& what) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page file: %s", what.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// Each way out finishes the request exactly once, with an error or with the response; a new early
// return must do so too, or the load stays pending.
void servePageFile(WebKitURISchemeRequest* request, gpointer) {
    auto parts = splitUri(webkit_uri_scheme_request_get_uri(request));
    if (!parts || parts->host != kPageHost) {
        finishNotFound(request, webkit_uri_scheme_request_get_uri(request));
        return;
    }
    std::string path = parts->path.empty() || parts->path == "/" ? "/index.html" : parts->path;
    // Resource names are looked up exactly, so ".." cannot climb out of the bundle; refuse it
    // anyway rather than rely on that.
    if (path.front() != '/' || path.find("/../") != std::string::npos || path.ends_with("/..")) {
        finishNotFound(request, path);
        return;
    }
    // The root has no trailing slash and the path was checked to begin with one, so "/index.html"
    // becomes "/app/tallowick/page/index.html".
    const std::string resource = std::string(kResourceRoot) + path;
    GBytes* bytes = g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!bytes) {
        finishNotFound(request, path);
        return;
    }
    // The stream takes its own reference to the bytes, so dropping ours below leaves the data
    // alive while WebKit reads it.
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
    auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes))));
    g_bytes_unref(bytes);
    // An owned copy, since a string_view does not promise the terminating null that the C calls
    // need.
    const std::string mime(mimeTypeFor(path));
    webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    // With headers of its own, the response takes its type from them: it goes in both places.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_set_content_type(headers, mime.c_str(), nullptr);
    // Holds the engine to the declared type: a script whose suffix is missing from mimeTypeFor
    // goes out as application/octet-stream and is refused.
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // Compared as a whole string, so adding a charset to the ".html" entry of the table would
    // silently drop the policy.
    if (mime == "text/html") soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

// The views returned point at string literals and stay valid after the call. Matching is
// case-sensitive: "/logo.PNG" gets the fallback type.
std::string_view mimeTypeFor(std::string_view path) {
    // Keep the size equal to the number of entries: a spare slot would hold an empty suffix, which
    // matches any non-empty path and yields an empty type instead of the fallback.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".txt", "text/plain"},
    }};
    // No suffix here ends with another, so the order of the entries does not matter.
    for (const auto& [suffix, type] : kTypes)
        if (path.size() > suffix.size() && path.ends_with(suffix)) return type;
    return "application/octet-stream";
}

// Null or unparsable text is simply not the page. The path is not looked at, so an address of a
// file that does not exist still counts.
bool isPageUri(const char* uri) {
    auto parts = splitUri(uri);
    return parts && parts->scheme == kPageScheme && parts->host == kPageHost;
}

// Must run before the page's address is loaded in this context, or WebKit has no handler for it.
void registerPageScheme(WebKitWebContext* context) {
    const std::string scheme(kPageScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), servePageFile, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace tallowick::shell
