// SPDX-License-Identifier: GPL-3.0-or-later
// App's side of the check history: the present status of every target (summary line, window
// title, live board rows), and the bound operations that read the history store.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "app.h"
#include "alerts/mail_message.h"
#include "base/files.h"
#include "base/paths.h"
#include "base/redact.h"
#include "base/unix_time.h"
#include "config/alert_options.h"

namespace tallowick {
namespace {

using nlohmann::json;

// Ranges the page may ask for: a little more than the store keeps.
constexpr std::int64_t kLongestPeriodMs = 400LL * 24 * 3600 * 1000;

// Wall-clock time, not steady time: the value goes into stored mail records and to the page, where
// it has to keep its meaning after a restart.
std::int64_t nowMillis() { return unixMillis(std::chrono::system_clock::now()); }

// Labels, server messages and error texts may hold bytes that are not UTF-8; they are replaced,
// where dump's default would throw and lose the whole answer.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Lets the page tell "not known" from zero: an empty optional becomes null, while a mean of 0
// seconds stays 0.
template <typename T>
json orNull(const std::optional<T>& value) {
    return value ? json(*value) : json(nullptr);
}

// One shape for three readers: the historyState event, the board's history member, and
// GetHistoryInfo, which adds the path and size to it. A member renamed here changes in all of
// them.
json stateJson(const history::StoreState& state) {
    // Anything that is neither Ok nor Paused reads as unavailable, so a kind added to the store
    // would show as that until it is named here.
    const char* kind = state.kind == history::StoreState::Kind::Ok       ? "ok"
                       : state.kind == history::StoreState::Kind::Paused ? "paused"
                                                                        : "unavailable";
    return json{{"state", kind}, {"text", state.text}, {"dropped", state.dropped}};
}

json uptimeJson(const history::Uptime& uptime) {
    return json{{"ratio", orNull(uptime.ratio)}, {"checks", uptime.checks}};
}

// The key the page holds back into the identity it names.
// The page names a target by its key, which carries no password; the configured target with that
// key gives the full identity the history is asked about.
Result<history::TargetId> targetFromKey(const FullConfig& config, const std::string& key) {
    // The pointer leads into config, so the caller must keep that configuration alive meanwhile.
    // In *configInForce() the temporary shared pointer does so until the end of the full
    // expression.
    const Target* target = configuredTarget(config, key);
    if (!target) return fail("no configured target has the key " + key);
    return history::TargetId{target->labelServer, target->labelName, target->url};
}

Result<void> checkPeriod(std::int64_t fromMs, std::int64_t toMs) {
    // Equal bounds are refused too, so an empty period does not reach the store.
    if (toMs <= fromMs) return fail("the period ends before it starts");
    // The limit itself is allowed: 400 days is 34,560,000,000 ms, and a period of exactly that
    // length passes.
    if (toMs - fromMs > kLongestPeriodMs) return fail("the period is longer than the history kept");
    return {};
}

// A file name from a label: letters, digits, dot, dash and underscore kept, every other run of
// bytes one dash, so no label can climb out of the folder or hide the extension.
std::string fileNamePart(std::string_view label) {
    // For example, "..Web  Shop (EU)" gives "Web-Shop-EU": the leading dots are dropped because
    // nothing is kept yet, the two spaces make one dash, the space and bracket another, and the
    // dash left by the closing bracket is trimmed at the end.
    std::string out;
    for (const char c : label) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '-' || (c == '.' && !out.empty());
        if (kept) out += c;
        else if (!out.empty() && out.back() != '-') out += '-';
        // Each pass adds at most one byte, so the name stops at 40 exactly; the trim that follows
        // can only shorten it.
        if (out.size() >= 40) break;
    }
    while (!out.empty() && (out.back() == '-' || out.back() == '.')) out.pop_back();
    // A label with no byte to keep, such as one written wholly outside ASCII, still needs a name.
    return out.empty() ? "target" : out;
}

std::string localStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's own struct; localtime would share one buffer between threads.
    localtime_r(&now, &local);
    char text[32];
    // Second resolution, in local time, so two calls can give the same text, within one second or
    // when the clocks go back. ExportHistoryCsv therefore adds a counter when the name is taken.
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// The configuration in force with `change` made to every target with this key, or a failure
// when none has it.
Result<FullConfig> withTargetsChanged(const FullConfig& inForce, const std::string& key,
                                      const std::function<void(Target&)>& change) {
    // Works on a copy: the record in force is shared and const, so a change counts only once the
    // caller hands the copy to UpdateConfig.
    FullConfig config = inForce;
    bool found = false;
    if (config.targets)
        for (Target& target : *config.targets)
            if (targetKey(target.labelServer, target.labelName, target.url) == key) {
                // The key is made from the labels and the URL. A change that leaves those alone,
                // as pausing and muting do, keeps the target findable under the same key.
                change(target);
                found = true;
            }
    if (!found) return fail("no configured target has the key " + key);
    return config;
}

}  // namespace

std::string App::historyFilePath() const {
    // A path given in the options wins over the state folder. With neither, the result is empty,
    // which openHistory takes as no history and folderOf as a failure.
    if (!options_.historyPath.empty()) return options_.historyPath;
    const std::string folder = pathState(kProgramFolder);
    if (folder.empty()) return {};
    return (std::filesystem::path(folder) / "history.sqlite3").string();
}

void App::openHistory() {
    // Each early return leaves history_ null, and that is how the rest of the program sees that
    // history is off: the operations here test the pointer before they use the store.
    if (!options_.history) return;
    const std::string path = historyFilePath();
    if (path.empty()) return;
    // Only the program's own state folder is prepared as private; with a path from the options,
    // the folder is left as it is.
    if (options_.historyPath.empty() && !preparePrivateFolder(std::filesystem::path(path).parent_path().string())) return;
    history::HistoryOptions options;
    options.path = path;
    // The callback must be in the options before the store is built from them. It captures this,
    // so the store must not outlive the App that owns it.
    options.onStateChange = [this](const history::StoreState& state) { emit("historyState", dump(stateJson(state))); };
    history_ = std::make_unique<history::HistoryStore>(std::move(options));
}

void App::announceHistoryTrouble() {
    if (!history_) return;
    const history::StoreState state = history_->state();
    // Ok alone does not mean quiet: dropped records or a remaining text are reported as well. A
    // store with none of these sends no event.
    if (state.kind != history::StoreState::Kind::Ok || state.dropped > 0 || !state.text.empty()) emit("historyState", dump(stateJson(state)));
}

void App::announceSummary(bool force) {
    // Under the lock, so two announcements from different threads reach the page and the title in
    // the order they were made, the later one with the later counts.
    std::lock_guard lock(summaryMu_);
    // Read after the lock is taken; counts read before it could be older than those another thread
    // has just announced.
    const StatusSummary summary = present_.summary();
    bool unreadable;
    {
        // mu is taken while summaryMu_ is held, so a caller must have released mu before
        // announcing, as MonitorWithBackup does; the opposite order could deadlock.
        std::lock_guard lock(mu);
        // A mismatch also sets configError_, but it leaves a record in force, so the title is
        // marked only when no mismatch place is known.
        unreadable = configError_ && configMismatchAt_.empty();
    }
    std::string title = windowTitle(summary);
    // A file that did not load says so even where only the title shows.
    if (unreadable) title = title == "Tallowick" ? "Tallowick \u2014 config error" : title + " \u2014 config error";
    const std::string text =
        dump(json{{"down", summary.down}, {"slow", summary.slow}, {"up", summary.up}, {"paused", summary.paused},
                  {"title", title}, {"offline", offlineShown()}});
    // The title and the offline flag are part of the text, so a change in either gets through even
    // when all the counts are the same. force sends it again regardless.
    if (!force && text == announcedSummary_) return;
    // Compared apart from the text: if a count changes but the title does not, the page and the
    // shell's summary are updated and setTitle is not called.
    const bool titleChanged = force || title != announcedTitle_;
    announcedSummary_ = text;
    announcedTitle_ = title;
    emit("summary", text);
    if (titleChanged) shell_.setTitle(title);
    shell_.showSummary(summary, title);
}

Result<std::string> App::GetStatusBoard() {
    // Held for the whole call, so a configuration put in force meanwhile cannot change the targets
    // between the loops. ids, keys, presents and views all follow the order of this one list and
    // are matched by index.
    std::shared_ptr<const FullConfig> config = configInForce();
    std::vector<history::TargetId> ids;
    std::vector<std::string> keys;
    if (config->targets)
        for (const Target& target : *config->targets) {
            ids.push_back({target.labelServer, target.labelName, target.url});
            keys.push_back(targetKey(target.labelServer, target.labelName, target.url));
        }

    // One moment for the whole answer: the stored summaries, the silences and the "now" sent to
    // the page all use it.
    const std::int64_t now = nowMillis();
    std::vector<history::TargetSummary> stored;
    json historyJson;
    if (history_) {
        historyJson = stateJson(history_->state());
        // A failed read does not fail the board: stored stays empty, the error goes into the
        // history member's text, and the rows are built from what present_ knows.
        if (auto summaries = history_->status(ids, now)) stored = std::move(*summaries);
        else historyJson["text"] = summaries.error().message;
    } else {
        historyJson = json{{"state", "unavailable"}, {"text", "history is off"}, {"dropped", 0}};
    }
    // A target this run has not checked yet shows what the history kept of its present.
    for (std::size_t i = 0; i < stored.size() && i < keys.size(); ++i) {
        const history::TargetSummary& row = stored[i];
        // Skips a row whose history has no status, and a target for which present_ does not want
        // the stored one.
        if (!row.status || !present_.recalls(keys[i])) continue;
        // Has to come before present_.rows below, or the recalled status would be missing from
        // this answer.
        present_.recall(keys[i], Present{row.status, row.sinceMs.value_or(0), row.lastAtMs.value_or(0),
                                         row.lastSeconds.value_or(0), row.lastMessage.value_or("")});
    }
    const std::vector<Present> presents = present_.rows(keys);
    // Beside the status: a confirmation in progress, a mute or a maintenance window now.
    std::vector<AlertView> views;
    if (config->targets) {
        // Worked out before the lock, which is the one decideAlerts takes, so that reading a
        // confirmation does not overlap with a decision changing it.
        const AlertRules rules = alertRulesOf(config->settings);
        std::lock_guard lock(alertMu_);
        // keys has one entry for each target of this same config, so the index holds for both.
        for (std::size_t i = 0; i < config->targets->size(); ++i)
            views.push_back({alerts_.confirming(keys[i], rules),
                             silenceAt(silenceRulesOf(config->settings, (*config->targets)[i]), now)});
    }

    json rows = json::array();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const history::TargetId& id = ids[i];
        // With history off, failed or shorter than the list, the target gets an empty summary, so
        // its row is still sent, with null where the optional values would be.
        const history::TargetSummary row = i < stored.size() ? stored[i] : history::TargetSummary{};
        const Present& present = presents[i];
        // Without a status the other present values are only defaults, so status, since, lastAt,
        // lastSeconds and lastMessage are all sent as null; otherwise the page would show a last
        // check at time 0.
        const bool known = present.status.has_value();
        json spark = json::array();
        for (const history::SparkPoint& point : row.spark)
            spark.push_back(json{{"t", point.hourStartMs}, {"seconds", orNull(point.meanSeconds)}, {"down", point.down}});
        // The URL is redacted because it may carry credentials; the page sends the key back when
        // it means this target. A certificate without a reading time is judged as of now.
        rows.push_back(json{{"key", keys[i]},
                            {"labelServer", id.labelServer},
                            {"labelName", id.labelName},
                            {"url", redactUrlCredentials(id.url)},
                            {"status", known ? json(statusText(*present.status)) : json(nullptr)},
                            {"since", known ? json(present.sinceMs) : json(nullptr)},
                            {"lastAt", known ? json(present.atMs) : json(nullptr)},
                            {"lastSeconds", known ? json(present.seconds) : json(nullptr)},
                            {"lastMessage", known ? json(present.message) : json(nullptr)},
                            {"uptime", json{{"day", uptimeJson(row.day)},
                                            {"week", uptimeJson(row.week)},
                                            {"month", uptimeJson(row.month)}}},
                            {"spark", std::move(spark)},
                            {"firstAt", orNull(row.firstAtMs)},
                            {"paused", present.paused},
                            {"pausedAt", orNull(present.pausedAtMs)},
                            {"confirming", confirmingJson(views[i].confirming)},
                            {"silence", silenceJson(views[i].silence)},
                            {"cert", row.certificate ? certificateJson(CertificateReading{row.certificate->notAfterMs,
                                                                                          row.certificate->subject,
                                                                                          row.certificate->issuer},
                                                                       row.certificateAtMs.value_or(now))
                                                     : json(nullptr)}});
    }
    return dump(json{{"now", now}, {"targets", std::move(rows)}, {"history", std::move(historyJson)}});
}

Result<std::string> App::GetTargetHistory(const std::string& key, std::int64_t fromMs, std::int64_t toMs) {
    // Checked from the cheapest up: history on, key known, period sound, and only then the store
    // is read.
    if (!history_) return fail("history is off");
    auto id = targetFromKey(*configInForce(), key);
    if (!id) return std::unexpected(id.error());
    if (auto ok = checkPeriod(fromMs, toMs); !ok) return std::unexpected(ok.error());
    auto found = history_->history(*id, fromMs, toMs);
    if (!found) return std::unexpected(found.error());

    json buckets = json::array();
    // min, median and max can be missing from a bucket and are then null, so the page does not
    // draw a gap as zero seconds.
    for (const history::Bucket& bucket : found->buckets)
        buckets.push_back(json{{"t", bucket.startMs},
                               {"checks", bucket.checks},
                               {"down", bucket.down},
                               {"slow", bucket.slow},
                               {"min", orNull(bucket.min)},
                               {"median", orNull(bucket.median)},
                               {"max", orNull(bucket.max)}});
    json incidents = json::array();
    // An incident without an end is sent with a null end.
    for (const history::Incident& incident : found->incidents)
        incidents.push_back(json{{"start", incident.startMs}, {"end", orNull(incident.endMs)}, {"message", incident.message}});
    json mails = json::array();
    for (const history::MailRecord& mail : found->mails)
        mails.push_back(json{{"at", mail.atMs},
                             {"subject", mail.subject},
                             {"recipients", mail.recipients},
                             {"sent", mail.sent},
                             {"error", mail.error}});
    // The bounds and the bucket width are those in the store's answer, not the ones asked for, so
    // the page can place the buckets by what was actually read.
    return dump(json{{"from", found->fromMs},
                     {"to", found->toMs},
                     {"bucketMs", found->bucketMs},
                     {"buckets", std::move(buckets)},
                     {"incidents", std::move(incidents)},
                     {"mails", std::move(mails)},
                     {"firstAt", orNull(found->firstAtMs)}});
}

Result<std::string> App::GetHistoryInfo() {
    // Answers even with history off, and names the path the file would have, which is empty when
    // no state folder is known.
    if (!history_)
        return dump(json{{"path", historyFilePath()}, {"sizeBytes", 0}, {"state", "unavailable"}, {"text", "history is off"}, {"dropped", 0}});
    json info = stateJson(history_->state());
    info["path"] = history_->path();
    auto size = history_->sizeOnDisk();
    // If the size cannot be read, 0 is sent and the text below is replaced by the reason, while
    // the state keeps what the store said.
    info["sizeBytes"] = size ? *size : 0;
    if (!size) info["text"] = size.error().message;
    return dump(info);
}

Result<void> App::ClearHistory() {
    if (!history_) return fail("history is off");
    auto cleared = history_->clear();
    // Recalled statuses came from the history just cleared, so they go with it. After a failed
    // clear they stay, since the history may still hold them.
    if (cleared) present_.forgetRecalled();
    return cleared;
}

Result<std::string> App::ExportHistoryCsv(const std::string& key, std::int64_t fromMs, std::int64_t toMs) {
    if (!history_) return fail("history is off");
    auto id = targetFromKey(*configInForce(), key);
    if (!id) return std::unexpected(id.error());
    if (auto ok = checkPeriod(fromMs, toMs); !ok) return std::unexpected(ok.error());
    const std::string folder = downloadFolder();
    if (folder.empty()) return fail("no folder to save the export in: the home folder is unknown");

    // A new file every time: an earlier export is never overwritten.
    const std::string stem = "tallowick-" + fileNamePart(id->labelName.empty() ? id->labelServer : id->labelName) + "-" +
                             localStamp();
    std::string path;
    // The first try has no suffix, later ones get -1 to -99: a second export of the same target
    // within one second ends in "-1.csv". A name already taken moves on to the next; any other
    // error ends the export at once.
    for (int attempt = 0; attempt < 100 && path.empty(); ++attempt) {
        const std::string candidate =
            (std::filesystem::path(folder) / (stem + (attempt ? "-" + std::to_string(attempt) : "") + ".csv")).string();
        // Private whatever the umask: the rows say what was watched, when it failed and why.
        const int fd = createPrivateFile(candidate, O_WRONLY | O_CLOEXEC);
        // The descriptor is needed only to claim the name and set the permissions, so it is closed
        // straight away; the stream below opens the same file again.
        if (fd >= 0) {
            ::close(fd);
            path = candidate;
        } else if (errno != EEXIST) {
            return fail("cannot write " + candidate + ": " + std::strerror(errno));
        }
    }
    if (path.empty()) return fail("cannot find a free file name in " + folder);

    // Truncating an existing file keeps its mode, so the file stays private as it was created.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    auto rows = history_->exportCsv(*id, fromMs, toMs, out);
    // Pushes out what is still buffered before the stream is tested; otherwise a full disk might
    // show only at closing, after success had been reported.
    out.flush();
    if (!rows || !out) {
        out.close();
        std::error_code ignored;
        // No half-written export is left behind. An error in removing it is ignored, because the
        // first failure is the one the user needs to hear.
        std::filesystem::remove(path, ignored);
        // The store's own error comes first; the stream is blamed only when the store reported
        // none.
        if (!rows) return std::unexpected(rows.error());
        return fail("cannot write " + path);
    }
    return dump(json{{"path", path}, {"rows", *rows}});
}

void App::recordMail(const std::string& subject, const std::string& recipients,
                     const std::optional<std::string>& failure, const std::optional<history::TargetId>& about,
                     std::optional<std::int64_t> nextTryMs, bool dropped, std::string_view destination) {
    const std::int64_t at = nowMillis();
    // Mail about no target, such as the test mail, has no key and is sent to the page with null.
    const std::optional<std::string> key =
        about ? std::optional(targetKey(about->labelServer, about->labelName, about->url)) : std::nullopt;
    // The next try, the drop and the destination are not part of the stored record; only the event
    // below carries them. That event goes out with history off too, so an open page still learns
    // the outcome.
    if (history_) history_->submitMail({at, subject, recipients, !failure, failure.value_or(""), about, key});
    emit("mailOutcome", dump(json{{"at", at},
                                  {"subject", subject},
                                  {"recipients", recipients},
                                  {"sent", !failure},
                                  {"error", failure.value_or("")},
                                  {"key", orNull(key)},
                                  {"nextAt", nextTryMs ? json(*nextTryMs) : json(nullptr)},
                                  {"dropped", dropped},
                                  {"destination", destination}}));
}

Result<std::string> App::GetMails(std::int64_t limit) {
    if (!history_) return fail("history is off");
    // Clamped before the cast, since a negative number would turn into a huge unsigned one: -5
    // becomes 0, and 50,000 becomes 10,000.
    auto mails = history_->recentMails(static_cast<std::size_t>(std::clamp<std::int64_t>(limit, 0, 10'000)));
    if (!mails) return std::unexpected(mails.error());
    json list = json::array();
    for (const history::MailRecord& mail : *mails)
        list.push_back(json{{"at", mail.atMs},
                            {"subject", mail.subject},
                            {"recipients", mail.recipients},
                            {"sent", mail.sent},
                            {"error", mail.error},
                            {"key", orNull(mail.targetKey)}});
    return dump(list);
}

Result<void> App::SendTestMail(const Settings& mail) {
    const std::string body = "This is a test mail from Tallowick on " + mailHostName() + ".";
    // Uses the settings passed in, not those in force, so they can be tried before they are saved.
    // It takes the same way as other direct mail, so unless the program is stopping, the outcome
    // is recorded and a failure logged.
    const MailDelivery delivery = deliverEmail("Tallowick test mail", body, mail, stopToken(), std::nullopt);
    if (delivery.state == MailDelivery::State::NotTried)
        return fail("give an SMTP host and at least one recipient first");
    if (delivery.state == MailDelivery::State::Failed) return fail(delivery.failure);
    return {};
}

std::string App::GetDefaultConfig() const { return defaultConfigText(); }

Result<void> App::SetPaused(const std::string& key, bool paused) {
    // An unknown key returns just below, before present_ or the saved configuration is touched.
    auto config = withTargetsChanged(*configInForce(), key, [&](Target& target) { target.paused.on = paused; });
    if (!config) return std::unexpected(config.error());
    present_.notePaused(key, paused, nowMillis());
    auto saved = UpdateConfig(*config);
    if (!saved) return std::unexpected(saved.error());
    return {};
}

Result<void> App::SetMuted(const std::string& key, const std::string& until) {
    std::string stored;
    // An empty text is not parsed: it stays empty in stored, and that is what clears the mute.
    if (!until.empty()) {
        const std::optional<std::int64_t> end = parseUtcTime(until);
        if (!end)
            return fail("a mute lasts until a time such as 2026-12-18T07:00:00Z (or \"\" to unmute), not " +
                        dump(json(until)));
        // Written back from the parsed time, so the configuration holds formatUtcTime's spelling
        // whatever form the page sent.
        stored = formatUtcTime(*end);
    }
    auto config = withTargetsChanged(*configInForce(), key, [&](Target& target) { target.mutedUntil = stored; });
    if (!config) return std::unexpected(config.error());
    auto saved = UpdateConfig(*config);
    if (!saved) return std::unexpected(saved.error());
    return {};
}

Result<std::string> App::folderOf(std::string_view kind) const {
    if (kind == "config") return pathAppData(kProgramFolder);
    if (kind == "log") return pathLog(kProgramFolder);
    if (kind == "history") {
        // Follows historyFilePath, so a path given in the options leads to that file's folder and
        // not to the state folder.
        const std::string path = historyFilePath();
        if (path.empty()) return fail("the home folder is unknown");
        return std::filesystem::path(path).parent_path().string();
    }
    // The kind goes through dump, which quotes it and escapes control characters before it enters
    // the message.
    return fail("no folder of the kind " + dump(json(std::string(kind))));
}

}  // namespace tallowick
