// Placeholder until alerting lands.
#include "app.h"

namespace tallowick {
void App::handleAlerts(const std::string&, const std::string&, const std::string&, const std::string&,
                       std::chrono::nanoseconds, const std::string&, const Settings&) {}
void App::sendEmail(const std::string&, const std::string&, const Settings&, std::stop_token) {}
}  // namespace tallowick
