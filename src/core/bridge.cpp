#include "bridge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <utility>

#include "app.h"
#include "config/config.h"

namespace tallowick {
namespace {

using nlohmann::json;

// Dumps a value as pure-ASCII JSON: every non-ASCII character, U+2028 and U+2029 included, becomes
// a \u escape, and invalid UTF-8 (a config file's bytes, say) becomes U+FFFD instead of throwing.
std::string asciiJson(const json& value) { return value.dump(-1, ' ', true, json::error_handler_t::replace); }

std::string countText(std::size_t n) { return std::to_string(n) + (n == 1 ? " argument" : " arguments"); }

Result<void> expectArgCount(std::string_view method, const json& args, std::size_t count) {
    if (args.size() == count) return {};
    return fail(std::string(method) + " takes " + countText(count) + ", got " + std::to_string(args.size()));
}

std::string voidResult() { return "null"; }

std::string autostartJson(const AutostartState& state) {
    return asciiJson(json{{"enabled", state.enabled}, {"path", state.path}});
}

// A time in milliseconds since the epoch, as the page's Date gives it: a whole number of either
// sign, within what a double holds exactly.
Result<std::int64_t> millisecondsArg(std::string_view method, const json& arg) {
    constexpr double kExactLimit = 9007199254740992.0;  // 2^53
    if (arg.is_number()) {
        const double value = arg.get<double>();
        if (std::isfinite(value) && std::fabs(value) <= kExactLimit) return static_cast<std::int64_t>(std::trunc(value));
    }
    return fail(std::string(method) + " takes times as milliseconds since 1970");
}

Result<std::string> runCall(App& app, ShellFacilities& facilities, std::string_view method, const json& args,
                            std::stop_token stop) {
    if (!args.is_array()) return fail("arguments of " + std::string(method) + " must be a list");

    // The operations without arguments.
    struct NoArgs {
        std::string_view name;
        Result<std::string> (*run)(App&);
    };
    static constexpr NoArgs kNoArgs[] = {
        {"StartMonitor", [](App& a) -> Result<std::string> { a.StartMonitor(); return voidResult(); }},
        {"TriggerCheck", [](App& a) -> Result<std::string> { a.TriggerCheck(); return voidResult(); }},
        {"GetConfig",
         [](App& a) -> Result<std::string> {
             auto text = a.GetConfig();
             if (!text) return std::unexpected(text.error());
             return asciiJson(json(std::move(*text)));
         }},
        {"ResetConfig", [](App& a) -> Result<std::string> { return asciiJson(json(configAnswer("success", a.ResetConfig()))); }},
        {"BackupConfig",
         [](App& a) -> Result<std::string> {
             auto done = a.BackupConfig();
             if (!done) return std::unexpected(done.error());
             return voidResult();
         }},
        {"GetAppInfo",
         [](App& a) -> Result<std::string> { return asciiJson(json{{"version", a.GetAppInfo().version}}); }},
        {"GetPaths",
         [](App& a) -> Result<std::string> {
             const AppInfo info = a.GetAppInfo();
             return asciiJson(json{{"config", info.configPath}, {"log", info.logPath}, {"history", info.historyPath}});
         }},
        {"GetDefaultConfig", [](App& a) -> Result<std::string> { return asciiJson(json(a.GetDefaultConfig())); }},
        {"GetAutostart", [](App& a) -> Result<std::string> { return autostartJson(a.GetAutostart()); }},
        {"GetStatusBoard", [](App& a) { return a.GetStatusBoard(); }},
        {"GetHistoryInfo", [](App& a) { return a.GetHistoryInfo(); }},
        {"ClearHistory",
         [](App& a) -> Result<std::string> {
             auto done = a.ClearHistory();
             if (!done) return std::unexpected(done.error());
             return voidResult();
         }},
    };
    for (const auto& op : kNoArgs) {
        if (op.name != method) continue;
        if (auto ok = expectArgCount(method, args, 0); !ok) return std::unexpected(ok.error());
        return op.run(app);
    }

    if (method == "SaveConfig") {
        if (auto ok = expectArgCount(method, args, 1); !ok) return std::unexpected(ok.error());
        const json& arg = args[0];
        // A text is the file's content itself; every other value is the page's record.
        ConfigValue value = arg.is_string() ? ConfigValue(std::in_place_type<std::string>, arg.get<std::string>())
                                            : ConfigValue(std::in_place_type<json>, arg);
        auto saved = app.SaveConfig(value);
        if (!saved) return std::unexpected(saved.error());
        return voidResult();
    }
    if (method == "UpdateConfig") {
        if (auto ok = expectArgCount(method, args, 1); !ok) return std::unexpected(ok.error());
        Decoded decoded = decodeConfigValue(args[0]);
        if (decoded.error) return std::unexpected(*decoded.error);
        return asciiJson(json(configAnswer("Settings saved successfully", app.UpdateConfig(decoded.config))));
    }
    if (method == "GetTargetHistory" || method == "ExportHistoryCsv") {
        if (auto ok = expectArgCount(method, args, 3); !ok) return std::unexpected(ok.error());
        if (!args[0].is_string()) return fail(std::string(method) + " takes a target key as text");
        auto from = millisecondsArg(method, args[1]);
        if (!from) return std::unexpected(from.error());
        auto to = millisecondsArg(method, args[2]);
        if (!to) return std::unexpected(to.error());
        const std::string key = args[0].get<std::string>();
        return method == "GetTargetHistory" ? app.GetTargetHistory(key, *from, *to) : app.ExportHistoryCsv(key, *from, *to);
    }
    if (method == "GetMails") {
        if (auto ok = expectArgCount(method, args, 1); !ok) return std::unexpected(ok.error());
        if (!args[0].is_number()) return fail("GetMails takes the number of mails to list");
        return app.GetMails(static_cast<std::int64_t>(std::clamp(args[0].get<double>(), 0.0, 1e6)));
    }
    if (method == "SendTestMail") {
        if (auto ok = expectArgCount(method, args, 1); !ok) return std::unexpected(ok.error());
        if (!args[0].is_object()) return fail("SendTestMail takes the mail settings as an object");
        // Read by the configuration's own rules, as a save would read them.
        Decoded decoded = decodeConfigValue(json{{"settings", args[0]}});
        if (decoded.error) return std::unexpected(*decoded.error);
        auto sent = app.SendTestMail(decoded.config.settings);
        if (!sent) return std::unexpected(sent.error());
        return voidResult();
    }
    if (method == "SetPaused") {
        if (auto ok = expectArgCount(method, args, 2); !ok) return std::unexpected(ok.error());
        if (!args[0].is_string() || !args[1].is_boolean()) return fail("SetPaused takes a target key and true or false");
        auto done = app.SetPaused(args[0].get<std::string>(), args[1].get<bool>());
        if (!done) return std::unexpected(done.error());
        return voidResult();
    }
    if (method == "SetAutostart") {
        if (auto ok = expectArgCount(method, args, 1); !ok) return std::unexpected(ok.error());
        if (!args[0].is_boolean()) return fail("SetAutostart takes true or false");
        auto state = app.SetAutostart(args[0].get<bool>());
        if (!state) return std::unexpected(state.error());
        return autostartJson(*state);
    }
    if (method == "OpenFolder") {
        if (auto ok = expectArgCount(method, args, 1); !ok) return std::unexpected(ok.error());
        if (!args[0].is_string()) return fail("OpenFolder takes config, log or history");
        auto folder = app.folderOf(args[0].get<std::string>());
        if (!folder) return std::unexpected(folder.error());
        auto opened = facilities.openFolder(*folder, stop);
        if (!opened) return std::unexpected(opened.error());
        return voidResult();
    }
    if (method == "BrowserOpenURL") {
        if (auto ok = expectArgCount(method, args, 1); !ok) return std::unexpected(ok.error());
        if (!args[0].is_string()) return fail("BrowserOpenURL takes an address as text");
        const std::string url = args[0].get<std::string>();
        if (!isBrowsableUrl(url)) return fail("only http and https addresses can be opened: " + url);
        auto opened = facilities.openInBrowser(url, stop);
        if (!opened) return std::unexpected(opened.error());
        return voidResult();
    }
    return fail("no operation named " + asciiJson(json(std::string(method))));
}

bool usableId(const json& id) { return id.is_number() || id.is_string(); }

// The generic reader makes every number a double; a whole-number id goes back written as the
// page wrote it (7, not 7.0).
json normalizedId(const json& id) {
    if (id.is_number_float()) {
        const double value = id.get<double>();
        constexpr double kExactLimit = 9007199254740992.0;  // 2^53
        if (std::trunc(value) == value && std::fabs(value) <= kExactLimit)
            return json(static_cast<std::int64_t>(value));
    }
    return id;
}

void logDropped(std::string_view reason) {
    std::string line = "tallowick: dropped a page message: " + std::string(reason) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

Result<std::string> dispatchCall(App& app, ShellFacilities& facilities, std::string_view method, const json& args,
                                 std::stop_token stop) noexcept {
    try {
        return runCall(app, facilities, method, args, std::move(stop));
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
    return method == "GetAppInfo" || method == "GetPaths" || method == "BrowserOpenURL";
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

PageMessage parsePageMessage(std::string_view text) {
    Result<json> parsed = fail("");
    try {
        parsed = parseGenericJson(text);
    } catch (const std::exception& error) {
        parsed = fail(error.what());
    }
    if (!parsed) return BadMessage{std::nullopt, "not JSON: " + parsed.error().message};
    const json& message = *parsed;
    if (!message.is_object()) return BadMessage{std::nullopt, "not a JSON object"};

    auto kind = message.find("kind");
    if (kind != message.end() && *kind == "ready") return ReadyMessage{};

    std::optional<json> id;
    if (auto found = message.find("id"); found != message.end() && usableId(*found)) id = normalizedId(*found);
    if (kind == message.end() || *kind != "call") return BadMessage{id, "unknown message kind"};
    if (!id) return BadMessage{std::nullopt, "a call without a usable id"};

    auto method = message.find("method");
    if (method == message.end() || !method->is_string()) return BadMessage{id, "a call without an operation name"};
    json args = json::array();
    if (auto found = message.find("args"); found != message.end() && !found->is_null()) {
        if (!found->is_array()) return BadMessage{id, "arguments of " + method->get<std::string>() + " must be a list"};
        args = *found;
    }
    return CallMessage{*id, method->get<std::string>(), std::move(args)};
}

std::optional<std::string> scriptSafeJson(std::string_view text) {
    if (json::accept(text)) {
        // Valid JSON: only U+2028 and U+2029 (E2 80 A8/A9), legal in JSON strings, need escaping
        // for older script engines; everything else already reads the same as JavaScript.
        std::string out;
        out.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (static_cast<unsigned char>(text[i]) == 0xE2 && i + 2 < text.size() &&
                static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
                out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                i += 2;
                continue;
            }
            out += text[i];
        }
        return out;
    }
    // Not strict JSON (invalid UTF-8, say): decode by the lenient rules and encode afresh.
    try {
        auto repaired = parseGenericJson(text);
        if (repaired) return asciiJson(*repaired);
    } catch (...) {
    }
    return std::nullopt;
}

std::string settleScript(const json& id, const Result<std::string>& outcome) {
    std::string value;
    if (outcome) {
        auto safe = scriptSafeJson(*outcome);
        value = safe ? *safe : "null";
    } else {
        value = asciiJson(json(outcome.error().message));
    }
    return "window.__tallowick&&window.__tallowick.settle(" + asciiJson(id) + "," + (outcome ? "true" : "false") +
           "," + value + ");";
}

std::optional<std::string> eventScript(std::string_view name, const std::optional<std::string>& payloadJson) {
    std::string script = "window.__tallowick&&window.__tallowick.emit(" + asciiJson(json(std::string(name)));
    if (payloadJson) {
        auto safe = scriptSafeJson(*payloadJson);
        if (!safe) return std::nullopt;
        script += ",";
        script += *safe;
    }
    script += ");";
    return script;
}

ScriptQueue::ScriptQueue(std::function<void()> scheduleDrain) : scheduleDrain_(std::move(scheduleDrain)) {}

void ScriptQueue::push(std::string script, std::optional<std::uint64_t> document) {
    bool schedule = false;
    {
        std::lock_guard lock(mu_);
        if (closed_) return;
        items_.push_back({std::move(script), document});
        schedule = !std::exchange(drainScheduled_, true);
    }
    if (schedule) scheduleDrain_();
}

std::string ScriptQueue::takeBatch(std::uint64_t currentDocument) {
    std::vector<Item> items;
    {
        std::lock_guard lock(mu_);
        items.swap(items_);
        drainScheduled_ = false;
    }
    std::string batch;
    for (const auto& item : items) {
        if (item.document && *item.document != currentDocument) continue;
        batch += "try{";
        batch += item.script;
        batch += "}catch(e){console.error(e)}\n";
    }
    return batch;
}

void ScriptQueue::dropEvents() {
    std::lock_guard lock(mu_);
    std::erase_if(items_, [](const Item& item) { return !item.document; });
}

void ScriptQueue::close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    items_.clear();
}

Bridge::Bridge(App& app, BridgeTransport& transport, std::size_t maxThreads)
    : app_(app), transport_(transport), maxThreads_(maxThreads == 0 ? 1 : maxThreads) {}

Bridge::~Bridge() { close(); }

void Bridge::receive(std::string_view text, std::uint64_t document) {
    PageMessage message = parsePageMessage(text);
    if (std::holds_alternative<ReadyMessage>(message)) {
        transport_.documentReady();
        return;
    }
    if (auto* bad = std::get_if<BadMessage>(&message)) {
        if (bad->id)
            transport_.deliverScript(settleScript(*bad->id, fail("malformed call: " + bad->reason)), document);
        else
            logDropped(bad->reason);
        return;
    }
    std::lock_guard lock(mu_);
    if (closed_) return;
    auto& call = std::get<CallMessage>(message);
    call.document = document;
    queue_.push_back(std::move(call));
    if (idle_ < queue_.size() && threads_.size() < maxThreads_) {
        ++idle_;
        threads_.emplace_back([this](std::stop_token stop) { workerLoop(stop); });
    }
    wake_.notify_one();
}

void Bridge::open() {
    std::lock_guard lock(mu_);
    open_ = true;
    wake_.notify_all();
}

void Bridge::close() {
    std::vector<std::jthread> threads;
    {
        std::lock_guard lock(mu_);
        closed_ = true;
        queue_.clear();
        threads.swap(threads_);
        for (auto& thread : threads) thread.request_stop();
        wake_.notify_all();
    }
    threads.clear();  // joins
}

void Bridge::workerLoop(std::stop_token stop) {
    for (;;) {
        CallMessage call;
        {
            std::unique_lock lock(mu_);
            auto runnable = queue_.end();
            auto findRunnable = [&] {
                runnable = std::find_if(queue_.begin(), queue_.end(),
                                        [this](const CallMessage& c) { return open_ || runsBeforeStartup(c.method); });
                return runnable != queue_.end();
            };
            if (!wake_.wait(lock, stop, findRunnable)) return;
            call = std::move(*runnable);
            queue_.erase(runnable);
            --idle_;
        }
        auto outcome = dispatchCall(app_, transport_, call.method, call.args, stop);
        transport_.deliverScript(settleScript(call.id, outcome), call.document);
        std::lock_guard lock(mu_);
        ++idle_;
    }
}

}  // namespace tallowick
