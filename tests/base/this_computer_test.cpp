// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/this_computer.h"

#include <gtest/gtest.h>

namespace tallowick {
namespace {

TEST(ThisComputer, OnlyLoopbackAsWrittenCounts) {
    const struct {
        const char* host;
        bool local;
    } cases[] = {
        {"localhost", true},       {"LocalHost", true},      {"localhost.", true},  {"127.0.0.1", true},
        {"127.255.0.9", true},     {"::1", true},            {"[::1]", true},       {"0:0:0:0:0:0:0:1", true},
        {"128.0.0.1", false},      {"10.0.0.1", false},      {"::2", false},        {"127.1", false},
        {"localhost.example", false}, {"mylocalhost", false}, {"", false},          {"127.0.0.1.example", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isThisComputer(c.host), c.local) << c.host;
}

TEST(ThisComputer, TheHostOfAnAddressIsTakenAsWritten) {
    const struct {
        const char* url;
        const char* host;
    } cases[] = {
        {"https://example.org/path", "example.org"},
        {"http://user:pa@ss@127.0.0.2:8080/x", "127.0.0.2"},
        {"http://[::1]:8080/", "::1"},
        {"https://LOCALHOST?q=1", "LOCALHOST"},
        {"http://host#frag", "host"},
        {"example.org/no-scheme", ""},
        {"http://[::1/broken", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(urlHost(c.url), c.host) << c.url;
}

}  // namespace
}  // namespace tallowick
