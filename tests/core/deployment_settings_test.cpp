/*
 * Checks how DeploymentSettings lays settings over built-in defaults, both from a Json value
 * handed to its constructor and from a file on disk. The file tests go through loadText, which
 * writes the text to a temporary folder, points an environment variable at it and calls
 * loadDefault, so reading and parsing take part too. Values are then read back through text() and
 * integer(), while unreadFile() tells a file refused as a whole from one that lost a single
 * setting. Tables of named cases drive most tests, and the name is streamed into each expectation
 * to identify the failing row.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <QFile>
#include <QTemporaryDir>

#include "core/deployment_settings.h"
#include "core/json.h"
#include "core/json_tree_builder.h"
#include "support/log_capture.h"

namespace {

// A file's values take the place of the defaults, its other keys are kept, and the rest
// stays at the defaults.
TEST(DeploymentSettings, FileValuesOverTheDefaults)
{
    struct Case {
        const char* name;
        Json file;
        const char* key;
        QString text;
    };
    // A null in the file still replaces the default and reads as empty text, unlike a key left
    // out, which keeps the default. A root that is not an object contributes nothing.
    const Case cases[] = {
        {"a value of the file", Json{{DeploymentSettings::kTelemetryGatewayUrl, "https://gw.example"}},
         DeploymentSettings::kTelemetryGatewayUrl, QStringLiteral("https://gw.example")},
        {"a default the file leaves out", Json{{"other", 1}}, DeploymentSettings::kPrivacyPolicyUrl,
         QStringLiteral("https://privacy.invalid")},
        {"a key of the file's own", Json{{"other", "x"}}, "other", QStringLiteral("x")},
        {"a null of the file", Json{{DeploymentSettings::kPrivacyPolicyUrl, nullptr}}, DeploymentSettings::kPrivacyPolicyUrl,
         QString()},
        {"not an object", Json::array({1}), DeploymentSettings::kPrivacyPolicyUrl, QStringLiteral("https://privacy.invalid")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DeploymentSettings(c.file).text(c.key), c.text) << c.name;
}

// A file of 70,000 keys (1 MiB, the largest the loader reads) is taken whole; merging it
// took quadratic time.
TEST(DeploymentSettings, TakesAFileOfManyKeys)
{
    std::string text = "{";
    // Each entry takes 5 bytes plus its digits twice, so 15 for a five-digit number. All 70,000
    // come to 1,027,780 bytes, just under the 1,048,576 of 1 MiB.
    for (int i = 0; i < 70000; ++i)
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    // The loop leaves a trailing comma, so this last key is needed to keep the text valid JSON.
    text += "\"" + std::string(DeploymentSettings::kTelemetryGatewayUrl) + "\":\"https://gw.example\"}";
    const DeploymentSettings settings(parseJsonOrDiscard(std::string_view(text)));
    EXPECT_EQ(settings.text(DeploymentSettings::kTelemetryGatewayUrl), QStringLiteral("https://gw.example"));
    EXPECT_EQ(settings.integer("k69999"), 69999);
    EXPECT_EQ(settings.text(DeploymentSettings::kPrivacyPolicyUrl), QStringLiteral("https://privacy.invalid"));
}

// Loads the text as the settings file that QUORVANE_DEPLOYMENT_SETTINGS names.
DeploymentSettings loadText(const QTemporaryDir& dir, const QByteArray& text)
{
    const QString path = dir.filePath(QStringLiteral("deployment.json"));
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(text);
    // Closing flushes the buffered bytes; loading before that could see an empty or partial file.
    file.close();
    qputenv("QUORVANE_DEPLOYMENT_SETTINGS", path.toLocal8Bit());
    DeploymentSettings settings = DeploymentSettings::loadDefault();
    // The variable belongs to the whole process, so it is removed before later tests can pick up
    // this path.
    qunsetenv("QUORVANE_DEPLOYMENT_SETTINGS");
    return settings;
}

// nested("[", "]", 2) gives [[1]]; the inner text must itself be valid JSON.
QByteArray nested(const char* open, const char* close, int depth, const QByteArray& inner = "1")
{
    return QByteArray(open).repeated(depth) + inner + QByteArray(close).repeated(depth);
}

// A setting whose value nests past the reader's depth (400,000 deep crashed every start
// when it was printed) is ignored with a line that names it, never its value; the other
// settings of the file still count.
TEST(DeploymentSettings, ASettingNestedTooDeepIsIgnoredByName)
{
    struct Case {
        const char* name;
        const char* key;
        QByteArray value;
        QString expected; // the setting as read
    };
    const QByteArray secret = "\"SECRET-VALUE\"";
    // The root object is a level as well: kMaxDepth arrays inside it make kMaxDepth + 1 levels,
    // and kMaxDepth - 1 arrays land exactly on the limit. The accepted value reads back as its
    // JSON text.
    const Case cases[] = {
        {"backendEndpoint in arrays 400,000 deep", DeploymentSettings::kBackendEndpoint, nested("[", "]", 400000, secret),
         QStringLiteral("https://backend.invalid/v1")},
        {"vendorCanLibraryPath in objects 100,000 deep", DeploymentSettings::kVendorCanLibraryPath,
         nested("{\"a\":", "}", 100000, secret), QString()},
        {"backendEndpoint one level past the limit", DeploymentSettings::kBackendEndpoint,
         nested("[", "]", int(JsonTreeBuilder::kMaxDepth), secret), QStringLiteral("https://backend.invalid/v1")},
        {"vendorCanLibraryPath at the limit", DeploymentSettings::kVendorCanLibraryPath,
         nested("[", "]", int(JsonTreeBuilder::kMaxDepth) - 1, "1"),
         QString::fromLatin1(nested("[", "]", int(JsonTreeBuilder::kMaxDepth) - 1, "1"))},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        LogCapture log;
        const QByteArray text = QByteArray("{\"guardWordA\": \"0x1234\", \"") + c.key + "\": " + c.value
            + ", \"guardWordB\": 7}";
        const DeploymentSettings settings = loadText(dir, text);
        EXPECT_EQ(settings.text(c.key), c.expected) << c.name;
        EXPECT_EQ(settings.integer(DeploymentSettings::kGuardWordA), 0x1234) << c.name << ": the settings before it";
        EXPECT_EQ(settings.integer(DeploymentSettings::kGuardWordB), 7) << c.name << ": the settings after it";
        EXPECT_FALSE(settings.unreadFile()) << c.name << ": the file was read";
        // Only the row at the limit expects its nested text back, so every other row must log the
        // ignored line.
        const bool ignored = c.expected != QString::fromLatin1(nested("[", "]", int(JsonTreeBuilder::kMaxDepth) - 1, "1"));
        EXPECT_EQ(log.contains(QStringLiteral("deployment setting %1 nests too deeply").arg(QLatin1String(c.key))), ignored)
            << c.name << log.all().left(400).toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("SECRET"))) << c.name << ": never the value";
    }
}

// A file that is there but not read is kept with why, for the notice after the start.
TEST(DeploymentSettings, AFileNotReadIsKeptWithWhy)
{
    struct Case {
        const char* name;
        QByteArray text;
        std::optional<DeploymentSettings::UnreadFile::Why> why;
    };
    using Why = DeploymentSettings::UnreadFile::Why;
    // Trailing spaces are valid JSON, so the row above 1 MiB, 17 bytes over the limit, is refused
    // for its size alone.
    const Case cases[] = {
        {"not JSON", "guardWordA = 7", Why::notJsonObject},
        {"cut short", R"({"guardWordA": "0x1234", "vendorCanLibraryPath": "/opt/li)", Why::notJsonObject},
        {"an array", "[1, 2]", Why::notJsonObject},
        {"nested too deep at its root", nested("[", "]", 400000), Why::notJsonObject},
        {"above 1 MiB", R"({"guardWordA": 7})" + QByteArray(DeploymentSettings::kMaxFileBytes, ' '), Why::tooLarge},
        {"a good file", R"({"guardWordA": 7})", std::nullopt},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        const DeploymentSettings settings = loadText(dir, c.text);
        // Must be an ASSERT, since the lines below dereference the optional.
        ASSERT_EQ(settings.unreadFile().has_value(), c.why.has_value()) << c.name;
        if (!c.why)
            continue;
        EXPECT_EQ(settings.unreadFile()->why, *c.why) << c.name;
        EXPECT_EQ(settings.unreadFile()->path, dir.filePath(QStringLiteral("deployment.json"))) << c.name;
        // The text cut short holds 0x1234 before the cut and the oversized one holds 7, so 0 shows
        // that no value is taken from a refused file.
        EXPECT_EQ(settings.integer(DeploymentSettings::kGuardWordA), 0) << c.name << ": the defaults apply";
    }
}

} // namespace
