// SPDX-License-Identifier: GPL-3.0-or-later
// The configuration records' own rules: the SLOW threshold and the text written at first start.
// Reading and writing the records: config_decode.cpp, config_encode.cpp, config_save.cpp; the files
// a save leaves beside config.json: config_backups.cpp.

#include "config/config.h"

namespace tallowick {

// Supplies two fallbacks for the configuration: the threshold for SLOW when no timing band sets
// one, and the complete JSON text for a first start. The two are independent of each other, yet
// the text has a "Slow" band of 2.0 seconds, so a configuration decoded from it has a threshold of
// 2 and not the fallback of 3.
double slowThresholdSeconds(const Settings& settings) {
    if (settings.timing) {
        // The first match decides whatever its number, so a "Slow" band with 0 seconds gives 0,
        // not the fallback.
        for (const Timing& band : *settings.timing)
            if (band.label == "Slow") return band.seconds;
    }
    return 3;
}

const std::string& defaultConfigText() {
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid. Optional settings such as recheckSeconds are left out and hence decode as
    // absent.
    static const std::string text =
        "{\n"
        "  \"settings\": {\n"
        "    \"intervalSeconds\": 60,\n"
        "    \"logFileKeepDays\": 10,\n"
        "    \"logViewerChecksMax\": 10,\n"
        "    \"emailSendTo\": [],\n"
        "    \"emailSMTP_Host\": \"\",\n"
        "    \"emailSMTP_Port\": \"\",\n"
        "    \"emailSMTP_UseSSL\": false,\n"
        "    \"emailSMTP_UseTLS\": true,\n"
        "    \"emailSMTP_Username\": \"\",\n"
        "    \"emailSMTP_Password\": \"\",\n"
        "    \"timing\": [\n"
        "      { \"label\": \"Slow\", \"seconds\": 2.0, \"color\": \"#701a75\" },\n"
        "      { \"label\": \"Late\", \"seconds\": 1.0, \"color\": \"#b91c1c\" },\n"
        "      { \"label\": \"Caution\", \"seconds\": 0.8, \"color\": \"#d97706\" },\n"
        "      { \"label\": \"OK\", \"seconds\": 0.3, \"color\": \"#2563eb\" },\n"
        "      { \"label\": \"Fast\", \"seconds\": 0, \"color\": \"#16a34a\" }\n"
        "    ]\n"
        "  },\n"
        "  \"targets\": [\n"
        "    { \"labelServer\": \"Srv001\", \"labelName\": \"example.com\", \"url\": \"https://example.com\", "
        "\"expectedText\": \"Example Domain\" },\n"
        "    { \"labelServer\": \"Srv002\", \"labelName\": \"www.wikipedia.org\", \"url\": "
        "\"https://www.wikipedia.org\", \"expectedText\": \"Wikipedia\" }\n"
        "  ]\n"
        "}";
    return text;
}

}  // namespace tallowick
