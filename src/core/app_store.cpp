// Placeholder until the configuration store lands.
#include "app.h"

namespace tallowick {
Result<std::string> App::GetConfig() { return fail("not built yet"); }
Result<void> App::SaveConfig(const ConfigValue&) { return fail("not built yet"); }
std::string App::UpdateConfig(const FullConfig&) { return "Error: not built yet"; }
std::string App::ResetConfig() { return "Error: not built yet"; }
Result<void> App::BackupConfig() { return {}; }
Result<void> App::backupConfigLocked(BackupKind) { return {}; }
Result<void> App::applyConfigFile(const std::string&) { return {}; }
std::string App::configPath() const { return "config.json"; }
}  // namespace tallowick
