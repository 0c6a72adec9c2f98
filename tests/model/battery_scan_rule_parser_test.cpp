// Scan rules on the real script engine: JavaScript rules, ECMAScript regular expressions,
// the scanned text reaching the script unchanged, failures per rule and the time limit.
#include <gtest/gtest.h>

#include <QTimer>

#include "model/bms_model/battery_scan_rule_exception.h"
#include "model/bms_model/battery_scan_rule_parser.h"
#include "support/sync_await.h"
#include "support/qstring_printer.h"

namespace {
// Rules that end are given room for a busy machine, where starting an engine alone can take
// a good part of a second; the runaway rules get the product's own limit.
constexpr std::chrono::milliseconds kTestLimit{60000};
constexpr std::chrono::milliseconds kRunawayLimit = BatteryScanScriptRunner::kDefaultTimeLimit;

struct Result {
    bool ok = false;
    QString text; // the value, or the failure's message
};

Result extract(const BatteryScanRuleParser& parser, const QString& rule, const QString& scanned)
{
    try {
        return {true, syncAwait(parser.extract(rule, scanned))};
    } catch (const BatteryScanRuleException& failure) {
        return {false, failure.message()};
    }
}

struct Case {
    const char* rule;
    QString scanned;
    bool ok;
    QString expected;        // exact value or message
    bool prefixOnly = false; // expected is only the start of the text
};
} // namespace

TEST(BatteryScanRuleParser, RulesTable)
{
    const QString label = QStringLiteral("SN:QV48-0007|LOT:L24-03|DATE:20240315");
    const Case cases[] = {
        // JavaScript rules.
        {"JS:input", label, true, label},
        {"Js:input.split('|')[1].slice(4)", label, true, QStringLiteral("L24-03")},
        {"js: ", label, true, QStringLiteral("null")},
        {"js:null", label, true, QStringLiteral("null")},
        {"js:undefined", label, true, QStringLiteral("null")},
        {"js:6 * 7", label, true, QStringLiteral("42")},
        {"js:input.length > 3", label, true, QStringLiteral("true")},
        {"js:var parts = input.split('|'); parts[2].split(':')[1]", label, true, QStringLiteral("20240315")},
        {"js:", label, false, QStringLiteral("JavaScript rule is empty")},
        {"JS:", label, false, QStringLiteral("JavaScript rule is empty")},
        {"js:notDeclared", label, false, QStringLiteral("ReferenceError: notDeclared is not defined"), true},
        {"js:throw new Error('bad label')", label, false, QStringLiteral("Error: bad label"), true},
        {"js:throw 'plain'", label, false, QStringLiteral("plain")},
        {"js:input.split(", label, false, QStringLiteral("SyntaxError"), true},
        // A variable of an earlier evaluation is gone: each runs in a fresh engine.
        {"js:typeof parts", label, true, QStringLiteral("undefined")},
        // Regular expressions: group 1 first, else the whole match.
        {"SN:([A-Z0-9-]+)", label, true, QStringLiteral("QV48-0007")},
        {"DATE:\\d{8}", label, true, QStringLiteral("DATE:20240315")},
        {"L(\\d+)?X", QStringLiteral("LX"), true, QStringLiteral("LX")},
        {"L(\\d+)?X", QStringLiteral("L7X"), true, QStringLiteral("7")},
        {"L()X", QStringLiteral("LX"), true, QStringLiteral("LX")},
        {"q*", QStringLiteral("abc"), true, QString()},
        {"sn:(\\w+)", label, false, QStringLiteral("No match")},
        {"^LOT", QStringLiteral("SN:1\nLOT:2"), false, QStringLiteral("No match")},
        {"1$", QStringLiteral("SN:1\nLOT:2"), false, QStringLiteral("No match")},
        {"1.LOT", QStringLiteral("SN:1\nLOT:2"), false, QStringLiteral("No match")},
        {"(?<year>\\d{4})", QStringLiteral("made 2024"), true, QStringLiteral("2024")},
        {"\\u{41}", QStringLiteral("A"), false, QStringLiteral("No match")}, // not Unicode mode
        {" SN", QStringLiteral("SN"), false, QStringLiteral("No match")},    // the pattern is not trimmed
    };
    const BatteryScanRuleParser parser(kTestLimit);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        const Result r = extract(parser, QString::fromUtf8(c.rule), c.scanned);
        EXPECT_EQ(r.ok, c.ok) << r.text.toStdString();
        if (c.prefixOnly)
            EXPECT_TRUE(r.text.startsWith(c.expected)) << r.text.toStdString();
        else
            EXPECT_EQ(r.text, c.expected);
    }
}

TEST(BatteryScanRuleParser, APatternThatDoesNotCompileFailsWithTheCompilersMessage)
{
    const BatteryScanRuleParser parser(kTestLimit);
    for (const char* pattern : {"(", "[a-", "a{2,1}", "*x"}) {
        SCOPED_TRACE(pattern);
        const Result r = extract(parser, QString::fromLatin1(pattern), QStringLiteral("abc"));
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.text.isEmpty());
        EXPECT_NE(r.text, QStringLiteral("No match"));
    }
}

TEST(BatteryScanRuleParser, TheScannedTextReachesTheScriptUnchanged)
{
    const QString texts[] = {
        QStringLiteral("quote\" apostrophe' backslash\\ end"),
        QStringLiteral("line1\nline2\r\nline3"),
        QString::fromUtf8("电池-批号\t制表"),
        QString(QChar(0)) + QStringLiteral("nul\x01\x1f\x7f") + QString(QChar(0x2028)) + QStringLiteral("sep"),
        QStringLiteral("\"; throw 'injected'; \""),
        QStringLiteral("</script>${input}`"),
    };
    const BatteryScanRuleParser parser(kTestLimit);
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        const Result same = extract(parser, QStringLiteral("js:input"), text);
        ASSERT_TRUE(same.ok) << same.text.toStdString();
        EXPECT_EQ(same.text, text);
        EXPECT_EQ(extract(parser, QStringLiteral("js:String(input.length)"), text).text, QString::number(text.size()));
        // A regular expression sees the same text.
        EXPECT_EQ(extract(parser, QStringLiteral("^[\\s\\S]*$"), text).text, text);
    }
}

TEST(BatteryScanRuleParser, ScriptsGetTheRuleAsTypedAndOtherFailuresPassThrough)
{
    QString seenScript;
    QString seenInput;
    const BatteryScanRuleParser recording([&](QString script, QString input) -> QCoro::Task<QString> {
        seenScript = script;
        seenInput = input;
        co_return QStringLiteral("ok");
    });
    EXPECT_EQ(extract(recording, QStringLiteral("jS: Input.Trim() "), QStringLiteral("A B")).text, "ok");
    EXPECT_EQ(seenScript, QStringLiteral(" Input.Trim() ")) << "case kept, not trimmed";
    EXPECT_EQ(seenInput, QStringLiteral("A B"));

    const BatteryScanRuleParser failing([](QString, QString) -> QCoro::Task<QString> {
        throw std::runtime_error("evaluator broke");
        co_return QString();
    });
    EXPECT_THROW(syncAwait(failing.extract(QStringLiteral("js:1"), QStringLiteral("x"))), std::runtime_error);
    // The empty script never reaches an evaluator.
    EXPECT_EQ(extract(failing, QStringLiteral("js:"), QStringLiteral("x")).text, "JavaScript rule is empty");
}

TEST(BatteryScanRuleParser, ARuleThatRunsPastTheLimitIsStoppedAndTheLoopKeepsRunning)
{
    const BatteryScanRuleParser parser(kRunawayLimit);
    const QString expected = BatteryScanScriptRunner::timeLimitMessage(kRunawayLimit);
    const char* endless[] = {
        "js:while (true) {}",
        "js:for (;;) { input += 'x'; if (input.length > 1e6) input = ''; }",
        "js:({ toString() { for (;;) {} } })", // the completion value's text never comes
        "js:function f() { return f2(); } function f2() { for (;;) {} } f()",
        "js:for (;;) { try { for (;;) {} } catch (e) {} }", // the stop cannot be caught
    };
    for (const char* rule : endless) {
        SCOPED_TRACE(rule);
        // While the engine runs, the event loop goes on: a timer posted now fires before
        // the rule's result arrives.
        bool timerRan = false;
        bool timerRanFirst = false;
        QTimer::singleShot(0, [&] { timerRan = true; });
        auto task = [&]() -> QCoro::Task<Result> {
            Result r;
            try {
                r = {true, co_await parser.extract(QString::fromLatin1(rule), QStringLiteral("x"))};
            } catch (const BatteryScanRuleException& failure) {
                r = {false, failure.message()};
            }
            timerRanFirst = timerRan;
            co_return r;
        };
        const Result r = syncAwait(task());
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text, expected);
        EXPECT_TRUE(timerRanFirst) << "the window would have frozen";
    }
    // The engine of the next rule is a fresh one, not left interrupted.
    EXPECT_EQ(extract(parser, QStringLiteral("js:'next'"), QStringLiteral("x")).text, "next");
}

TEST(BatteryScanRuleParser, OverlappingCallsOnOneParserDoNotMix)
{
    const BatteryScanRuleParser parser(kTestLimit);
    auto both = [&]() -> QCoro::Task<QStringList> {
        auto first = parser.extract(QStringLiteral("js:var v = input + '-1'; v"), QStringLiteral("A"));
        auto second = parser.extract(QStringLiteral("js:typeof v === 'undefined' ? input : 'leaked'"), QStringLiteral("B"));
        QStringList out;
        out << co_await std::move(first);
        out << co_await std::move(second);
        co_return out;
    };
    EXPECT_EQ(syncAwait(both()), (QStringList{QStringLiteral("A-1"), QStringLiteral("B")}));
}
