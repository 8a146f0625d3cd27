#pragma once

// A fresh temporary home for one test: HOME, XDG_CONFIG_HOME and XDG_DATA_HOME point inside it,
// and the previous values come back when it goes away.

#include <filesystem>
#include <optional>
#include <string>

namespace tallowick::testing {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path dataFolder() const { return root_ / ".config" / "Tallowick"; }
    std::filesystem::path configFile() const { return dataFolder() / "config.json"; }
    std::filesystem::path logFolder() const { return root_ / "Library" / "Logs" / "Tallowick"; }
    std::filesystem::path logFile() const { return logFolder() / "activity.log"; }

private:
    std::filesystem::path root_;
    std::optional<std::string> savedHome_, savedConfig_, savedData_;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& text);

}  // namespace tallowick::testing
