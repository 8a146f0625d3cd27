// Placeholder until the folders land.
#include "paths.h"

namespace tallowick {
std::string homeFolder() { return {}; }
std::string pathAppData(std::string_view name) { return std::string(name); }
std::string pathLog(std::string_view name) { return std::string(name); }
}  // namespace tallowick
