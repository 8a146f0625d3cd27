// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The page's files, compiled into the executable as a GResource bundle, served to the web view
// from the app's own URI scheme.

#include <string_view>

#include <webkit/webkit.h>

namespace tallowick::shell {

inline constexpr std::string_view kPageScheme = "tallowick";
inline constexpr std::string_view kPageHost = "app";
inline constexpr std::string_view kPageUri = "tallowick://app/index.html";

// Registers the scheme on `context` as secure and CORS-enabled and serves the bundle from it.
void registerPageScheme(WebKitWebContext* context);

// True when `uri` is an address of the page itself (scheme and host of the app).
bool isPageUri(const char* uri);

// The MIME type a file of the page is served with, chosen by its name.
std::string_view mimeTypeFor(std::string_view path);

}  // namespace tallowick::shell
