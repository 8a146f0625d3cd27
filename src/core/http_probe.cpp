// Placeholder until the HTTP probe lands.
#include "http_probe.h"

namespace tallowick {
// get() sends no request: it returns a ProbeResult whose error carries the url. The constructor
// and setExtraCaFile ignore their arguments.
struct HttpProbe::Impl {};
HttpProbe::HttpProbe(std::chrono::nanoseconds) : impl_(std::make_unique<Impl>()) {}
HttpProbe::~HttpProbe() = default;
ProbeResult HttpProbe::get(const std::string& url, std::string_view) {
    ProbeResult result;
    result.error = "not built yet: " + url;
    return result;
}
void HttpProbe::setExtraCaFile(std::string) {}
}  // namespace tallowick
