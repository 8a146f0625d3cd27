// SPDX-License-Identifier: GPL-3.0-or-later
#include "bridge_operations.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>

#include "app.h"
#include "bridge_wire.h"
#include "config/config.h"

namespace tallowick {
namespace {

using nlohmann::json;

// What a running operation may use besides its arguments.
struct CallContext {
    App& app;
    ShellFacilities& facilities;
    std::stop_token stop;
};

// The kinds of argument an operation declares. Each reads one JSON value into its `Value`, or
// fails with the text the page shows, mostly "<operation> takes <what>".
namespace arg {

std::unexpected<Error> takes(std::string_view method, std::string_view what) {
    return fail(std::string(method) + " takes " + std::string(what));
}

struct Text {
    using Value = std::string;
    std::string_view what;
    Result<Value> read(std::string_view method, const json& value) const {
        if (!value.is_string()) return takes(method, what);
        return value.get<std::string>();
    }
};

struct Flag {
    using Value = bool;
    std::string_view what;
    Result<Value> read(std::string_view method, const json& value) const {
        if (!value.is_boolean()) return takes(method, what);
        return value.get<bool>();
    }
};

struct Number {
    using Value = double;
    std::string_view what;
    Result<Value> read(std::string_view method, const json& value) const {
        if (!value.is_number()) return takes(method, what);
        return value.get<double>();
    }
};

struct Object {
    using Value = json;
    std::string_view what;
    Result<Value> read(std::string_view method, const json& value) const {
        if (!value.is_object()) return takes(method, what);
        return value;
    }
};

// A time in milliseconds since the epoch, as the page's Date gives it: a whole number of either
// sign, within what a double holds exactly.
struct Milliseconds {
    using Value = std::int64_t;
    Result<Value> read(std::string_view method, const json& value) const {
        constexpr double kExactLimit = 9007199254740992.0;  // 2^53
        if (value.is_number()) {
            const double ms = value.get<double>();
            if (std::isfinite(ms) && std::fabs(ms) <= kExactLimit) return static_cast<std::int64_t>(std::trunc(ms));
        }
        return takes(method, "times as milliseconds since 1970");
    }
};

// A configuration record, read by the configuration's own rules (keys in any letter case, values
// of the wrong kind refused); the page gets the decoder's own failure.
struct Config {
    using Value = FullConfig;
    Result<Value> read(std::string_view, const json& value) const {
        Decoded decoded = decodeConfigValue(value);
        if (decoded.error) return std::unexpected(*decoded.error);
        return std::move(decoded.config);
    }
};

// config.json's content as the page sends it: a text is the file's content itself; every other
// value is the page's record.
struct ConfigContent {
    using Value = ConfigValue;
    Result<Value> read(std::string_view, const json& value) const {
        if (value.is_string()) return ConfigValue(std::in_place_type<std::string>, value.get<std::string>());
        return ConfigValue(std::in_place_type<json>, value);
    }
};

}  // namespace arg

template <typename... Kinds>
std::tuple<Kinds...> params(Kinds... kinds) {
    return {kinds...};
}

std::string countText(std::size_t n) { return std::to_string(n) + (n == 1 ? " argument" : " arguments"); }

// Reads the arguments in order and runs the operation with them. The first argument that does
// not read fails the call, so the page hears about that one and nothing has run.
template <typename... Kinds, typename Run, std::size_t... I>
Result<std::string> readAndRun(std::string_view method, const std::tuple<Kinds...>& kinds, const Run& run,
                               CallContext& context, const json& args, std::index_sequence<I...>) {
    std::tuple<std::optional<typename Kinds::Value>...> values;
    std::optional<Error> failure;
    [[maybe_unused]] auto readOne = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
        auto value = std::get<N>(kinds).read(method, args[N]);
        if (!value) {
            failure = std::move(value.error());
            return false;
        }
        std::get<N>(values).emplace(std::move(*value));
        return true;
    };
    if (!(readOne(std::integral_constant<std::size_t, I>{}) && ...)) return std::unexpected(std::move(*failure));
    return run(context, std::move(*std::get<I>(values))...);
}

// The operations the page can call, by exact name. Each is registered once with the kinds of its
// arguments; counting and reading them is done here, so a handler only ever sees values of the
// kinds it declared and every operation words the same mistake the same way.
class OperationRegistry {
public:
    struct Operation {
        std::size_t arity = 0;
        bool beforeStartup = false;
        std::function<Result<std::string>(CallContext&, const json& args)> run;
    };

    template <typename... Kinds, typename Run>
    void add(std::string_view name, std::tuple<Kinds...> kinds, Run run) {
        insert(name, false, std::move(kinds), std::move(run));
    }
    template <typename Run>
    void add(std::string_view name, Run run) {
        insert(name, false, params(), std::move(run));
    }
    // For the operations that read nothing App loads at start-up (see runsBeforeStartup).
    template <typename... Kinds, typename Run>
    void addBeforeStartup(std::string_view name, std::tuple<Kinds...> kinds, Run run) {
        insert(name, true, std::move(kinds), std::move(run));
    }

    const Operation* find(std::string_view name) const {
        auto found = operations_.find(name);
        return found == operations_.end() ? nullptr : &found->second;
    }

    Result<std::string> call(CallContext& context, std::string_view method, const json& args) const {
        if (!args.is_array()) return fail("arguments of " + std::string(method) + " must be a list");
        const Operation* operation = find(method);
        if (!operation) return fail("no operation named " + asciiJson(json(std::string(method))));
        if (args.size() != operation->arity)
            return fail(std::string(method) + " takes " + countText(operation->arity) + ", got " +
                        std::to_string(args.size()));
        return operation->run(context, args);
    }

private:
    template <typename... Kinds, typename Run>
    void insert(std::string_view name, bool beforeStartup, std::tuple<Kinds...> kinds, Run run) {
        static_assert(std::is_invocable_r_v<Result<std::string>, const Run&, CallContext&, typename Kinds::Value...>,
                      "a handler takes the call's context and one value per declared argument");
        Operation operation{
            .arity = sizeof...(Kinds),
            .beforeStartup = beforeStartup,
            .run = [method = std::string(name), kinds = std::move(kinds), run = std::move(run)](
                       CallContext& context, const json& args) {
                return readAndRun(method, kinds, run, context, args, std::index_sequence_for<Kinds...>{});
            },
        };
        if (!operations_.emplace(std::string(name), std::move(operation)).second)
            throw std::logic_error("operation " + std::string(name) + " registered twice");
    }

    std::map<std::string, Operation, std::less<>> operations_;
};

// What an operation without a result answers.
Result<std::string> completed() { return "null"; }
Result<std::string> completed(const Result<void>& done) {
    if (!done) return std::unexpected(done.error());
    return completed();
}

std::string autostartJson(const AutostartState& state) {
    return asciiJson(json{{"enabled", state.enabled}, {"path", state.path}});
}

OperationRegistry boundOperations() {
    OperationRegistry ops;
    ops.add("StartMonitor", [](CallContext& c) {
        c.app.StartMonitor();
        return completed();
    });
    ops.add("TriggerCheck", [](CallContext& c) {
        c.app.TriggerCheck();
        return completed();
    });

    ops.add("GetConfig", [](CallContext& c) -> Result<std::string> {
        auto text = c.app.GetConfig();
        if (!text) return std::unexpected(text.error());
        return asciiJson(json(std::move(*text)));
    });
    ops.add("SaveConfig", params(arg::ConfigContent{}),
            [](CallContext& c, const ConfigValue& value) { return completed(c.app.SaveConfig(value)); });
    // A save that fails still completes: the page shows the words, "Error: " and all.
    ops.add("UpdateConfig", params(arg::Config{}), [](CallContext& c, const FullConfig& config) -> Result<std::string> {
        return asciiJson(json(configAnswer("Settings saved successfully", c.app.UpdateConfig(config))));
    });
    ops.add("ResetConfig", [](CallContext& c) -> Result<std::string> {
        return asciiJson(json(configAnswer("success", c.app.ResetConfig())));
    });
    ops.add("BackupConfig", [](CallContext& c) { return completed(c.app.BackupConfig()); });
    ops.add("GetConfigTrouble", [](CallContext& c) -> Result<std::string> { return asciiJson(json::parse(c.app.GetConfigTrouble())); });
    constexpr std::string_view kBackupTakes = "the name of the backup offered";
    ops.add("MonitorWithBackup", params(arg::Text{kBackupTakes}),
            [](CallContext& c, const std::string& name) { return completed(c.app.MonitorWithBackup(name)); });
    ops.add("RestoreConfigBackup", params(arg::Text{kBackupTakes}), [](CallContext& c, const std::string& name) -> Result<std::string> {
        return asciiJson(json(configAnswer("Backup restored", c.app.RestoreConfigBackup(name))));
    });
    ops.add("GetDefaultConfig",
            [](CallContext& c) -> Result<std::string> { return asciiJson(json(c.app.GetDefaultConfig())); });

    ops.addBeforeStartup("GetAppInfo", params(), [](CallContext& c) -> Result<std::string> {
        return asciiJson(json{{"version", c.app.GetAppInfo().version}});
    });
    ops.addBeforeStartup("GetPaths", params(), [](CallContext& c) -> Result<std::string> {
        const AppInfo info = c.app.GetAppInfo();
        return asciiJson(json{{"config", info.configPath}, {"log", info.logPath}, {"history", info.historyPath}});
    });

    // Kept apart from the configuration and read before start-up, so the page opens on its last
    // view at once.
    ops.addBeforeStartup("GetLastView", params(),
                         [](CallContext& c) -> Result<std::string> { return asciiJson(json(c.app.GetLastView())); });
    ops.addBeforeStartup("RememberView", params(arg::Text{"log or board"}),
                         [](CallContext& c, const std::string& view) { return completed(c.app.RememberView(view)); });
    ops.add("Quit", [](CallContext& c) { return completed(c.facilities.quitProgram()); });

    ops.add("GetStatusBoard", [](CallContext& c) { return c.app.GetStatusBoard(); });
    ops.add("GetHistoryInfo", [](CallContext& c) { return c.app.GetHistoryInfo(); });
    ops.add("ClearHistory", [](CallContext& c) { return completed(c.app.ClearHistory()); });
    const auto period = params(arg::Text{"a target key as text"}, arg::Milliseconds{}, arg::Milliseconds{});
    ops.add("GetTargetHistory", period, [](CallContext& c, const std::string& key, std::int64_t from, std::int64_t to) {
        return c.app.GetTargetHistory(key, from, to);
    });
    ops.add("ExportHistoryCsv", period, [](CallContext& c, const std::string& key, std::int64_t from, std::int64_t to) {
        return c.app.ExportHistoryCsv(key, from, to);
    });
    // Clamped before the cast, which is undefined for a number no int64 holds.
    ops.add("GetMails", params(arg::Number{"the number of mails to list"}), [](CallContext& c, double count) {
        return c.app.GetMails(static_cast<std::int64_t>(std::clamp(count, 0.0, 1e6)));
    });
    ops.add("GetOutbox", params(arg::Number{"the number of alerts to list"}), [](CallContext& c, double count) {
        return c.app.GetOutbox(static_cast<std::int64_t>(std::clamp(count, 0.0, 1e6)));
    });
    // An id is a whole number; anything else names no alert.
    auto alertId = [](double id) { return id >= 1 && id <= 9e15 && id == std::floor(id) ? static_cast<std::int64_t>(id) : 0; };
    ops.add("RetryOutbox", params(arg::Number{"the id of a waiting alert"}),
            [alertId](CallContext& c, double id) { return completed(c.app.RetryOutbox(alertId(id))); });
    ops.add("DiscardOutbox", params(arg::Number{"the id of a waiting alert"}),
            [alertId](CallContext& c, double id) { return completed(c.app.DiscardOutbox(alertId(id))); });
    ops.add("SendTestMail", params(arg::Object{"the mail settings as an object"}),
            [](CallContext& c, const json& settings) -> Result<std::string> {
                // Read by the configuration's own rules, as a save would read them.
                Decoded decoded = decodeConfigValue(json{{"settings", settings}});
                if (decoded.error) return std::unexpected(*decoded.error);
                return completed(c.app.SendTestMail(decoded.config.settings));
            });

    ops.add("TestChannel", params(arg::Text{"the name of a saved channel"}),
            [](CallContext& c, const std::string& name) { return c.app.TestChannel(name); });

    constexpr std::string_view kPauseTakes = "a target key and true or false";
    ops.add("SetPaused", params(arg::Text{kPauseTakes}, arg::Flag{kPauseTakes}),
            [](CallContext& c, const std::string& key, bool paused) { return completed(c.app.SetPaused(key, paused)); });
    constexpr std::string_view kMuteTakes = "a target key and the end of the mute as text";
    ops.add("SetMuted", params(arg::Text{kMuteTakes}, arg::Text{kMuteTakes}),
            [](CallContext& c, const std::string& key, const std::string& until) {
                return completed(c.app.SetMuted(key, until));
            });

    ops.add("GetAutostart", [](CallContext& c) -> Result<std::string> { return autostartJson(c.app.GetAutostart()); });
    ops.add("SetAutostart", params(arg::Flag{"true or false"}), [](CallContext& c, bool on) -> Result<std::string> {
        auto state = c.app.SetAutostart(on);
        if (!state) return std::unexpected(state.error());
        return autostartJson(*state);
    });

    // The page names a kind of file, never a path: App says which folder that is.
    ops.add("OpenFolder", params(arg::Text{"config, log or history"}),
            [](CallContext& c, const std::string& kind) -> Result<std::string> {
                auto folder = c.app.folderOf(kind);
                if (!folder) return std::unexpected(folder.error());
                return completed(c.facilities.openFolder(*folder, c.stop));
            });
    ops.addBeforeStartup("BrowserOpenURL", params(arg::Text{"an address as text"}),
                         [](CallContext& c, const std::string& url) -> Result<std::string> {
                             if (!isBrowsableUrl(url)) return fail("only http and https addresses can be opened: " + url);
                             return completed(c.facilities.openInBrowser(url, c.stop));
                         });
    return ops;
}

const OperationRegistry& operations() {
    static const OperationRegistry registry = boundOperations();
    return registry;
}

}  // namespace

Result<std::string> dispatchCall(App& app, ShellFacilities& facilities, std::string_view method, const json& args,
                                 std::stop_token stop) noexcept {
    try {
        CallContext context{app, facilities, std::move(stop)};
        return operations().call(context, method, args);
    } catch (const std::exception& error) {
        try {
            return fail(std::string(method) + " failed: " + error.what());
        } catch (...) {
        }
    } catch (...) {
    }
    return std::unexpected(Error());
}

bool runsBeforeStartup(std::string_view method) {
    const auto* operation = operations().find(method);
    return operation && operation->beforeStartup;
}

bool isBrowsableUrl(std::string_view url) {
    auto startsWithNoCase = [&](std::string_view prefix) {
        if (url.size() <= prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            char c = url[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != prefix[i]) return false;
        }
        return true;
    };
    if (!startsWithNoCase("http://") && !startsWithNoCase("https://")) return false;
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return false;
    return true;
}

}  // namespace tallowick
