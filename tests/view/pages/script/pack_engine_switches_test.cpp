// The engine's command line read as the engine reads it: whatever spelling the user gives,
// the switches that close the engine's network are the ones it takes.
#include <gtest/gtest.h>

#include "support/qstring_printer.h"
#include "view/pages/script/pack_engine_switches.h"

namespace {
const QStringList kOurs = {QStringLiteral("--force-webrtc-ip-handling-policy=disable_non_proxied_udp"),
                           QStringLiteral("--proxy-server=http://255.255.255.255:9"),
                           QStringLiteral("--proxy-bypass-list=<-loopback>")};

TEST(PackEngineSwitchesTest, SplitsTheVariableAsTheEngineDoes)
{
    struct Case {
        const char* text;
        QStringList words;
    };
    const Case cases[] = {
        {"", {}},
        {"   ", {}},
        {"--a  -b", {"--a", "-b"}},
        {"\"--no-proxy-server\"", {"--no-proxy-server"}},
        {"--user-agent=\"a b\" c", {"--user-agent=a b", "c"}},
        {"\"\" x", {"x"}},
        {"\" --a\"", {" --a"}},
        {"--a\t-b", {"--a\t-b"}},
        {"\"unclosed quote", {"unclosed quote"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PackEngineSwitches::splitFlags(QString::fromUtf8(c.text)), c.words) << c.text;
}

TEST(PackEngineSwitchesTest, NamesSwitchesAsTheEngineKeysThem)
{
    struct Case {
        const char* word;
        std::optional<QString> name;
    };
    const Case cases[] = {
        {"--no-proxy-server", QStringLiteral("no-proxy-server")},
        {"-no-proxy-server", QStringLiteral("no-proxy-server")},
        {"  --no-proxy-server\t", QStringLiteral("no-proxy-server")},
        {"--proxy-pac-url=http://x/=y", QStringLiteral("proxy-pac-url")},
        {"---no-proxy-server", QStringLiteral("-no-proxy-server")},
        {"-=x", QString()},
        {"--", std::nullopt},
        {"-", std::nullopt},
        {"no-proxy-server", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PackEngineSwitches::switchName(QString::fromUtf8(c.word)), c.name) << c.word;
}

// Every spelling of a switch that takes the proxy away goes; the rest stays, ours win.
TEST(PackEngineSwitchesTest, OursHoldWhateverIsGiven)
{
    const char* const given[] = {
        "--no-proxy-server",
        "-no-proxy-server",
        "\"--no-proxy-server\"",
        "\" -no-proxy-server \"",
        "--No-Proxy-Server",
        "--no-proxy-server=0",
        "--proxy-pac-url=data:,x",
        "-proxy-auto-detect",
        "--proxy-server=direct://",
        "--proxy-bypass-list=*",
        "-proxy-bypass-list=* --proxy-server=socks5://127.0.0.1:1",
        "--force-webrtc-ip-handling-policy=default",
        "--disable-gpu -- --no-proxy-server",
        "--",
        "--a=\"x y\" -no-proxy-server",
    };
    for (const char* text : given) {
        const QStringList words = PackEngineSwitches::splitFlags(QString::fromUtf8(text));
        const QStringList closed = PackEngineSwitches::closed(words, kOurs);
        EXPECT_TRUE(PackEngineSwitches::holds(closed, kOurs)) << text;
        // As the engine reads the variable written from them.
        const QStringList reread = PackEngineSwitches::splitFlags(PackEngineSwitches::joinFlags(closed));
        EXPECT_EQ(reread, closed) << text;
        EXPECT_TRUE(PackEngineSwitches::holds(reread, kOurs)) << text;
    }
}

TEST(PackEngineSwitchesTest, KeepsTheOtherSwitchesAndArguments)
{
    const QStringList given = PackEngineSwitches::splitFlags(
        QStringLiteral("--disable-gpu \"--user-agent=a b\" -no-proxy-server -- tail --no-proxy-server"));
    const QStringList closed = PackEngineSwitches::closed(given, kOurs);
    EXPECT_EQ(closed, QStringList({"--disable-gpu", "--user-agent=a b"}) + kOurs
                          + QStringList({"--", "tail", "--no-proxy-server"}));
    const auto taken = PackEngineSwitches::effective(closed);
    EXPECT_EQ(taken.at(QStringLiteral("user-agent")), QStringLiteral("a b"));
    EXPECT_EQ(taken.count(QStringLiteral("no-proxy-server")), 0U);
    // A word the variable cannot carry (a double quote) is left out rather than changed.
    EXPECT_EQ(PackEngineSwitches::joinFlags({QStringLiteral("--a=\"b"), QStringLiteral("--c")}), QStringLiteral("--c"));
}
} // namespace
