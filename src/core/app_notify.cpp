// SPDX-License-Identifier: GPL-3.0-or-later
// Desktop notices in the program: a batch's notices handed to the desktop, the notice that
// monitoring goes on without a window, and telling the page when the desktop has no notification
// service. Which notices and in what words is alerts/notices.cpp's.

#include "app.h"
#include "config/json_text.h"

namespace tallowick {

bool App::notificationsOff() {
    std::lock_guard lock(mu);
    return cfg->settings.notificationsOff.on;
}

void App::sendNotices(const std::vector<Notice>& notices) {
    if (notices.empty() || notificationsOff()) return;
    for (const Notice& notice : notices) shell_.notify(notice);
}

void App::notifyBatch(const std::vector<Alert>& alerts, const std::vector<Alert>& downAtStart, bool firstBatch) {
    std::vector<Notice> notices = alertNotices(alerts);
    if (firstBatch)
        if (std::optional<Notice> start = startNotice(downAtStart)) notices.push_back(std::move(*start));
    sendNotices(notices);
}

void App::notificationsUnavailable() {
    // Whoever turned notifications off has no use for the news.
    if (notificationsOff()) return;
    {
        std::lock_guard lock(noticeMu_);
        if (unavailableTold_) return;
        unavailableTold_ = true;
    }
    std::string text;
    json::appendQuoted(text, kNotificationsUnavailableText);
    emit("notificationsUnavailable", text);
}

bool App::keepsRunningWithoutWindow() {
    bool keep, off;
    {
        std::lock_guard lock(mu);
        keep = cfg->settings.keepMonitoringWhenClosed.on;
        off = cfg->settings.notificationsOff.on;
    }
    if (!keep) return false;
    bool tell;
    {
        std::lock_guard lock(noticeMu_);
        tell = !backgroundTold_;
        backgroundTold_ = true;
    }
    if (tell && !off) shell_.notify(backgroundNotice());
    return true;
}

}  // namespace tallowick
