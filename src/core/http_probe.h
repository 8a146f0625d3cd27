#pragma once

// One timed HTTP GET over a long-lived libcurl handle, searching the body for an expected text
// while it streams in, so memory stays small whatever the body's size.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tallowick {

struct ProbeResult {
    bool responded = false;                 // final response headers arrived
    std::chrono::nanoseconds elapsed{0};    // request build → final headers (or failure)
    std::uint64_t bodyBytes = 0;            // decoded body bytes received
    bool expectedFound = false;             // expected text occurs in the body
    std::string error;                      // when !responded: names the address and the cause
};

class HttpProbe {
public:
    explicit HttpProbe(std::chrono::nanoseconds timeLimit = std::chrono::seconds(10));
    ~HttpProbe();
    HttpProbe(const HttpProbe&) = delete;
    HttpProbe& operator=(const HttpProbe&) = delete;

    // Not reentrant-parallel: calls are serialised internally.
    ProbeResult get(const std::string& url, std::string_view expectedText);

    // Trust anchors added for tests (PEM file); empty means the system roots only.
    void setExtraCaFile(std::string path);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tallowick
