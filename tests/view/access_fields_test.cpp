// The access editors' parts without a backend: the prefix list as typed, its form check,
// the working copy of a policy, the feature rows and the effective-access preview.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>

#include "appwrite/access_template.h"
#include "view/widgets/access_feature_fields.h"
#include "view/widgets/access_prefix_field.h"
#include "view/widgets/access_prefix_lines.h"
#include "view/widgets/effective_access_preview.h"
#include "view_model/user_access_editor.h"

TEST(AccessPrefixLines, OneDistinctTrimmedPrefixPerLineInTheOrderTyped)
{
    const std::pair<const char*, QStringList> cases[] = {
        {"", {}},
        {" \n\r\n  \n", {}},
        {"ZWB", {"ZWB"}},
        {"  QV  \r\nZWB\rQV\n\n\nAB ", {"QV", "ZWB", "AB"}},
        {"a b\nA B\na b", {"a b", "A B"}},
        {"\t X\t", {"X"}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(accessPrefixLines(QString::fromLatin1(text)), expected) << text;
}

TEST(AccessPrefixField, EachTrimmedPrefixMayHaveAtMost128Characters)
{
    const QString at = QString(128, QLatin1Char('x'));
    const QString over = QString(129, QLatin1Char('x'));
    EXPECT_FALSE(AccessPrefixField::check(at));
    EXPECT_FALSE(AccessPrefixField::check(QStringLiteral("  ") + at + QStringLiteral("  \nQV")));
    EXPECT_EQ(AccessPrefixField::check(QStringLiteral("QV\n") + over),
              QStringLiteral("Names and individual prefixes must not exceed 128 characters"));
}

namespace {
const AccessTemplate kService(QStringLiteral("service"), QStringLiteral("Service"), {"config.read", "logs.read"}, {"QV"});
const AccessTemplate kAdmins(QStringLiteral("admins"), QStringLiteral("Admins"), {"access.manage"}, {});

ManagedUser user(std::optional<UserAccessPolicy::Fields> fields)
{
    ManagedUser u{QStringLiteral("u1"), QStringLiteral("Ann"), std::nullopt};
    if (fields)
        u.policy = UserAccessPolicy(u.id, *fields);
    return u;
}
} // namespace

TEST(UserAccessEditor, AUserWithoutPolicyStartsIndividualEnabledAndEmpty)
{
    UserAccessEditor editor(user(std::nullopt), {kService});
    EXPECT_EQ(editor.policy().templateId(), "");
    EXPECT_TRUE(editor.policy().enabled());
    EXPECT_EQ(editor.featureAdjustment("config.read"), false) << "individual permissions have no inherit";
    EXPECT_TRUE(editor.effective().features.isEmpty());
    editor.setFeature("logs.read", false);
    EXPECT_TRUE(editor.policy().featureRemovals().isEmpty()) << "unticking never removes";
    editor.setFeature("access.manage", true);
    EXPECT_TRUE(editor.policy().featureAdditions().isEmpty()) << "management is never set here";
}

TEST(UserAccessEditor, ChoicesAgainstATemplateAndSwitchingToIndividualFreezesTheGrant)
{
    UserAccessEditor editor(user(UserAccessPolicy::Fields{.templateId = "service", .enabled = false}), {kService, kAdmins});
    editor.setFeature("logs.read", false);
    editor.setFeature("charts.read", true);
    editor.setPrefixes({.additions = QStringList{"AB"}, .removals = QStringList{"QV"}});
    EXPECT_EQ(editor.featureAdjustment("logs.read"), false);
    EXPECT_EQ(editor.featureAdjustment("config.read"), std::nullopt);
    editor.setEnabled(true);
    EXPECT_EQ(editor.effective().features, (QStringList{"config.read", "charts.read"}));
    editor.setFeature("logs.read", std::nullopt);
    EXPECT_EQ(editor.effective().features, (QStringList{"config.read", "logs.read", "charts.read"})) << "inherit restores";
    editor.setFeature("logs.read", false);
    editor.setEnabled(false);

    editor.selectTemplate(QString());
    EXPECT_EQ(editor.policy().templateId(), "");
    EXPECT_FALSE(editor.policy().enabled()) << "the enabled flag stays";
    EXPECT_EQ(editor.policy().featureAdditions(), (QStringList{"config.read", "charts.read"})) << "computed as if enabled";
    EXPECT_EQ(editor.policy().blePrefixAdditions(), QStringList{"AB"});
    EXPECT_TRUE(editor.policy().featureRemovals().isEmpty());

    editor.selectTemplate("service");
    EXPECT_EQ(editor.policy().featureAdditions(), (QStringList{"config.read", "charts.read"})) << "kept as additions";

    editor.selectTemplate("gone");
    EXPECT_TRUE(editor.missing());
}

TEST(AccessFeatureFields, NoManagementRowAndAThreeWayChoiceAgainstATemplate)
{
    AccessFeatureFields individual([](const QString&) { return std::optional(false); }, [](const QString&, std::optional<bool>) {},
                                   nullptr, true);
    EXPECT_FALSE(individual.findChild<QWidget*>("access-feature-access.manage"));
    EXPECT_TRUE(individual.findChild<QCheckBox*>("access-feature-config.read"));

    std::vector<std::pair<QString, std::optional<bool>>> changes;
    AccessFeatureFields bound([](const QString& id) { return id == "logs.read" ? std::optional(false) : std::nullopt; },
                              [&](const QString& id, std::optional<bool> c) { changes.emplace_back(id, c); }, &kAdmins, true);
    EXPECT_FALSE(bound.findChild<QWidget*>("access-feature-access.manage"));
    auto* logs = bound.findChild<QWidget*>("access-feature-logs.read")->findChild<QComboBox*>();
    EXPECT_EQ(logs->currentIndex(), 2) << "deny";
    logs->activated(1);
    EXPECT_EQ(changes, (std::vector<std::pair<QString, std::optional<bool>>>{{"logs.read", true}}));
}

TEST(EffectiveAccessPreview, ShowsKnownFeaturesInOrderManagementIncludedAndNoUnknownIds)
{
    EffectiveAccessPreview preview({{"logs.read", "made.up", "access.manage", "config.read"}, {"QV", "ZWB"}});
    EXPECT_EQ(preview.featureNames(), (QStringList{"Read configuration", "Read logs", "Permission management"}));
    EXPECT_EQ(preview.prefixes(), (QStringList{"QV", "ZWB"}));
}
