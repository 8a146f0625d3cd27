// SPDX-License-Identifier: GPL-3.0-or-later
// Passwords inside addresses, in bare addresses and in free text, are hidden; nothing else moves.

#include "base/redact.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallowick {
namespace {

TEST(RedactUrlCredentials, HidesEveryPasswordAndKeepsEverythingElse) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const std::vector<Case> cases = {
        // Nothing to hide.
        {"", ""},
        {"connection refused", "connection refused"},
        {"http://example.com/path?q=1#top", "http://example.com/path?q=1#top"},
        {"http://user@example.com/", "http://user@example.com/"},
        {"http://user:@example.com/", "http://user:@example.com/"},
        {"http://example.com:8080/@name", "http://example.com:8080/@name"},
        {"http://example.com/?who=a:b@c", "http://example.com/?who=a:b@c"},
        {"http://[::1]:8080/x@y", "http://[::1]:8080/x@y"},
        {"mailto:user:secret@example.com", "mailto:user:secret@example.com"},
        // Bare addresses.
        {"http://user:secret@example.com/", "http://user:***@example.com/"},
        {"https://user:secret@example.com:8443/a?b=c#d", "https://user:***@example.com:8443/a?b=c#d"},
        {"http://user:secret@127.0.0.1:3128", "http://user:***@127.0.0.1:3128"},
        {"socks5h://u:p@[::1]:1080", "socks5h://u:***@[::1]:1080"},
        {"HTTP://User:Secret@Example.com/", "HTTP://User:***@Example.com/"},
        {"http://user:p%40ss@example.com/", "http://user:***@example.com/"},
        {"http://:secret@example.com/", "http://:***@example.com/"},
        {"http://user:***@example.com/", "http://user:***@example.com/"},
        // Passwords holding characters that should have been escaped.
        {"http://user:p@ss@example.com/", "http://user:***@example.com/"},
        {"http://user:pass:word@example.com/", "http://user:***@example.com/"},
        {"http://user:se/cret@example.com/x", "http://user:***@example.com/x"},
        {"http://user:se?cret@example.com/", "http://user:***@example.com/"},
        {"http://user:se#cret@example.com/", "http://user:***@example.com/"},
        {"http://user:a://b@example.com/", "http://user:***@example.com/"},
        // Free text around and between addresses.
        {"cannot connect to proxy http://u:p1@a.test:1 (connection refused)",
         "cannot connect to proxy http://u:***@a.test:1 (connection refused)"},
        {"Unsupported proxy syntax in 'http://u:secret@a.test:99999'",
         "Unsupported proxy syntax in 'http://u:***@a.test:99999'"},
        {"from http://u:one@a.test/ to https://v:two@b.test/\nthen ftp://w:three@c.test",
         "from http://u:***@a.test/ to https://v:***@b.test/\nthen ftp://w:***@c.test"},
        {"http://a.test/?next=https://u:secret@b.test/", "http://a.test/?next=https://u:***@b.test/"},
        {"http://user:secret@example.com/ and http://example.com:8080/@x", "http://user:***@example.com/ and http://example.com:8080/@x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(redactUrlCredentials(c.text), c.shown) << "text: " << c.text;
    }
}

}  // namespace
}  // namespace tallowick
