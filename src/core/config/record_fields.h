// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The configuration records' JSON members, for the codec's two halves alone (config_decode.cpp,
// config_encode.cpp): one list that decoding and the typed encoding share, so the two cannot
// drift apart.

#include <concepts>
#include <type_traits>

#include "config/config.h"

namespace tallowick::record_fields {

template <class T>
concept Record = std::same_as<T, FullConfig> || std::same_as<T, Settings> || std::same_as<T, Target> ||
                 std::same_as<T, Timing> || std::same_as<T, MaintenanceWindow> || std::same_as<T, Channel>;

template <class T, class R>
concept RecordOf = std::same_as<std::remove_const_t<T>, R>;

// How the typed encoding writes a member: always (an absent list as null), or only while it is
// set (a switch on, a value present, a text not empty), so that a file that never used a member
// added later keeps its text through a save.
enum class Written { Always, WhenSet };

// The JSON keys of each record in field order: the one list that decoding and the typed encoding
// share, so the two cannot drift apart.
void forEachField(RecordOf<FullConfig> auto& r, auto&& field) {
    field("settings", r.settings);
    field("targets", r.targets);
}

void forEachField(RecordOf<Settings> auto& r, auto&& field) {
    field("intervalSeconds", r.intervalSeconds);
    field("logFileKeepDays", r.logFileKeepDays);
    field("logViewerChecksMax", r.logViewerChecksMax);
    field("emailSendTo", r.emailSendTo);
    field("emailSMTP_Host", r.emailSMTP_Host);
    field("emailSMTP_Port", r.emailSMTP_Port);
    field("emailSMTP_Username", r.emailSMTP_Username);
    field("emailSMTP_Password", r.emailSMTP_Password);
    field("emailSMTP_UseSSL", r.emailSMTP_UseSSL);
    field("emailSMTP_UseTLS", r.emailSMTP_UseTLS);
    field("timing", r.timing);
    field("webViewURL", r.webViewURL);
    field("notificationsOff", r.notificationsOff, Written::WhenSet);
    field("keepMonitoringWhenClosed", r.keepMonitoringWhenClosed, Written::WhenSet);
    field("alertAfterFailures", r.alertAfterFailures, Written::WhenSet);
    field("recheckSeconds", r.recheckSeconds, Written::WhenSet);
    field("alertAfterSuccesses", r.alertAfterSuccesses, Written::WhenSet);
    field("remindEveryMinutes", r.remindEveryMinutes, Written::WhenSet);
    field("sendLaunchMail", r.sendLaunchMail, Written::WhenSet);
    field("mutedUntil", r.mutedUntil, Written::WhenSet);
    field("certWarnDays", r.certWarnDays, Written::WhenSet);
    field("channels", r.channels, Written::WhenSet);
}

void forEachField(RecordOf<Channel> auto& r, auto&& field) {
    field("kind", r.kind);
    field("name", r.name);
    field("url", r.url);
    field("token", r.token);
    field("alerts", r.alerts, Written::WhenSet);
    field("off", r.off, Written::WhenSet);
}

void forEachField(RecordOf<Target> auto& r, auto&& field) {
    field("labelServer", r.labelServer);
    field("labelName", r.labelName);
    field("url", r.url);
    field("expectedText", r.expectedText);
    field("slowOffset", r.slowOffset);
    field("paused", r.paused, Written::WhenSet);
    field("mutedUntil", r.mutedUntil, Written::WhenSet);
    field("maintenance", r.maintenance, Written::WhenSet);
    field("acceptStatus", r.acceptStatus, Written::WhenSet);
    field("unexpectedText", r.unexpectedText, Written::WhenSet);
}

void forEachField(RecordOf<Timing> auto& r, auto&& field) {
    field("label", r.label);
    field("seconds", r.seconds);
    field("color", r.color);
}

void forEachField(RecordOf<MaintenanceWindow> auto& r, auto&& field) {
    field("days", r.days);
    field("start", r.start);
    field("minutes", r.minutes);
}

}  // namespace tallowick::record_fields
