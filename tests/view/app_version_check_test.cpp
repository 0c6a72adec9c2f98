/*
 * Checks, one table row at a time, the rule that decides whether a published version asks for the
 * update prompt: it needs a positive build number and a version text, and must differ from the
 * running version in text or build.
 */
#include <gtest/gtest.h>

#include "view/app_version_check.h"

TEST(AppVersionCheck, OnlyAPublishedVersionWithTextAndBuildThatDiffersAsksForThePrompt)
{
    struct Case {
        const char* name;
        VersionApp published;
        const char* runningVersion;
        // Text, while the published build is a number, so 7 has to match "7".
        const char* runningBuild;
        bool prompt;
    };
    // The direction of the difference does not matter: build 5 against a running 6 prompts just as
    // build 7 does.
    const Case cases[] = {
        {"build number 0", {"1.2.0", 0, {}}, "1.1.0", "6", false},
        {"no version text", {"", 7, {}}, "1.1.0", "6", false},
        {"same version and build", {"1.2.0", 7, {}}, "1.2.0", "7", false},
        {"same text, newer build", {"1.2.0", 7, {}}, "1.2.0", "6", true},
        {"same text, older build", {"1.2.0", 5, {}}, "1.2.0", "6", true},
        {"older version text", {"1.0.0", 6, {}}, "1.2.0", "6", true},
        {"negative build number", {"1.3.0", -1, {}}, "1.2.0", "6", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AppVersionCheck::requestsPrompt(c.published, QString::fromLatin1(c.runningVersion),
                                                  QString::fromLatin1(c.runningBuild)),
                  c.prompt)
            << c.name;
}
