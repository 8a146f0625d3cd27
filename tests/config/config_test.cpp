// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "config/channel_options.h"
#include "config/config.h"
#include "config/json_text.h"
#include "config/password.h"
#include "temp_home.h"

namespace tallowick {
namespace {

using Json = nlohmann::json;
using testing::TempHome;

// Exercises the path from configuration text to a typed record or a generic JSON value and back to
// text, with passwords and channel tokens protected on the way out. Most tests are tables that
// pair an input with the record, message or text it must give, and expected records are built by
// filling in a fresh FullConfig. Two kinds of failure are kept apart throughout: a syntax error
// yields an empty record, while a value of the wrong kind is named in the error and the rest still
// loads. Golden files, read whole from the test data directory, fix the exact bytes of the default
// texts.
std::string golden(const std::string& name) { return testing::readFile(std::string(TALLOWICK_TEST_DATA) + "/" + name); }

// Applies the callback to a fresh FullConfig, so a case names just the fields that differ from an
// untouched record. Whatever a case leaves out is still compared, which catches a decoder that
// sets a field it should not have touched.
FullConfig record(const std::function<void(FullConfig&)>& fill) {
    FullConfig config;
    fill(config);
    return config;
}

// The typed counterpart of the golden default text. A changed default has to be made here, in the
// program's default text and in the golden files together. The bands and targets are compared as
// vectors, so their order counts as well as their content.
FullConfig defaultRecord() {
    return record([](FullConfig& c) {
        Settings& s = c.settings;
        s.intervalSeconds = 60;
        s.logFileKeepDays = 10;
        s.logViewerChecksMax = 10;
        // Makes the list present but empty. That differs from an absent list, which the encoder
        // writes as null where this one is written as [].
        s.emailSendTo.emplace();
        s.emailSMTP_UseTLS = true;
        // Slow stands first, with 2.0 seconds, and that number is what slowThresholdSeconds must
        // find in the decoded default settings.
        s.timing = std::vector<Timing>{{"Slow", 2.0, "#701a75"},
                                       {"Late", 1.0, "#b91c1c"},
                                       {"Caution", 0.8, "#d97706"},
                                       {"OK", 0.3, "#2563eb"},
                                       {"Fast", 0, "#16a34a"}};
        c.targets = std::vector<Target>{
            {"Srv001", "example.com", "https://example.com", "Example Domain", 0},
            {"Srv002", "www.wikipedia.org", "https://www.wikipedia.org", "Wikipedia", 0}};
    });
}

// ---- The default configuration --------------------------------------------------------------

TEST(DefaultConfig, TextMatchesTheGoldenCopyByteForByte) {
    const std::string& text = defaultConfigText();
    EXPECT_EQ(text, golden("default_config.json"));
    // Together with the comparison above, this means the golden file must not end in a line break
    // either. An editor that adds one on saving makes the test fail.
    EXPECT_FALSE(text.ends_with('\n'));
    // The loop variable is unsigned on purpose: where char is signed, a byte such as 0xC3 would be
    // negative and pass the comparison with 0x80.
    for (unsigned char c : text) ASSERT_LT(c, 0x80) << "the default text is plain ASCII";
}

TEST(DefaultConfig, DecodesToTheDefaultRecord) {
    const Decoded decoded = decodeConfig(defaultConfigText());
    // The streamed message is evaluated only when the assertion fails, and it fails only when an
    // error is present, so dereferencing the error here is sound. The same pattern is used in the
    // tests below.
    ASSERT_FALSE(decoded.error) << decoded.error->message;
    EXPECT_EQ(decoded.config, defaultRecord());
    EXPECT_EQ(slowThresholdSeconds(decoded.config.settings), 2.0);
    EXPECT_EQ(decoded.config.settings.webViewURL, "");
}

// The same default text takes two routes. As a generic value its members come out in byte order,
// and as a typed record they come out in field order, which is why each route has its own golden
// file.
TEST(DefaultConfig, EncodesAsThePageRecordAndAsTheTypedRecord) {
    Result<Json> page = parseGenericJson(defaultConfigText());
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(encodeJsonValue(*page), golden("default_config_page.json"));
    EXPECT_EQ(encodeFullConfig(decodeConfig(defaultConfigText()).config), golden("default_config_typed.json"));
}

// The label must match letter for letter, and the first match decides. In the first case Fast is
// passed over, 1.5 is returned and the later Slow with 9 is not reached. Without a match the
// threshold is 3 seconds. A Slow band with zero seconds does match, so it gives 0 and not the
// fallback.
TEST(SlowThreshold, IsTheFirstBandLabelledExactlySlow) {
    struct Case {
        const char* name;
        // Optional so that the table can hold both an empty list and no list at all; the two must
        // give the same fallback.
        std::optional<std::vector<Timing>> timing;
        double expected;
    };
    const Case cases[] = {
        {"first Slow wins", std::vector<Timing>{{"Fast", 0.1, ""}, {"Slow", 1.5, ""}, {"Slow", 9, ""}}, 1.5},
        {"lower-case slow has no effect", std::vector<Timing>{{"slow", 1.5, ""}, {"SLOW", 2.5, ""}}, 3},
        {"Slow with zero seconds", std::vector<Timing>{{"Slow", 0, ""}}, 0},
        {"no bands", std::vector<Timing>{}, 3},
        {"absent list", std::nullopt, 3},
    };
    for (const Case& c : cases) {
        Settings settings;
        settings.timing = c.timing;
        // Exact comparison of doubles is fine here, since the threshold is a stored value or a
        // constant handed back, not the result of arithmetic.
        EXPECT_EQ(slowThresholdSeconds(settings), c.expected) << c.name;
    }
}

// ---- Decoding ---------------------------------------------------------------------------------

struct DecodeCase {
    const char* name;
    std::string text;
    std::function<void(FullConfig&)> expect;  // applied to the all-zero record
    std::string errorPath = {};                // empty: no error expected
};

// Compares the record even when an error is expected, because a wrong kind must not cost the
// fields around it. The assertion inside returns from this helper when it fails, so the remaining
// cases of that table are then not run.
void checkDecodeCases(const std::vector<DecodeCase>& cases) {
    for (const DecodeCase& c : cases) {
        // Names the case in any failure reported until the end of this iteration. Without it a
        // failure would show just a line in this helper, which many tests share.
        SCOPED_TRACE(c.name);
        const Decoded decoded = decodeConfig(c.text);
        EXPECT_EQ(decoded.config, record(c.expect));
        if (c.errorPath.empty()) {
            EXPECT_FALSE(decoded.error) << decoded.error->message;
        } else {
            ASSERT_TRUE(decoded.error);
            // The colon after the path closes it. Searching for "settings" alone would also be
            // satisfied by an error at "settings.timing", while "wrong type at settings:" is not.
            EXPECT_NE(decoded.error->message.find("wrong type at " + c.errorPath + ":"), std::string::npos)
                << decoded.error->message;
        }
    }
}

TEST(DecodeConfig, MatchesKeysExactlyThenWithoutRegardToCase) {
    // Two non-ASCII characters fold to ASCII letters: U+212A to k and U+017F to s. The long s is
    // given as raw UTF-8, and its literal is split after \xBF because the e that follows is a
    // hexadecimal digit and would be read as part of the escape.
    checkDecodeCases({
        {"capital I", R"({"settings":{"IntervalSeconds":30}})", [](FullConfig& c) { c.settings.intervalSeconds = 30; }},
        {"all capitals", R"({"SETTINGS":{"INTERVALSECONDS":30,"EMAILSMTP_HOST":"h"}})",
         [](FullConfig& c) {
             c.settings.intervalSeconds = 30;
             c.settings.emailSMTP_Host = "h";
         }},
        {"escaped key", R"({"settings":{"\u0069ntervalSeconds":7}})", [](FullConfig& c) { c.settings.intervalSeconds = 7; }},
        {"KELVIN SIGN folds to k", R"({"settings":{"logFile\u212AeepDays":4}})",
         [](FullConfig& c) { c.settings.logFileKeepDays = 4; }},
        {"LONG S folds to s", "{\"settings\":{\"email\xC5\xBF" "endTo\":[\"a\"]}}",
         [](FullConfig& c) { c.settings.emailSendTo = std::vector<std::string>{"a"}; }},
        {"a near miss is unknown", R"({"settings":{"intervalSecond":30,"interval_seconds":30}})", [](FullConfig&) {}},
        {"targets and bands", R"({"Targets":[{"URL":"u","SlowOffset":1.5}],"settings":{"Timing":[{"LABEL":"Slow"}]}})",
         [](FullConfig& c) {
             // Targets are initialised by position here and in the tables below, with the label
             // name second, the URL third and the slow offset fifth. Reordering the members of
             // Target would change the meaning of these lines, in places without a compile error.
             c.targets = std::vector<Target>{{"", "", "u", "", 1.5}};
             c.settings.timing = std::vector<Timing>{{"Slow", 0, ""}};
         }},
        {"alert options and maintenance windows",
         R"({"settings":{"ALERTAFTERFAILURES":3,"RecheckSeconds":30,"sendlaunchmail":false,"MutedUntil":"x"},
             "targets":[{"MUTEDUNTIL":"y","Maintenance":[{"DAYS":"Mon","Start":"02:00","MINUTES":5}]}]})",
         [](FullConfig& c) {
             c.settings.alertAfterFailures = 3;
             c.settings.recheckSeconds = 30;
             // An explicit false is more than a missing value: the encoder writes it back, while a
             // switch that was not set is left out of the text.
             c.settings.sendLaunchMail = false;
             c.settings.mutedUntil = "x";
             Target target;
             target.mutedUntil = "y";
             target.maintenance = std::vector<MaintenanceWindow>{{"Mon", "02:00", 5}};
             c.targets = std::vector<Target>{target};
         }},
    });
}

// Unknown members are passed over with their whole nested value and raise no error, whether they
// stand at the top, in the settings, in a band or in a target. The known members beside them still
// load.
TEST(DecodeConfig, SkipsUnknownKeysAtEveryLevel) {
    checkDecodeCases({
        {"every level",
         R"({"extra":{"deep":[1,{"x":null}]},"settings":{"mystery":true,"timing":[{"label":"Slow","glow":"x"}]},
             "targets":[{"url":"u","notes":["a"]}]})",
         [](FullConfig& c) {
             c.settings.timing = std::vector<Timing>{{"Slow", 0, ""}};
             c.targets = std::vector<Target>{{"", "", "u", "", 0}};
         }},
    });
}

// A repeated key is decoded over what is already there. In the shrinking list, the first pass
// gives Slow with 2 and Late. The second pass sets the first element's seconds to 4, keeps its
// label, and cuts the list to its own length of one. In the growing list, the first element keeps
// URL a and gains label n, and the second element starts from zero.
TEST(DecodeConfig, DecodesLaterDuplicatesOverEarlierOnes) {
    checkDecodeCases({
        {"later scalar wins", R"({"settings":{"intervalSeconds":5,"intervalSeconds":9}})",
         [](FullConfig& c) { c.settings.intervalSeconds = 9; }},
        {"case variants are duplicates too", R"({"settings":{"intervalSeconds":5,"IntervalSeconds":9}})",
         [](FullConfig& c) { c.settings.intervalSeconds = 9; }},
        {"objects merge", R"({"settings":{"intervalSeconds":5},"settings":{"logFileKeepDays":3}})",
         [](FullConfig& c) {
             // Both values survive, although they come from separate settings objects: the second
             // object is read into the same record and does not start a new one.
             c.settings.intervalSeconds = 5;
             c.settings.logFileKeepDays = 3;
         }},
        {"list elements merge and the list takes the later length",
         R"({"settings":{"timing":[{"label":"Slow","seconds":2},{"label":"Late"}],"timing":[{"seconds":4}]}})",
         [](FullConfig& c) { c.settings.timing = std::vector<Timing>{{"Slow", 4, ""}}; }},
        {"a longer later list keeps the earlier elements under it",
         R"({"targets":[{"url":"a"}],"targets":[{"labelName":"n"},{"url":"b"}]})",
         [](FullConfig& c) { c.targets = std::vector<Target>{{"", "n", "a", "", 0}, {"", "", "b", "", 0}}; }},
    });
}

// Null acts by type. A list becomes absent, while a number, text, switch or record keeps what an
// earlier duplicate gave it. It is not a mismatch, so none of these cases expects an error.
TEST(DecodeConfig, NullClearsListsAndLeavesEverythingElse) {
    checkDecodeCases({
        {"top-level null", "null", [](FullConfig&) {}},
        {"top-level null with white space", " \t\r\n null \n", [](FullConfig&) {}},
        {"null after values",
         R"({"settings":{"intervalSeconds":5,"emailSMTP_Host":"h","emailSMTP_UseSSL":true,"emailSendTo":["a"],
             "intervalSeconds":null,"emailSMTP_Host":null,"emailSMTP_UseSSL":null,"emailSendTo":null}})",
         [](FullConfig& c) {
             // The recipients are missing from this expected record on purpose: the earlier list
             // held "a", and the later null made the list absent again.
             c.settings.intervalSeconds = 5;
             c.settings.emailSMTP_Host = "h";
             c.settings.emailSMTP_UseSSL = true;
         }},
        {"null record", R"({"settings":{"intervalSeconds":5},"settings":null,"targets":[{"url":"u"}],"targets":null})",
         [](FullConfig& c) { c.settings.intervalSeconds = 5; }},
        {"null elements stay zero", R"({"settings":{"emailSendTo":[null,"a"],"timing":[null]}})",
         [](FullConfig& c) {
             // A null element still takes up its place, so "a" stays at index 1 and does not move
             // to index 0.
             c.settings.emailSendTo = std::vector<std::string>{"", "a"};
             c.settings.timing = std::vector<Timing>{Timing{}};
         }},
        {"an empty list is present", R"({"settings":{"emailSendTo":[]},"targets":[]})",
         [](FullConfig& c) {
             c.settings.emailSendTo.emplace();
             c.targets.emplace();
         }},
        {"null leaves an option as it was and clears the maintenance list",
         R"({"settings":{"alertAfterFailures":4,"alertAfterFailures":null,"sendLaunchMail":null,"mutedUntil":null},
             "targets":[{"maintenance":[{"days":"Sun"}],"maintenance":null}]})",
         [](FullConfig& c) {
             c.settings.alertAfterFailures = 4;
             // The target itself remains, because the null applied to its maintenance list. The
             // window for Sunday is gone and the list is absent, as in a fresh Target.
             c.targets = std::vector<Target>{Target{}};
         }},
    });
}

// Each case gives the path the error must name. A mismatch leaves its field as it was, decoding
// goes on, and a second mismatch does not replace the first in the message. Integers in text must
// be spelled as integers, so 60.0 and 6e1 are refused although their values are whole.
TEST(DecodeConfig, AWrongKindLeavesTheFieldAndNamesTheFirstMismatch) {
    // The int64 cases lie one step outside the range: 9223372036854775808 is the maximum plus one,
    // and -9223372036854775809 is the minimum less one. For floats, 1e309 is above the largest
    // finite double, about 1.8e308, and is reported as a mismatch at its field.
    checkDecodeCases({
        {"60.0 for an integer; the rest still loads",
         R"({"settings":{"intervalSeconds":60.0,"logFileKeepDays":10},"targets":[{"url":"u"}]})",
         [](FullConfig& c) {
             // The interval is left out here because 60.0 was refused. The keep days and the
             // target that follow it in the text must load all the same.
             c.settings.logFileKeepDays = 10;
             c.targets = std::vector<Target>{{"", "", "u", "", 0}};
         },
         "settings.intervalSeconds"},
        {"exponent for an integer", R"({"settings":{"logViewerChecksMax":6e1}})", [](FullConfig&) {},
         "settings.logViewerChecksMax"},
        {"above int64", R"({"settings":{"intervalSeconds":9223372036854775808}})", [](FullConfig&) {},
         "settings.intervalSeconds"},
        {"below int64", R"({"settings":{"intervalSeconds":-9223372036854775809}})", [](FullConfig&) {},
         "settings.intervalSeconds"},
        {"text for an integer", R"({"settings":{"intervalSeconds":"60"}})", [](FullConfig&) {},
         "settings.intervalSeconds"},
        {"bare number for the port", R"({"settings":{"emailSMTP_Port":587,"emailSMTP_Host":"h"}})",
         [](FullConfig& c) { c.settings.emailSMTP_Host = "h"; }, "settings.emailSMTP_Port"},
        {"single text for recipients", R"({"settings":{"emailSendTo":"a@example.com"}})", [](FullConfig&) {},
         "settings.emailSendTo"},
        {"object where a list belongs", R"({"settings":{"timing":{"label":"Slow"}}})", [](FullConfig&) {},
         "settings.timing"},
        {"text for a boolean", R"({"settings":{"emailSMTP_UseSSL":"true"}})", [](FullConfig&) {},
         "settings.emailSMTP_UseSSL"},
        {"number for a boolean", R"({"settings":{"emailSMTP_UseTLS":1}})", [](FullConfig&) {},
         "settings.emailSMTP_UseTLS"},
        {"list for a record", R"({"settings":[]})", [](FullConfig&) {}, "settings"},
        {"target field", R"({"targets":[{"url":"a"},{"url":"b","slowOffset":"1"}]})",
         [](FullConfig& c) { c.targets = std::vector<Target>{{"", "", "a", "", 0}, {"", "", "b", "", 0}}; },
         "targets[1].slowOffset"},
        {"band field", R"({"settings":{"timing":[{"label":"Slow","seconds":true}]}})",
         [](FullConfig& c) { c.settings.timing = std::vector<Timing>{{"Slow", 0, ""}}; },
         "settings.timing[0].seconds"},
        {"element of the wrong kind keeps its place", R"({"settings":{"emailSendTo":["a",5,"c"]}})",
         [](FullConfig& c) { c.settings.emailSendTo = std::vector<std::string>{"a", "", "c"}; },
         "settings.emailSendTo[1]"},
        {"the first of two mismatches is named; decoding goes on",
         R"({"settings":{"intervalSeconds":"x","logFileKeepDays":"y","logViewerChecksMax":4}})",
         [](FullConfig& c) { c.settings.logViewerChecksMax = 4; }, "settings.intervalSeconds"},
        {"duplicate key: a wrong later value keeps the earlier one",
         R"({"settings":{"intervalSeconds":5,"intervalSeconds":"x"}})",
         [](FullConfig& c) { c.settings.intervalSeconds = 5; }, "settings.intervalSeconds"},
        {"top-level list", "[]", [](FullConfig&) {}, "the top level"},
        {"top-level number", "42", [](FullConfig&) {}, "the top level"},
        {"top-level text", R"("settings")", [](FullConfig&) {}, "the top level"},
        {"float beyond float64", R"({"targets":[{"slowOffset":1e309}]})",
         [](FullConfig& c) { c.targets = std::vector<Target>{Target{}}; }, "targets[0].slowOffset"},
        {"3.0 for an alert option leaves it absent",
         R"({"settings":{"alertAfterFailures":3.0,"recheckSeconds":30}})",
         [](FullConfig& c) { c.settings.recheckSeconds = 30; }, "settings.alertAfterFailures"},
        {"a wrong later value keeps an earlier option", R"({"settings":{"remindEveryMinutes":5,"remindEveryMinutes":"10"}})",
         [](FullConfig& c) { c.settings.remindEveryMinutes = 5; }, "settings.remindEveryMinutes"},
        {"text for the launch mail switch", R"({"settings":{"sendLaunchMail":"no"}})", [](FullConfig&) {},
         "settings.sendLaunchMail"},
        {"a number for a mute", R"({"settings":{"mutedUntil":1766041200000}})", [](FullConfig&) {},
         "settings.mutedUntil"},
        {"a number for accepted statuses", R"({"targets":[{"acceptStatus":200}]})",
         [](FullConfig& c) { c.targets = std::vector<Target>{Target{}}; }, "targets[0].acceptStatus"},
        {"text among the warning days", R"({"settings":{"certWarnDays":[21,"7"]}})",
         [](FullConfig& c) { c.settings.certWarnDays = std::vector<std::int64_t>{21, 0}; }, "settings.certWarnDays[1]"},
        {"one window where a list belongs", R"({"targets":[{"maintenance":{"days":"Mon"}}]})",
         [](FullConfig& c) { c.targets = std::vector<Target>{Target{}}; }, "targets[0].maintenance"},
        {"a window's minutes as text",
         R"({"targets":[{"maintenance":[{"days":"Mon","start":"02:00","minutes":"60"}]}]})",
         [](FullConfig& c) {
             Target target;
             // The window stays in the list with its days and start, and just the refused minutes
             // remain 0. The error path carries both indexes, so it points at one window of one
             // target.
             target.maintenance = std::vector<MaintenanceWindow>{{"Mon", "02:00", 0}};
             c.targets = std::vector<Target>{target};
         },
         "targets[0].maintenance[0].minutes"},
    });
}

// The counterpart of the refusals above: values at the very edge of the range must load without an
// error.
TEST(DecodeConfig, NumbersWithinRangeLoad) {
    // The integer -0 loads as plain 0, so the expected record does not mention logViewerChecksMax.
    // Among the floats, 1e-400 is too small for a double and becomes 0 without an error, unlike
    // 1e309, which is too large and is refused.
    checkDecodeCases({
        {"int64 limits",
         R"({"settings":{"intervalSeconds":9223372036854775807,"logFileKeepDays":-9223372036854775808,"logViewerChecksMax":-0}})",
         [](FullConfig& c) {
             c.settings.intervalSeconds = std::numeric_limits<std::int64_t>::max();
             c.settings.logFileKeepDays = std::numeric_limits<std::int64_t>::min();
         }},
        {"float spellings",
         R"({"settings":{"timing":[{"seconds":2.0},{"seconds":-2.5E-1},{"seconds":1e308},{"seconds":5e-324},{"seconds":1e-400},{"seconds":7}]}})",
         [](FullConfig& c) {
             c.settings.timing = std::vector<Timing>{
                 {"", 2.0, ""}, {"", -0.25, ""}, {"", 1e308, ""}, {"", 5e-324, ""}, {"", 0, ""}, {"", 7, ""}};
         }},
    });
}

// Broken text inside a string is repaired and not reported: the string still decodes, with U+FFFD
// where something could not be read.
TEST(DecodeConfig, DecodesEscapesAndRepairsBrokenText) {
    struct Case {
        const char* name;
        // Kept raw so that a case can hold bytes and escapes that no encoder would produce. It is
        // pasted into the document as it is, without further quoting.
        std::string literal;  // the JSON string as it stands in the file, quotes included
        std::string expected;
    };
    // U+FFFD in UTF-8.
    const std::string fffd = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"simple escapes", R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {"BMP escape", R"("caf\u00e9 \u20AC")", "caf\xC3\xA9 \xE2\x82\xAC"},
        {"surrogate pair", R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {"NUL escape", R"("a\u0000b")", std::string("a\0b", 3)},
        {"lone high surrogate", R"("x\ud800y")", "x" + fffd + "y"},
        {"lone low surrogate", R"("\udc00")", fffd},
        {"high surrogate before a non-surrogate escape", R"("\ud800\u0041")", fffd + "A"},
        {"two high surrogates", R"("\ud800\ud83d\ude00")", fffd + "\xF0\x9F\x98\x80"},
        {"raw non-ASCII kept", "\"\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80\"", "\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80"},
        {"invalid byte", "\"a\xFF" "b\"", "a" + fffd + "b"},
        {"cut-short sequence: one per byte", "\"\xE2\x82\"", fffd + fffd},
        {"overlong form", "\"\xC0\xAF\"", fffd + fffd},
        {"encoded surrogate", "\"\xED\xA0\x80\"", fffd + fffd + fffd},
        {"beyond U+10FFFF", "\"\xF4\x90\x80\x80\"", fffd + fffd + fffd + fffd},
        {"stray continuation", "\"\x80z\"", fffd + "z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded decoded = decodeConfig(R"({"settings":{"webViewURL":)" + c.literal + "}}");
        ASSERT_FALSE(decoded.error) << decoded.error->message;
        EXPECT_EQ(decoded.config.settings.webViewURL, c.expected);
    }
}

// A syntax error anywhere voids the whole document, even when complete values came before it. In
// the case of the x after the closing brace, the interval 5 had already been read, yet the record
// must be empty.
TEST(DecodeConfig, SyntaxErrorsDecodeNothingAndSayWhere) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;  // part of the message
    };
    const Case cases[] = {
        {"empty file", "", "holds no JSON value"},
        {"only white space", " \n\t", "holds no JSON value"},
        {"byte-order mark", "\xEF\xBB\xBF{}", "byte-order mark"},
        {"text after the value", R"({"settings":{"intervalSeconds":5}} x)", "'x' after the top-level value"},
        {"two values", "{}{}", "after the top-level value"},
        {"trailing comma in an object", R"({"a":1,})", "where an object key should begin"},
        {"trailing comma in a list", "[1,]", "where a value should begin"},
        {"missing colon", R"({"a" 1})", "expected ':'"},
        {"missing comma", R"({"a":1 "b":2})", "expected ',' or '}'"},
        {"leading zero", R"({"a":01})", "'1' after an object member"},
        {"cut-short string", R"({"a":"x)", "unexpected end of the text inside a string"},
        {"cut-short object", R"({"a":1)", "unexpected end of the text after an object member"},
        {"raw control character", "{\"a\":\"\x01\"}", "U+0001 inside a string"},
        {"unknown escape", R"({"a":"\x"})", "in an escape sequence"},
        {"short \\u escape", R"({"a":"\u12g4"})", "four hexadecimal digits"},
        {"misspelt literal", R"({"a":tru})", "in a literal"},
        {"lone minus", R"({"a":-})", "in a number"},
        {"fraction without digits", R"({"a":1.})", "in a number"},
        {"exponent without digits", R"({"a":1e+})", "in a number"},
        {"NaN", R"({"a":NaN})", "'N' where a value should begin"},
        {"single quotes", "{'a':1}", "where an object key should begin"},
        {"non-UTF-8 byte outside a string", "{\xFF}", "byte 0xFF"},
        {"position", "{\n  \"a\": x\n}", "line 2, column 8 (byte offset 9)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded decoded = decodeConfig(c.text);
        EXPECT_EQ(decoded.config, FullConfig{});
        ASSERT_TRUE(decoded.error);
        // The mutation test below relies on this prefix to tell a syntax error from a mismatch of
        // kinds, so the wording is more than decoration.
        EXPECT_TRUE(decoded.error->message.starts_with("syntax error")) << decoded.error->message;
        EXPECT_NE(decoded.error->message.find(c.expected), std::string::npos) << decoded.error->message;
    }
}

TEST(DecodeConfig, RefusesNestingBeyondTheLimitWithoutExhaustingTheStack) {
    // Builds a text with exactly the given number of levels. The outer object is one of them, so
    // levels - 1 lists go inside it: 3 gives {"unknown":[[]]}.
    auto nested = [](int levels) {
        return R"({"unknown":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
    };
    EXPECT_FALSE(decodeConfig(nested(json::kMaxDepth)).error);
    // One level past the limit must fail although the deep value sits under an unknown key, so
    // values that are skipped count towards the depth too.
    const Decoded tooDeep = decodeConfig(nested(json::kMaxDepth + 1));
    ASSERT_TRUE(tooDeep.error);
    EXPECT_NE(tooDeep.error->message.find("nesting deeper than"), std::string::npos);

    // A million lists opened and none closed. A reader that recursed once for each bracket without
    // a limit would run out of stack before it reached the end of the text.
    const std::string hostile(1'000'000, '[');
    for (const std::string& text : {hostile, std::string(500'000, '{') + "\"a\":"}) {
        ASSERT_TRUE(decodeConfig(text).error);
        ASSERT_FALSE(parseGenericJson(text));
    }
}

// Whether a text is one that a strict RFC 8259 reader may refuse while we accept it: we repair
// invalid UTF-8 and surrogate escapes instead of refusing them.
bool needsRepair(const std::string& text) {
    if (text.find("\\ud") != std::string::npos || text.find("\\uD") != std::string::npos) return true;
    for (unsigned char c : text)
        if (c >= 0x80) return true;
    return false;
}

// Edits two valid documents at random and checks three things for each result: that this reader
// and the strict one agree on what is valid, that the typed record survives a trip through text,
// and that the generic value does too.
TEST(DecodeConfig, MutatedDocumentsAgreeWithAStrictReaderAndRoundTrip) {
    const std::string seeds[] = {
        defaultConfigText(),
        R"({"settings":{"emailSendTo":["a\"b","\u00e9\ud83d\ude00"],"intervalSeconds":-12,"timing":[{"seconds":1.5e-3}]},
            "targets":[{"slowOffset":-0.0,"url":"x\\y"}],"n":[true,false,null,{}]})",
    };
    // Chosen so that edits often land near valid JSON: structural characters, digits and signs,
    // letters used in literals and escapes, the two bytes of a UTF-8 character, and 0xFF, which
    // cannot occur in UTF-8.
    const std::string alphabet = "{}[]\",:\\ \n0123456789.eE-+tnfalsrux/d8c\xC3\xA9\xFF";
    // The fixed seed makes each run produce the same texts, and the standard fixes the output of
    // mt19937, so a failing text can be reproduced.
    std::mt19937 random(7);
    for (int round = 0; round < 20000; ++round) {
        std::string text = seeds[round % 2];
        const int edits = 1 + static_cast<int>(random() % 3);
        // An edit may delete the last remaining character. The check for empty text keeps the
        // remainder below from dividing by zero.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const std::size_t at = random() % text.size();
            const char c = alphabet[random() % alphabet.size()];
            switch (random() % 3) {
                case 0: text[at] = c; break;
                case 1: text.insert(text.begin() + at, c); break;
                default: text.erase(at, 1);
            }
        }
        SCOPED_TRACE(text);
        const Decoded decoded = decodeConfig(text);
        // A mismatch of kinds still counts as good syntax, because the strict reader knows nothing
        // about which types the fields expect.
        const bool syntaxOk = !decoded.error || !decoded.error->message.starts_with("syntax error");
        const bool strictOk = Json::accept(text);
        // Anything the strict reader accepts must be accepted here as well. The reverse may fail,
        // but only where a repair can explain it, such as a byte damaged inside a string.
        if (strictOk) {
            ASSERT_TRUE(syntaxOk) << decoded.error->message;
        } else if (syntaxOk) {
            ASSERT_TRUE(needsRepair(text));
        }
        // Both readers must refuse the same text, and the typed one must hand back an untouched
        // record. Nothing is left to round-trip, so the round ends here.
        if (!syntaxOk) {
            ASSERT_EQ(decoded.config, FullConfig{});
            ASSERT_FALSE(parseGenericJson(text));
            continue;
        }
        // The first text may hold mismatches, but the encoder writes each field in its own kind,
        // so the second decoding must report none and give back the same record.
        const Decoded again = decodeConfig(encodeFullConfig(decoded.config));
        ASSERT_FALSE(again.error) << again.error->message;
        ASSERT_EQ(again.config, decoded.config);
        // A condition and not an assertion, because a text with good syntax can still be refused
        // as a generic value: a number such as 1e400 has no double to hold it.
        if (Result<Json> generic = parseGenericJson(text)) {
            ASSERT_EQ(parseGenericJson(encodeJsonValue(*generic)), *generic);
        }
    }
}

// Shows that loading reports both kinds of failure through the same result. A mismatch in the file
// leaves the other fields loaded, and a file that cannot be read gives an empty record with an
// error that names it.
TEST(LoadConfig, ReadsAndDecodesAFileAndReportsAReadFailure) {
    TempHome home;
    const auto path = home.root() / "config.json";
    testing::writeFile(path, R"({"settings":{"intervalSeconds":"x","logFileKeepDays":3}})");
    const Decoded loaded = loadConfig(path.string());
    EXPECT_EQ(loaded.config.settings.logFileKeepDays, 3);
    ASSERT_TRUE(loaded.error);
    EXPECT_NE(loaded.error->message.find("settings.intervalSeconds"), std::string::npos);

    const Decoded missing = loadConfig((home.root() / "absent.json").string());
    EXPECT_EQ(missing.config, FullConfig{});
    ASSERT_TRUE(missing.error);
    EXPECT_NE(missing.error->message.find("absent.json"), std::string::npos) << missing.error->message;
}

// ---- Encoding ---------------------------------------------------------------------------------

TEST(EncodeJsonValue, WritesFloat64InShortestFormLaidOutByMagnitude) {
    struct Case {
        double value;
        const char* expected;
    };
    // Plain digits are used from 0.000001 up to, but not including, 1e21; outside that range the
    // exponent form takes over. The sign of negative zero is kept. In the last case the literal
    // 9007199254740993 is 2^53 + 1, which no double can hold, so it is already ...992 before it
    // reaches the encoder.
    const Case cases[] = {
        {2.0, "2"},
        {60.0, "60"},
        {0.0, "0"},
        {-0.0, "-0"},
        {0.8, "0.8"},
        {0.3, "0.3"},
        {-2.5, "-2.5"},
        {0.1 + 0.2, "0.30000000000000004"},
        {123456789.125, "123456789.125"},
        {1e20, "100000000000000000000"},
        {123e18, "123000000000000000000"},
        {1e21, "1e+21"},
        {-1.2345e21, "-1.2345e+21"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {0.000001, "0.000001"},
        {0.000123, "0.000123"},
        {1e-7, "1e-7"},
        {1.5e-7, "1.5e-7"},
        {5e-324, "5e-324"},
        {9007199254740993.0, "9007199254740992"},
    };
    for (const Case& c : cases) EXPECT_EQ(encodeJsonValue(Json(c.value)), c.expected) << c.expected;
}

// Draws 64 random bits and reads them as a double, which covers the whole range of exponents
// evenly, where drawing random values would favour large numbers.
TEST(EncodeJsonValue, Float64ReadsBackBitForBit) {
    std::mt19937_64 random(20240601);
    for (int i = 0; i < 20000; ++i) {
        double value = std::bit_cast<double>(random());
        // About one pattern in 2048 is an infinity or a NaN, and JSON has no number for either.
        if (!std::isfinite(value)) continue;
        const std::string text = encodeJsonValue(Json(value));
        double back = 0;
        ASSERT_TRUE(json::parseFloat64(text, back)) << text;
        // Compares bits and not values, since 0.0 == -0.0 would hide a lost sign.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(value)) << text;
    }
}

// These integers are held as integers and must not pass through a double on the way out. The
// uint64 maximum, 2^64 - 1, has twenty digits, and a double keeps about seventeen.
TEST(EncodeJsonValue, IntegersBuiltInCodeAreWrittenExactly) {
    EXPECT_EQ(encodeJsonValue(Json(std::numeric_limits<std::int64_t>::max())), "9223372036854775807");
    EXPECT_EQ(encodeJsonValue(Json(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
    EXPECT_EQ(encodeJsonValue(Json(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
}

TEST(EncodeJsonValue, EscapesText) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
        {"short escapes", "\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {"other control characters", std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
        {"markup characters", "a<b>&c", R"("a\u003cb\u003e\u0026c")"},
        {"line and paragraph separators", "\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
        {"non-ASCII as it is", "caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
        {"slash and DEL as they are", "/\x7F", "\"/\x7F\""},
        {"each invalid byte", "a\xFF\xE2\x82z\xED\xA0\x80", R"("a\ufffd\ufffd\ufffdz\ufffd\ufffd\ufffd")"},
    };
    for (const Case& c : cases) EXPECT_EQ(encodeJsonValue(Json(c.text)), c.expected) << c.name;
}

TEST(EncodeJsonValue, IndentsAndOrdersMembersByBytes) {
    // The library turns a braced list of pairs that each begin with a string into an object, and
    // other lists into arrays. The explicit array and object calls settle the cases where the
    // braces alone would be ambiguous or empty.
    const Json value = {{"b", Json::array()},
                        {"a", Json::object()},
                        {"\xC3\xA9", 1.0},
                        {"_", Json::array({Json::array({true}), nullptr, "x"})},
                        {"B", {{"z", false}, {"Z", 0.5}}}};
    // Byte order puts capitals first: B is 42, _ is 5F, a is 61, and the accented letter begins
    // with C3, so it comes last. Empty containers stay on one line, and the number 1.0 is written
    // as 1.
    EXPECT_EQ(encodeJsonValue(value),
              "{\n"
              "  \"B\": {\n"
              "    \"Z\": 0.5,\n"
              "    \"z\": false\n"
              "  },\n"
              "  \"_\": [\n"
              "    [\n"
              "      true\n"
              "    ],\n"
              "    null,\n"
              "    \"x\"\n"
              "  ],\n"
              "  \"a\": {},\n"
              "  \"b\": [],\n"
              "  \"\xC3\xA9\": 1\n"
              "}");
    EXPECT_EQ(encodeJsonValue(Json::object()), "{}");
    EXPECT_EQ(encodeJsonValue(nullptr), "null");
}

// Fixes the full layout of a saved file: each of the original members is written even when zero or
// empty, and a list that was not set shows as null. A change in the order of the fields shows up
// here as a difference in the text.
TEST(EncodeFullConfig, WritesEveryMemberInFieldOrderWithAbsentListsAsNull) {
    FullConfig config;
    config.settings.intervalSeconds = -5;
    config.settings.emailSMTP_Port = "587";
    config.settings.emailSMTP_UseSSL = true;
    config.settings.webViewURL = "w";
    EXPECT_EQ(encodeFullConfig(config),
              "{\n"
              "  \"settings\": {\n"
              "    \"intervalSeconds\": -5,\n"
              "    \"logFileKeepDays\": 0,\n"
              "    \"logViewerChecksMax\": 0,\n"
              "    \"emailSendTo\": null,\n"
              "    \"emailSMTP_Host\": \"\",\n"
              "    \"emailSMTP_Port\": \"587\",\n"
              "    \"emailSMTP_Username\": \"\",\n"
              "    \"emailSMTP_Password\": \"\",\n"
              "    \"emailSMTP_UseSSL\": true,\n"
              "    \"emailSMTP_UseTLS\": false,\n"
              "    \"timing\": null,\n"
              "    \"webViewURL\": \"w\"\n"
              "  },\n"
              "  \"targets\": null\n"
              "}");

    // Turns one list from absent into filled and the other from absent into empty, so the checks
    // below see all three spellings: null, elements on their own lines, and [].
    config.settings.emailSendTo = std::vector<std::string>{"a@example.com", "b@example.com"};
    config.targets.emplace();
    // The settings alone use the same members in the same order, but one level further out, since
    // the enclosing object is missing.
    EXPECT_EQ(encodeSettings(config.settings),
              "{\n"
              "  \"intervalSeconds\": -5,\n"
              "  \"logFileKeepDays\": 0,\n"
              "  \"logViewerChecksMax\": 0,\n"
              "  \"emailSendTo\": [\n"
              "    \"a@example.com\",\n"
              "    \"b@example.com\"\n"
              "  ],\n"
              "  \"emailSMTP_Host\": \"\",\n"
              "  \"emailSMTP_Port\": \"587\",\n"
              "  \"emailSMTP_Username\": \"\",\n"
              "  \"emailSMTP_Password\": \"\",\n"
              "  \"emailSMTP_UseSSL\": true,\n"
              "  \"emailSMTP_UseTLS\": false,\n"
              "  \"timing\": null,\n"
              "  \"webViewURL\": \"w\"\n"
              "}");
    EXPECT_TRUE(encodeFullConfig(config).ends_with("\"targets\": []\n}"));
}

TEST(EncodeFullConfig, APauseIsWrittenOnlyWhileOn) {
    FullConfig config;
    // The sixth initialiser is the pause. The second target leaves it out and therefore keeps it
    // off.
    config.targets = std::vector<Target>{{"S", "N", "https://a.example/", "ok", 0, Flag{true}}, {"S", "M", "u", "", 0}};
    const std::string text = encodeFullConfig(config);
    EXPECT_NE(text.find("\"slowOffset\": 0,\n      \"paused\": true\n    }"), std::string::npos) << text;
    // The first and the last occurrence are the same, so the word appears at most once. The check
    // above has already shown that it appears at least once.
    EXPECT_EQ(text.find("paused"), text.rfind("paused")) << "the target that is not paused has no member";
    const Decoded decoded = decodeConfig(text);
    ASSERT_FALSE(decoded.error);
    // The pause is read back for the first target, and its absence in the second target's text
    // reads as off.
    EXPECT_TRUE((*decoded.config.targets)[0].paused.on);
    EXPECT_FALSE((*decoded.config.targets)[1].paused.on);
    // Anything but a boolean is a mismatch like any other.
    EXPECT_EQ(decodeConfig(R"({"targets":[{"paused":"yes"}]})").error->message,
              "wrong type at targets[0].paused: expected true or false, found text");
}

// Members added after the first files were written: each is written only while set, after the
// members that were always there, so a file that never used them keeps its text.
TEST(EncodeFullConfig, MembersAddedLaterAreWrittenOnlyWhileSet) {
    struct Case {
        const char* name;
        std::function<void(FullConfig&)> fill;  // applied to a record with one target
        const char* tail;                        // how the settings object, or the target, ends
    };
    // Each tail runs on to the closing brace, so a case fails if a member is missing, out of order
    // or followed by one that was not set. The encoder neither corrects nor drops odd values: -1
    // minutes and a window starting at 25:00 are written as given.
    const Case cases[] = {
        {"none", [](FullConfig&) {}, "\"webViewURL\": \"\"\n  },"},
        {"notices off", [](FullConfig& c) { c.settings.notificationsOff.on = true; },
         "\"webViewURL\": \"\",\n    \"notificationsOff\": true\n  },"},
        {"background monitoring", [](FullConfig& c) { c.settings.keepMonitoringWhenClosed.on = true; },
         "\"webViewURL\": \"\",\n    \"keepMonitoringWhenClosed\": true\n  },"},
        {"both switches",
         [](FullConfig& c) {
             c.settings.notificationsOff.on = true;
             c.settings.keepMonitoringWhenClosed.on = true;
         },
         "\"webViewURL\": \"\",\n    \"notificationsOff\": true,\n    \"keepMonitoringWhenClosed\": true\n  },"},
        {"every alert option, in field order, out of range ones as they are",
         [](FullConfig& c) {
             c.settings.alertAfterFailures = 3;
             c.settings.recheckSeconds = 0;
             c.settings.alertAfterSuccesses = 99;
             c.settings.remindEveryMinutes = -1;
             c.settings.sendLaunchMail = false;
             c.settings.mutedUntil = "2026-12-18T07:00:00Z";
         },
         "\"webViewURL\": \"\",\n    \"alertAfterFailures\": 3,\n    \"recheckSeconds\": 0,\n"
         "    \"alertAfterSuccesses\": 99,\n    \"remindEveryMinutes\": -1,\n    \"sendLaunchMail\": false,\n"
         "    \"mutedUntil\": \"2026-12-18T07:00:00Z\"\n  },"},
        {"launch mail written true only when set true", [](FullConfig& c) { c.settings.sendLaunchMail = true; },
         "\"webViewURL\": \"\",\n    \"sendLaunchMail\": true\n  },"},
        {"a target muted, with a window that does not read kept as written",
         [](FullConfig& c) {
             // This reference depends on the loop below adding a target before it calls fill; the
             // list is absent in a fresh record.
             Target& t = (*c.targets)[0];
             t.paused.on = true;
             t.mutedUntil = "9999-12-31T23:59:59Z";
             t.maintenance = std::vector<MaintenanceWindow>{{"Mon-Fri", "02:00", 60}, {"Xyz", "25:00", 0}};
         },
         "\"slowOffset\": 0,\n      \"paused\": true,\n      \"mutedUntil\": \"9999-12-31T23:59:59Z\",\n"
         "      \"maintenance\": [\n        {\n          \"days\": \"Mon-Fri\",\n          \"start\": \"02:00\",\n"
         "          \"minutes\": 60\n        },\n        {\n          \"days\": \"Xyz\",\n"
         "          \"start\": \"25:00\",\n          \"minutes\": 0\n        }\n      ]\n    }"},
        {"status conditions and certificate warnings written when set",
         [](FullConfig& c) {
             (*c.targets)[0].acceptStatus = "200-299, 301";
             (*c.targets)[0].unexpectedText = "Fatal error";
             c.settings.certWarnDays = std::vector<std::int64_t>{21, 7, 1};
         },
         "\"slowOffset\": 0,\n      \"acceptStatus\": \"200-299, 301\",\n      \"unexpectedText\": \"Fatal error\"\n    }"},
        {"an empty window list is present", [](FullConfig& c) { (*c.targets)[0].maintenance.emplace(); },
         "\"slowOffset\": 0,\n      \"maintenance\": []\n    }"},
        {"a target with none", [](FullConfig&) {}, "\"slowOffset\": 0\n    }"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FullConfig config;
        // Has to come before fill, because several cases change the first target and would
        // otherwise reach into an absent list.
        config.targets = std::vector<Target>{{"S", "N", "https://a.example/", "ok", 0}};
        c.fill(config);
        const std::string text = encodeFullConfig(config);
        EXPECT_NE(text.find(c.tail), std::string::npos) << text;
        const Decoded decoded = decodeConfig(text);
        ASSERT_FALSE(decoded.error) << decoded.error->message;
        EXPECT_EQ(decoded.config, config);
        // The page's record (members in byte order) carries them the same way.
        Result<Json> page = parseGenericJson(text);
        ASSERT_TRUE(page);
        // The page's numbers are all doubles, so this also shows that whole doubles such as 60.0
        // are taken for integer fields when they come from a generic value.
        EXPECT_EQ(decodeConfigValue(*page).config, config);
    }
    // The default text never names them, and reads as all of them unset.
    for (const char* key : {"notificationsOff", "keepMonitoringWhenClosed", "alertAfterFailures", "recheckSeconds",
                            "alertAfterSuccesses", "remindEveryMinutes", "sendLaunchMail", "mutedUntil", "maintenance"})
        EXPECT_EQ(defaultConfigText().find(key), std::string::npos) << key;
    // Copies the settings out of the temporary result, so they remain valid after this statement.
    const Settings defaults = decodeConfig(defaultConfigText()).config.settings;
    EXPECT_FALSE(defaults.notificationsOff.on);
    EXPECT_FALSE(defaults.alertAfterFailures || defaults.sendLaunchMail);
    EXPECT_EQ(decodeConfig(R"({"settings":{"keepMonitoringWhenClosed":1}})").error->message,
              "wrong type at settings.keepMonitoringWhenClosed: expected true or false, found the number 1");
}

// Text that every layer must carry unchanged: markup, separators, quotes, controls, non-ASCII.
const std::string kAwkward = "<b>&amp;</b> \"q\" \\ \xE2\x80\xA8\xE2\x80\xA9 \t\n\x01 caf\xC3\xA9 \xF0\x9F\x98\x80";

// Holds the values most likely to be damaged on a trip through text: both int64 limits, the
// smallest and very large doubles, a negative offset, an empty recipient and the awkward text in
// many places.
FullConfig awkwardRecord() {
    return record([](FullConfig& c) {
        Settings& s = c.settings;
        // The limits need exact integers. The maximum, 9223372036854775807, would become
        // 9223372036854775808 as a double, which is why this record is kept out of the page loop
        // in the test below.
        s.intervalSeconds = std::numeric_limits<std::int64_t>::min();
        s.logFileKeepDays = std::numeric_limits<std::int64_t>::max();
        s.logViewerChecksMax = -1;
        s.emailSendTo = std::vector<std::string>{kAwkward, ""};
        s.emailSMTP_Host = kAwkward;
        s.emailSMTP_Port = "587";
        s.emailSMTP_Username = "user@example.com";
        s.emailSMTP_Password = kAwkward;
        s.emailSMTP_UseSSL = true;
        s.timing = std::vector<Timing>{{"Slow", 1e-7, kAwkward}, {kAwkward, 1e300, ""}, {"", 5e-324, "#fff"}};
        s.webViewURL = kAwkward;
        c.targets = std::vector<Target>{{kAwkward, "n", "https://example.com/?a=1&b=<2>", kAwkward, -0.25},
                                        {"", "", "", "", 123456.789, Flag{true}}};
    });
}

// Every alert option set, some out of range and some texts that do not read: all are kept.
FullConfig alertOptionsRecord() {
    // Encoding and decoding keep settings as they are and do not judge them, so a negative count
    // or a start that cannot be read must come back unchanged.
    return record([](FullConfig& c) {
        Settings& s = c.settings;
        s.alertAfterFailures = 11;
        s.recheckSeconds = 0;
        s.alertAfterSuccesses = -3;
        s.remindEveryMinutes = 1440;
        s.sendLaunchMail = false;
        s.mutedUntil = kAwkward;
        Target muted{"S", "N", "https://a.example/", "", 0};
        muted.mutedUntil = "2026-12-18T07:00:00+01:00";
        // The last window is entirely zero, to show that an empty element keeps its place in the
        // list.
        muted.maintenance = std::vector<MaintenanceWindow>{{"Mon-Fri", "02:00", 60}, {kAwkward, "", -5}, {}};
        Target plain{"T", "M", "https://b.example/", "", 0};
        // One target has windows, and this one has a list that is present but empty; the round
        // trip must not turn it into an absent list.
        plain.maintenance.emplace();
        c.targets = std::vector<Target>{muted, plain};
    });
}

TEST(RoundTrip, TypedRecordsDecodeToThemselves) {
    for (const FullConfig& config : {awkwardRecord(), FullConfig{}, defaultRecord(), alertOptionsRecord()}) {
        const Decoded decoded = decodeConfig(encodeFullConfig(config));
        ASSERT_FALSE(decoded.error) << decoded.error->message;
        EXPECT_EQ(decoded.config, config);
    }
    // And as the page sends them back: generic values with their members in byte order (whose
    // numbers are doubles, so no int64 extremes here).
    for (const FullConfig& config : {defaultRecord(), alertOptionsRecord()}) {
        Result<Json> page = parseGenericJson(encodeFullConfig(config));
        ASSERT_TRUE(page);
        // The page turned 60 into the double 60.0, but the encoder writes that as 60 again, so the
        // text decoder, which refuses the spelling 60.0, still reads an integer.
        const Decoded fromPage = decodeConfig(encodeJsonValue(*page));
        ASSERT_FALSE(fromPage.error) << fromPage.error->message;
        EXPECT_EQ(fromPage.config, config);
    }
}

// The one trip that does not give back the same record: a string in memory can hold bytes that are
// not UTF-8, and the text cannot.
TEST(RoundTrip, InvalidBytesComeBackAsReplacementCharacters) {
    FullConfig config;
    // The literal is split because b is a hexadecimal digit and would otherwise join the escape.
    // FF comes back as one replacement, and the cut-short E2 82 at the end as two.
    config.settings.emailSMTP_Host = "a\xFF" "b\xE2\x82";
    const Decoded decoded = decodeConfig(encodeFullConfig(config));
    EXPECT_EQ(decoded.config.settings.emailSMTP_Host, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(RoundTrip, GenericValuesParseToThemselves) {
    // The numbers are written as doubles because the parser produces doubles, so the two values
    // have the same number types.
    const Json value = {{"settings", {{"emailSendTo", {kAwkward}}, {"timing", Json::array()}, {kAwkward, -0.0}}},
                        {"numbers", {0.1, 1e21, 1e-7, -1.5, 1e308, 5e-324}},
                        {"nested", {{"a", {{"b", {{"c", Json::array({nullptr, true, false})}}}}}}},
                        {"empty", Json::object()}};
    Result<Json> back = parseGenericJson(encodeJsonValue(value));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, value);
    // Equality treats -0.0 and 0.0 as the same, so the comparison above would not notice a lost
    // sign.
    EXPECT_TRUE(std::signbit((*back)["settings"][kAwkward].get<double>()));
}

// ---- Generic values -----------------------------------------------------------------------------

TEST(ParseGenericJson, FollowsTheTextRules) {
    Result<Json> value = parseGenericJson(
        R"({"n":60,"big":9007199254740993,"dup":{"a":1},"dup":{"b":2},"s":"\ud800x","list":[1,"two",null]})");
    ASSERT_TRUE(value) << value.error().message;
    // A number without a fraction also becomes a double, as it would on the page.
    EXPECT_TRUE((*value)["n"].is_number_float());
    EXPECT_EQ((*value)["n"].get<double>(), 60.0);
    // The text says ...993, which is 2^53 + 1. The nearest double is ...992, so the last digit
    // changes here, while the typed decoder reads the same digits into an int64 exactly.
    EXPECT_EQ((*value)["big"].get<double>(), 9007199254740992.0);
    // In a generic value the later duplicate replaces the earlier one whole, so member a is gone.
    // The typed decoder would have merged the two objects.
    EXPECT_EQ((*value)["dup"], Json({{"b", 2.0}}));
    EXPECT_EQ((*value)["s"], "\xEF\xBF\xBDx");
    EXPECT_EQ((*value)["list"], Json({1.0, "two", nullptr}));

    Result<Json> broken = parseGenericJson("{\"a\":\"\xFF\"}");
    ASSERT_TRUE(broken);
    EXPECT_EQ((*broken)["a"], "\xEF\xBF\xBD");

    EXPECT_EQ(*parseGenericJson("null"), Json(nullptr));
    EXPECT_EQ(*parseGenericJson("\"text\""), Json("text"));
    // Too small for a double, and taken as zero; the number too large for one, in the list below,
    // is an error.
    EXPECT_EQ(*parseGenericJson("1e-400"), Json(0.0));

    for (const char* bad : {"", "{} x", "\xEF\xBB\xBF{}", "{\"a\":1e400}"}) {
        Result<Json> failed = parseGenericJson(bad);
        EXPECT_FALSE(failed) << bad;
    }
    EXPECT_NE(parseGenericJson("[1e400]").error().message.find("outside the range"), std::string::npos);
}

TEST(DecodeConfigValue, AppliesTheDecodingRulesToAGenericValue) {
    // A generic value no longer shows how a number was spelled, so 10.0 is accepted for an integer
    // field here although the text decoder refuses that spelling. The port is a text field, and
    // the number 587 remains a mismatch.
    const Decoded decoded = decodeConfigValue(Json{
        {"Settings", {{"intervalSeconds", 30}, {"logFileKeepDays", 10.0}, {"emailSMTP_Port", 587}, {"x", {1, 2}}}},
        {"targets", {{{"url", "u"}, {"slowOffset", 2}}}}});
    EXPECT_EQ(decoded.config.settings.intervalSeconds, 30);
    EXPECT_EQ(decoded.config.settings.logFileKeepDays, 10);
    EXPECT_EQ(decoded.config.settings.emailSMTP_Port, "");
    // The extra parentheses keep the commas inside the braces from being read as further arguments
    // of the macro.
    EXPECT_EQ(decoded.config.targets, (std::vector<Target>{{"", "", "u", "", 2}}));
    ASSERT_TRUE(decoded.error);
    EXPECT_NE(decoded.error->message.find("settings.emailSMTP_Port"), std::string::npos);

    // A fraction cannot be held by an integer field, so 60.5 is a mismatch; it is not rounded or
    // cut to 60.
    const Decoded fractional = decodeConfigValue(Json{{"settings", {{"intervalSeconds", 60.5}}}});
    ASSERT_TRUE(fractional.error);
    EXPECT_EQ(fractional.config.settings.intervalSeconds, 0);

    const Decoded fromNull = decodeConfigValue(nullptr);
    EXPECT_FALSE(fromNull.error);
    EXPECT_EQ(fromNull.config, FullConfig{});

    Result<Json> page = parseGenericJson(defaultConfigText());
    ASSERT_TRUE(page);
    const Decoded fromPage = decodeConfigValue(*page);
    EXPECT_FALSE(fromPage.error);
    EXPECT_EQ(fromPage.config, defaultRecord());
}

// ---- marshalConfig ---------------------------------------------------------------------------

// The stored password found at settings.emailSMTP_Password of a written text.
std::string storedPassword(const std::string& written) {
    const Decoded decoded = decodeConfig(written);
    // An expectation and not an assertion, because this helper returns a value and a fatal
    // assertion can be used only in functions that return void.
    EXPECT_FALSE(decoded.error) << written;
    return decoded.config.settings.emailSMTP_Password;
}

// When nothing has to be protected, the written text is the input itself, not an encoding of it:
// odd spacing, member order and 60.0 all stay. Text that is not JSON passes through as well and is
// not an error.
TEST(MarshalConfig, WritesTextAndBytesUnchangedWhenNoPasswordNeedsProtecting) {
    TempHome home;
    Result<std::string> stored = protectPassword("secret");
    ASSERT_TRUE(stored) << stored.error().message;
    // A password is looked for only under the settings, so the ones in a target and at the top
    // level stay as they are. One that is already protected, one that is empty and one that is a
    // number are left alone too.
    const std::string texts[] = {
        "not JSON at all",
        "",
        "null",
        "{ \"settings\" : { \"intervalSeconds\" : 60.0, \"emailSMTP_Password\": \"\" } }\n",
        "{\"settings\":{\"emailSMTP_Password\":\"" + *stored + "\"},\"b\":1,\"a\":2}",
        "{\"targets\":[{\"emailSMTP_Password\":\"elsewhere\"}],\"emailSMTP_Password\":\"top\"}",
        "{\"settings\":{\"emailSMTP_Password\":42}}",
        "{\"settings\":{\"emailSMTP_Password\":\"plain\"}} trailing",
        defaultConfigText(),
    };
    for (const std::string& text : texts) {
        EXPECT_EQ(marshalConfig(text), text);
        EXPECT_EQ(marshalConfig(Bytes{text}), text);
    }
}

TEST(MarshalConfig, ProtectsAPlainPasswordInTextWhereItStandsAndKeepsEveryOtherByte) {
    TempHome home;
    // The text is cut on both sides of the password so that each side can be checked by itself. It
    // holds details that a full rewrite would change: 60.0 would become 60, a<b would have its
    // sign escaped, and the keys have unusual letter case.
    const std::string before = R"({"targets":[],"SETTINGS":{"intervalSeconds":60.0,"EmailSMTP_password":)";
    const std::string after = R"(,"a<b":"x"}})";
    const std::string text = before + R"("hunter2")" + after;
    for (const ConfigValue& value : {ConfigValue(text), ConfigValue(Bytes{text})}) {
        Result<std::string> written = marshalConfig(value);
        ASSERT_TRUE(written) << written.error().message;
        // The strict comparison guards the two checks below: something must stand between the
        // known beginning and the known end, so the two cannot overlap.
        ASSERT_GT(written->size(), before.size() + after.size());
        EXPECT_TRUE(written->starts_with(before)) << *written;
        EXPECT_TRUE(written->ends_with(after)) << *written;
        Result<Json> back = parseGenericJson(*written);
        ASSERT_TRUE(back);
        // The generic lookup compares keys exactly, so the unusual spelling from the input must
        // still be in the output.
        const std::string stored = (*back)["SETTINGS"]["EmailSMTP_password"].get<std::string>();
        EXPECT_TRUE(isProtectedPassword(stored)) << stored;
        EXPECT_EQ(revealPassword(stored), "hunter2");
    }
}

// Decoding reads a repeated key over the earlier one and matches keys in any letter case; a
// rewrite that went through a generic value would keep only the last of each and reorder them.
TEST(MarshalConfig, TextWhosePasswordIsProtectedStillDecodesToTheSameRecord) {
    TempHome home;
    struct Case {
        std::string what;
        std::string text;
        std::vector<std::string> plain;  // the plain passwords it holds
    };
    // Each text depends on a rule that a generic value would lose: merging of duplicates, letter
    // case, null leaving a field alone, or the spelling of a number. The 60.0 in the third case is
    // a mismatch in the original and must still be one after the rewrite.
    const Case cases[] = {
        {"settings twice", R"({"settings":{"emailSMTP_Password":"hunter2","intervalSeconds":30},)"
                           R"("settings":{"emailSMTP_Host":"mail.test"}})",
         {"hunter2"}},
        {"a password in each, in other letter cases, and a null that leaves the host",
         R"({"settings":{"intervalSeconds":5,"emailSMTP_Password":"one","emailSMTP_Host":"h"},)"
         R"("SETTINGS":{"EMAILSMTP_PASSWORD":"two","emailSMTP_Host":null},"Settings":{"logFileKeepDays":3}})",
         {"one", "two"}},
        {"targets twice merge element by element, and a mismatch stays one",
         R"({"targets":[{"url":"https://a.test","labelName":"A"},{"url":"https://b.test"}],)"
         R"("targets":[{"labelName":"B"}],"settings":{"emailSMTP_Password":"pw","intervalSeconds":60.0}})",
         {"pw"}},
        {"numbers as spelled",
         R"({"settings":{"emailSMTP_Password":"pw","intervalSeconds":9007199254740993,)"
         R"("timing":[{"label":"Slow","seconds":1e-400}]},"n":1e999})",
         {"pw"}},
        {"a later value of the wrong kind keeps the earlier one",
         R"({"settings":{"emailSMTP_Password":"pw","emailSMTP_Port":"587"},"settings":{"emailSMTP_Port":587}})",
         {"pw"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result<std::string> written = marshalConfig(c.text);
        ASSERT_TRUE(written) << written.error().message;
        // Searches for the password with its quotes. A short one such as "pw" might turn up by
        // chance inside the protected text and fail the test for no reason.
        for (const std::string& password : c.plain)
            EXPECT_EQ(written->find('"' + password + '"'), std::string::npos) << *written;

        const Decoded original = decodeConfig(c.text);
        Decoded rewritten = decodeConfig(*written);
        auto errorText = [](const Decoded& d) { return d.error ? d.error->message : std::string("no error"); };
        EXPECT_EQ(errorText(rewritten), errorText(original));
        // A reference into the rewritten record: putting the clear password back through it lets
        // the final comparison cover the record as a whole.
        std::string& stored = rewritten.config.settings.emailSMTP_Password;
        EXPECT_TRUE(isProtectedPassword(stored)) << stored;
        stored = revealPassword(stored);
        EXPECT_EQ(rewritten.config, original.config) << *written;
    }
}

// The second settings object has no password, but the first one still counts when the file is
// decoded, so the value in the first must be protected as well.
TEST(MarshalConfig, LeavesNoPlainPasswordBehindADuplicateKey) {
    TempHome home;
    const std::string text = R"({"settings":{"emailSMTP_Password":"hunter2"},"settings":{"intervalSeconds":5}})";
    Result<std::string> written = marshalConfig(text);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(written->find("hunter2"), std::string::npos) << *written;
}

TEST(MarshalConfig, ProtectsEveryPasswordOfAGenericValueAndOrdersItsMembers) {
    TempHome home;
    Result<std::string> already = protectPassword("kept");
    ASSERT_TRUE(already);
    // Keys that differ in case are separate members of a generic value, so there are several
    // settings objects here and one of them holds two passwords. The entries under targets and
    // other have the right key in the wrong place, and the 7 is not text.
    const Json page = {{"settings", {{"emailSMTP_Password", "one"}, {"intervalSeconds", 60.0}}},
                       {"Settings", {{"EMAILSMTP_PASSWORD", "two"}, {"emailSMTP_password", *already}}},
                       {"targets", {{{"emailSMTP_Password", "not a setting"}}}},
                       {"other", {{"emailSMTP_Password", "not settings"}}},
                       {"SETTINGS", {{"emailSMTP_Password", 7}}}};
    Result<std::string> written = marshalConfig(page);
    ASSERT_TRUE(written) << written.error().message;
    Result<Json> back = parseGenericJson(*written);
    ASSERT_TRUE(back);
    EXPECT_EQ(revealPassword((*back)["settings"]["emailSMTP_Password"].get<std::string>()), "one");
    EXPECT_EQ(revealPassword((*back)["Settings"]["EMAILSMTP_PASSWORD"].get<std::string>()), "two");
    EXPECT_EQ((*back)["Settings"]["emailSMTP_password"], *already) << "never protected twice";
    EXPECT_EQ((*back)["targets"][0]["emailSMTP_Password"], "not a setting");
    EXPECT_EQ((*back)["other"]["emailSMTP_Password"], "not settings");
    EXPECT_EQ((*back)["SETTINGS"]["emailSMTP_Password"], 7.0);
    EXPECT_EQ(written->find("\"one\""), std::string::npos);
    EXPECT_EQ(written->find("\"two\""), std::string::npos);
    // Capitals sort before small letters: in the second place E is 45 and e is 65, so SETTINGS
    // comes before Settings, and both come before other.
    EXPECT_LT(written->find("\"SETTINGS\""), written->find("\"Settings\""));
    EXPECT_LT(written->find("\"Settings\""), written->find("\"other\""));
}

// The default password is empty, so protecting changes nothing and the output must equal the
// golden page text byte for byte.
TEST(MarshalConfig, WritesTheDefaultPageRecordInByteOrder) {
    TempHome home;
    Result<Json> page = parseGenericJson(defaultConfigText());
    ASSERT_TRUE(page);
    EXPECT_EQ(marshalConfig(*page), golden("default_config_page.json"));
}

TEST(MarshalConfig, EncodesATypedRecordWithItsPasswordProtected) {
    TempHome home;
    FullConfig config = defaultRecord();
    config.settings.emailSMTP_Password = "hunter2";
    Result<std::string> written = marshalConfig(config);
    ASSERT_TRUE(written) << written.error().message;
    const std::string stored = storedPassword(*written);
    EXPECT_TRUE(isProtectedPassword(stored));
    EXPECT_EQ(revealPassword(stored), "hunter2");
    // Puts the protected text from the output into the record, so the next check compares
    // everything around the password without needing to protect it a second time and get the same
    // text.
    config.settings.emailSMTP_Password = stored;
    EXPECT_EQ(*written, encodeFullConfig(config));

    // An empty or already protected password is written as it is.
    EXPECT_EQ(marshalConfig(config), encodeFullConfig(config));
    EXPECT_EQ(marshalConfig(FullConfig{}), encodeFullConfig(FullConfig{}));
}

// JSON has no spelling for NaN, infinity or binary data. The library's own writer would turn the
// first two into null without notice, so the refusal has to come from marshalConfig.
TEST(MarshalConfig, FailsOnValuesJsonCannotHold) {
    TempHome home;
    FullConfig config;
    config.targets = std::vector<Target>{{"", "", "u", "", std::numeric_limits<double>::quiet_NaN()}};
    EXPECT_FALSE(marshalConfig(config));
    EXPECT_FALSE(marshalConfig(Json{{"seconds", std::numeric_limits<double>::infinity()}}));
    EXPECT_FALSE(marshalConfig(Json::binary({1, 2, 3})));
}

TEST(MarshalConfig, WritesAGenericTextValueAsAJsonString) {
    // The bridge hands a page's text over as std::string (the file content itself); a generic value
    // holding a JSON string is a value like any other.
    EXPECT_EQ(marshalConfig(Json("{\"a\":1}")), R"("{\"a\":1}")");
}

}  // namespace
}  // namespace tallowick

namespace tallowick {
namespace {

// A hand-written file with channels: each token in the clear is protected where it stands, in
// every letter case and in each channel, and not a byte else changes; the typed record round-trips
// through a save with its tokens protected and nothing else different.
TEST(Channels, ASaveProtectsEveryTokenWhereItStandsAndChangesNothingElse) {
    TempHome home;
    Result<std::string> already = protectPassword("kept-token");
    ASSERT_TRUE(already);
    // Mixes raw and ordinary literals so that uneven spacing, a line break and an unusual key
    // spelling are all in the text. The four channels hold a clear token, a clear token under
    // TOKEN, one already protected and an empty one.
    const std::string text = R"({"settings": {"intervalSeconds": 60, "channels": [)"
                             R"({"kind": "ntfy", "name": "Phone", "url": "https://ntfy.example/alerts", "token": "tk_one",)"
                             R"( "alerts": ["DOWN", "STILL DOWN"]},)"
                             "\n  {\"kind\": \"webhook\", \"name\": \"Hook\", \"url\": \"http://127.0.0.1:9/h\","
                             " \"TOKEN\": \"tk_two\", \"off\": true},"
                             R"( {"kind": "sms", "name": "Texts", "url": "", "token": ")" + *already + R"("},)"
                             R"( {"kind": "webhook", "name": "Open", "url": "http://h/", "token": ""}]}, "targets": []})";
    Result<std::string> written = marshalConfig(text);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(written->find("tk_one"), std::string::npos);
    EXPECT_EQ(written->find("tk_two"), std::string::npos);

    const Decoded before = decodeConfig(text), after = decodeConfig(*written);
    ASSERT_FALSE(before.error) << before.error->message;
    ASSERT_FALSE(after.error) << after.error->message;
    ASSERT_TRUE(after.config.settings.channels);
    const std::vector<Channel>& channels = *after.config.settings.channels;
    ASSERT_EQ(channels.size(), 4u);
    // In the order of the channels. The empty text stands for the channel without a token, which
    // must stay empty.
    const std::vector<std::string> clear = {"tk_one", "tk_two", "kept-token", ""};
    // Starts from the original record and takes over the protected tokens in the loop, so the
    // comparison after it fails if anything besides a token has changed.
    FullConfig expected = before.config;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        EXPECT_EQ(revealPassword(channels[i].token), clear[i]) << i;
        (*expected.settings.channels)[i].token = channels[i].token;
    }
    EXPECT_EQ((*after.config.settings.channels)[2].token, *already) << "never protected twice";
    EXPECT_EQ(after.config, expected);
    // Outside the tokens' values, the text is the same byte for byte.
    std::string stripped = *written;
    // Replaces the tokens in the output with a star. Empty ones are skipped, because a search for
    // empty text succeeds at position 0 and would put a star at the front.
    for (const Channel& channel : channels)
        if (!channel.token.empty())
            if (auto at = stripped.find(channel.token); at != std::string::npos) stripped.replace(at, channel.token.size(), "*");
    std::string strippedBefore = text;
    // Does the same to the input with its own tokens. If the two texts are then equal, the tokens
    // are the only bytes that differ.
    for (const std::string& token : std::vector<std::string>{"tk_one", "tk_two", *already})
        strippedBefore.replace(strippedBefore.find(token), token.size(), "*");
    EXPECT_EQ(stripped, strippedBefore);

    // The typed form: written in field order with absent members left out, and read back whole.
    Result<std::string> typed = marshalConfig(before.config);
    ASSERT_TRUE(typed);
    // Checks just the beginning of the protected token, since the rest is not known in advance.
    EXPECT_NE(typed->find("\"channels\": [\n      {\n        \"kind\": \"ntfy\",\n        \"name\": \"Phone\",\n"
                          "        \"url\": \"https://ntfy.example/alerts\",\n        \"token\": \"tallowick:v1:"),
              std::string::npos)
        << *typed;
    EXPECT_EQ(typed->find("tk_"), std::string::npos);
    FullConfig typedBack = decodeConfig(*typed).config;
    // Works the other way round from the loop above: once each token is shown to reveal correctly,
    // the original goes back in, so the whole record can be compared with the one before the save.
    for (std::size_t i = 0; i < channels.size(); ++i) {
        EXPECT_EQ(revealPassword((*typedBack.settings.channels)[i].token), clear[i]) << i;
        (*typedBack.settings.channels)[i].token = (*before.config.settings.channels)[i].token;
    }
    EXPECT_EQ(typedBack, before.config);
    // For the page, only the tokens are protected: the file's own text otherwise.
    Result<std::string> shown = protectChannelTokens(text);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->find("tk_one"), std::string::npos);
    // A file without channels keeps its form; the member is not written when absent.
    EXPECT_EQ(encodeFullConfig(decodeConfig(defaultConfigText()).config).find("channels"), std::string::npos);
}

// Two separate questions: whether a channel is set up so that it can be used, and whether a usable
// one should receive a given alert.
TEST(Channels, WhatTheProgramCanUse) {
    const Channel good{.kind = "ntfy", .name = "Phone", .url = "https://ntfy.sh/topic"};
    struct Case {
        Channel channel;
        // Empty for a channel that can be used, otherwise the exact reason.
        std::optional<std::string> problem;
    };
    const Case cases[] = {
        {good, std::nullopt},
        {{.kind = "webhook", .name = "H", .url = "HTTP://[::1]:8080/h"}, std::nullopt},
        {{.kind = "sms", .name = "S", .url = "https://x/"}, "unknown kind \"sms\""},
        {{.kind = "ntfy", .name = "", .url = "https://x/"}, "no name"},
        {{.kind = "ntfy", .name = "mail", .url = "https://x/"}, "the name \"mail\" is the mail's own"},
        {{.kind = "ntfy", .name = "Taken", .url = "https://y/"}, "the name \"Taken\" is used by another channel"},
        {{.kind = "ntfy", .name = "N", .url = "ftp://x/"}, "the address must be http or https with a host"},
        {{.kind = "ntfy", .name = "N", .url = "https:///path"}, "the address must be http or https with a host"},
        {{.kind = "ntfy", .name = "N", .url = "https://user@:80/"}, "the address must be http or https with a host"},
        {{.kind = "ntfy", .name = "N", .url = "https://x y/"}, "the address must be http or https with a host"},
    };
    // Passed as the list of other channels, so a name is checked against these as well as against
    // the reserved name mail.
    const Channel taken{.kind = "webhook", .name = "Taken", .url = "https://z/"};
    for (const Case& c : cases) EXPECT_EQ(channelProblem(c.channel, {taken}), c.problem) << c.channel.url;
    // Without a list of alerts a channel wants any kind, as SLOW shows. With a list it wants only
    // those named in it.
    Channel some = good;
    some.alerts = std::vector<std::string>{"DOWN", "RECOVERY"};
    EXPECT_TRUE(channelWants(good, "SLOW"));
    EXPECT_TRUE(channelWants(some, "RECOVERY"));
    EXPECT_FALSE(channelWants(some, "SLOW"));
    // Switching the channel off overrules the list: DOWN is still named in it, yet it is no longer
    // wanted.
    some.off.on = true;
    EXPECT_FALSE(channelWants(some, "DOWN"));
}

}  // namespace
}  // namespace tallowick
