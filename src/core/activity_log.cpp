// Placeholder until the activity log lands.
#include "activity_log.h"

namespace tallowick {
Result<std::size_t> DailyRotateWriter::write(std::string_view bytes) { return bytes.size(); }
void ActivityLogger::print(std::string_view) {}
std::string ActivityLogger::formatLine(std::string_view message) { return std::string(message); }
}  // namespace tallowick
