// Placeholder until the password store lands.
#include "password.h"

namespace tallowick {
Result<std::string> protectPassword(std::string_view value) { return std::string(value); }
std::string revealPassword(std::string_view value) { return std::string(value); }
bool isProtectedPassword(std::string_view) { return false; }
std::string passwordKeyFolder() { return {}; }
}  // namespace tallowick
