// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/notices.h"

#include <map>

namespace tallowick {
namespace {

// A long list makes a notice nobody reads; the window has the rest.
constexpr std::size_t kListedInSummary = 10;

// "server · name", leaving out a label that is empty.
std::string targetLabel(const Alert& alert) {
    if (alert.labelServer.empty()) return alert.labelName;
    if (alert.labelName.empty()) return alert.labelServer;
    return alert.labelServer + " \u00B7 " + alert.labelName;
}

std::string targetLines(const Alert& alert) {
    std::string body = targetLabel(alert);
    if (!alert.message.empty()) body += "\n" + alert.message;
    if (alert.kind == Alert::Kind::Recovery && alert.downForMs) body += "\nback after " + downtimeText(*alert.downForMs);
    return body;
}

std::string noticeId(const std::string& key) { return "target:" + key; }

// A certificate's warning is news beside the target's status, never in its place: a DOWN and a
// CERTIFICATE of one batch are two notices, and a later RECOVERY does not replace the warning.
std::string noticeId(const Alert& alert) {
    return alert.kind == Alert::Kind::Certificate ? "certificate:" + alert.key : noticeId(alert.key);
}

// Up to kListedInSummary lines, then how many more there are.
std::string listLines(const std::vector<const Alert*>& alerts, bool withKind) {
    std::string lines;
    std::size_t listed = 0;
    for (const Alert* alert : alerts) {
        if (listed == kListedInSummary) {
            lines += "\n\u2026 and " + std::to_string(alerts.size() - listed) + " more";
            break;
        }
        if (!lines.empty()) lines += '\n';
        if (withKind) lines += std::string(alertKindText(alert->kind)) + ": ";
        lines += targetLabel(*alert);
        ++listed;
    }
    return lines;
}

Notice summaryNotice(const std::vector<const Alert*>& alerts) {
    std::map<Alert::Kind, std::size_t> counts;
    for (const Alert* alert : alerts) ++counts[alert->kind];
    std::string tally;
    for (Alert::Kind kind : {Alert::Kind::Down, Alert::Kind::Reminder, Alert::Kind::Recovery, Alert::Kind::Slow,
                             Alert::Kind::Certificate}) {
        if (counts[kind] == 0) continue;
        if (!tally.empty()) tally += ", ";
        tally += std::to_string(counts[kind]) + " " + std::string(alertKindText(kind));
    }
    Notice notice;
    notice.id = "batch";
    notice.title = "Tallowick: " + std::to_string(alerts.size()) + " alerts";
    notice.body = tally + "\n" + listLines(alerts, true);
    notice.priority = counts[Alert::Kind::Down] > 0 ? NoticePriority::Urgent : NoticePriority::Normal;
    return notice;
}

}  // namespace

std::vector<Notice> alertNotices(const std::vector<Alert>& alerts) {
    // Two targets with the same key share one alert state, and so one notice: the later alert of
    // the batch is the news, told where the first stood.
    std::vector<const Alert*> latest;
    std::map<std::string, std::size_t> slot;
    for (const Alert& alert : alerts) {
        auto [at, added] = slot.try_emplace(noticeId(alert), latest.size());
        if (added)
            latest.push_back(&alert);
        else
            latest[at->second] = &alert;
    }
    if (latest.size() > kNoticesBeforeSummary) return {summaryNotice(latest)};

    std::vector<Notice> notices;
    for (const Alert* alert : latest) {
        Notice notice;
        notice.id = noticeId(*alert);
        notice.title = alert->subject;
        notice.body = targetLines(*alert);
        notice.targetKey = alert->key;
        // Only a new outage asks to stay on screen; its reminders and the good news may fade.
        notice.priority = alert->kind == Alert::Kind::Down ? NoticePriority::Urgent : NoticePriority::Normal;
        notices.push_back(std::move(notice));
    }
    return notices;
}

std::optional<Notice> startNotice(const std::vector<Alert>& down) {
    if (down.empty()) return std::nullopt;
    Notice notice;
    notice.priority = NoticePriority::Urgent;
    if (down.size() == 1) {
        // Under the target's own id, so its recovery later replaces this notice.
        notice.id = noticeId(down.front().key);
        notice.title = "Tallowick: 1 target DOWN at start";
        notice.body = targetLines(down.front());
        notice.targetKey = down.front().key;
        return notice;
    }
    std::vector<const Alert*> listed;
    for (const Alert& alert : down) listed.push_back(&alert);
    notice.id = "start";
    notice.title = "Tallowick: " + std::to_string(down.size()) + " targets DOWN at start";
    notice.body = listLines(listed, false);
    return notice;
}

Notice backgroundNotice() {
    Notice notice;
    notice.id = "background";
    notice.title = "Tallowick keeps monitoring";
    notice.body = "The window is closed; checks, mails and notices go on. Start Tallowick again to open it.";
    notice.offersQuit = true;
    return notice;
}

}  // namespace tallowick
