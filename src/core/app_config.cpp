// Placeholder until the configuration codec lands.
#include "config.h"

namespace tallowick {
double slowThresholdSeconds(const Settings&) { return 3; }
// A function-local static, so the returned reference stays valid after the call.
const std::string& defaultConfigText() { static const std::string text = "{}"; return text; }
Decoded decodeConfig(std::string_view) { return {}; }
Decoded loadConfig(const std::string&) { return {}; }
// Fails for whatever value it is given, so a caller always takes its error path.
Result<std::string> marshalConfig(const ConfigValue&) { return fail("not built yet"); }
// Indented by two spaces; dump's default handler throws on invalid UTF-8.
std::string encodeJsonValue(const nlohmann::json& value) { return value.dump(2); }
std::string encodeFullConfig(const FullConfig&) { return "{}"; }
std::string encodeSettings(const Settings&) { return "{}"; }
Result<nlohmann::json> parseGenericJson(std::string_view text) { return nlohmann::json::parse(text); }
Decoded decodeConfigValue(const nlohmann::json&) { return {}; }
}  // namespace tallowick
