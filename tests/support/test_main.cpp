// One main for every test program: a QApplication (offscreen unless told otherwise) so
// that event loops, timers, widgets and web views work, then GoogleTest.
#include <gtest/gtest.h>

#include <string_view>
#include <iostream>
#include <string>

#include <QApplication>
#include <QStandardPaths>

#include "core/fire_and_forget.h"
#include "generated/app_localizations.h"

namespace {
// A program holds the tests of several files; --tests-of=<file name without .cpp> runs one
// file's cases only (as CTest and the sanitizer job start it), beside any --gtest_filter.
constexpr std::string_view kTestsOf = "--tests-of=";

std::string takeTestsOf(int& argc, char** argv)
{
    std::string file;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument.substr(0, kTestsOf.size()) == kTestsOf)
            file = std::string(argument.substr(kTestsOf.size()));
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
    return file;
}

bool definedIn(const char* path, const std::string& file)
{
    const std::string_view source(path);
    const std::string name = "/" + file + ".cpp";
    return source.size() >= name.size() && source.substr(source.size() - name.size()) == name;
}

// gtest's filter syntax: patterns with * and ?, split by ':', the negative ones after a '-'.
bool globMatch(std::string_view pattern, std::string_view name)
{
    if (pattern.empty())
        return name.empty();
    if (pattern[0] == '*')
        return globMatch(pattern.substr(1), name) || (!name.empty() && globMatch(pattern, name.substr(1)));
    return !name.empty() && (pattern[0] == '?' || pattern[0] == name[0]) && globMatch(pattern.substr(1), name.substr(1));
}

bool anyMatches(std::string_view patterns, std::string_view name)
{
    while (true) {
        const std::size_t end = patterns.find(':');
        if (globMatch(patterns.substr(0, end), name))
            return true;
        if (end == std::string_view::npos)
            return false;
        patterns.remove_prefix(end + 1);
    }
}

bool filterTakes(std::string_view filter, std::string_view name)
{
    const std::size_t dash = filter.find('-');
    const std::string_view positive = filter.substr(0, dash);
    const bool taken = positive.empty() || anyMatches(positive, name);
    return taken && (dash == std::string_view::npos || !anyMatches(filter.substr(dash + 1), name));
}

// Narrows the filter to the cases defined in that file (and named by a filter given as
// well); false when it defines none.
bool runOnlyTestsOf(const std::string& file)
{
    const std::string given = GTEST_FLAG_GET(filter);
    std::string cases;
    bool defined = false;
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
        const ::testing::TestSuite& suite = *unit.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j) {
            const ::testing::TestInfo& test = *suite.GetTestInfo(j);
            if (!definedIn(test.file(), file))
                continue;
            defined = true;
            const std::string name = std::string(suite.name()) + "." + test.name();
            if (filterTakes(given, name))
                cases += (cases.empty() ? "" : ":") + name;
        }
    }
    // No case left by the filter given: one that matches nothing, as gtest would run.
    GTEST_FLAG_SET(filter, cases.empty() ? std::string("-*") : cases);
    return defined;
}
} // namespace

int main(int argc, char** argv)
{
    const std::string testsOf = takeTestsOf(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never touch the real user's preference or data folders.
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("QuorvaneTests"));
    QApplication::setApplicationName(QStringLiteral("quorvane-tests"));
    AppLocalizations::setActiveLanguage(QStringLiteral("en"));
    ::testing::InitGoogleTest(&argc, argv);
    if (!testsOf.empty() && !runOnlyTestsOf(testsOf)) {
        std::cerr << "no test is defined in " << testsOf << ".cpp\n";
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    // As the program's own quit: the work the last test's objects left behind comes back
    // and ends (their owners are gone), rather than staying suspended at exit.
    settleDetachedWork(std::chrono::milliseconds(5000));
    return result;
}
