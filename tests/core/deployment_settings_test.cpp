#include <gtest/gtest.h>

#include <string>

#include "core/deployment_settings.h"
#include "core/json.h"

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
    for (int i = 0; i < 70000; ++i)
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text += "\"" + std::string(DeploymentSettings::kTelemetryGatewayUrl) + "\":\"https://gw.example\"}";
    const DeploymentSettings settings(parseJsonOrDiscard(std::string_view(text)));
    EXPECT_EQ(settings.text(DeploymentSettings::kTelemetryGatewayUrl), QStringLiteral("https://gw.example"));
    EXPECT_EQ(settings.integer("k69999"), 69999);
    EXPECT_EQ(settings.text(DeploymentSettings::kPrivacyPolicyUrl), QStringLiteral("https://privacy.invalid"));
}

} // namespace
