// What a new user meets first, on the real program: build/bin/monitor_session runs the
// application's entry point offscreen from a clean profile, with a deployment file that
// lacks what a fresh machine lacks (a crash-report address, a usable vendor CAN library)
// and no Bluetooth adapter; its robot agrees to both consents and searches with the GC CAN
// and the Bluetooth transport, then saves the panel's headings in both themes. Its report
// and screenshots stay in build/artifacts/firstuse/<case>/.
#include <gtest/gtest.h>

#include <QBluetoothLocalDevice>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "core/json.h"
#include "support/test_paths.h"

namespace {
const QString kBinaryDir = TestPaths::build();
const std::string kPrivacyFailure = "Privacy settings could not be saved or cleared completely.";
const std::string kAddressFailure = "Diagnostics could not be switched on: the crash-report address in the deployment "
                                    "settings is not valid.";

struct ProgramRun {
    bool finished = false;
    int exitCode = -1;
    QString log;
    Json result;
};

// A clean profile of its own (preferences, data, single-instance socket) under root.
QProcessEnvironment profileEnvironment(const QDir& root, const char* lang)
{
    for (const char* folder : {"config", "data", "cache", "home", "runtime"})
        root.mkpath(QString::fromLatin1(folder));
    QFile::setPermissions(root.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("LANG"), QString::fromLatin1(lang) + QStringLiteral(".UTF-8"));
    env.insert(QStringLiteral("LANGUAGE"), QString::fromLatin1(lang));
    env.remove(QStringLiteral("LC_ALL"));
    env.remove(QStringLiteral("LC_MESSAGES"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    return env;
}

ProgramRun finish(QProcess& process, const QString& resultFile)
{
    ProgramRun run;
    run.finished = process.waitForFinished(120000);
    if (!run.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    run.log = QString::fromLocal8Bit(process.readAll());
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    QFile file(resultFile);
    if (!resultFile.isEmpty() && file.open(QIODevice::ReadOnly))
        run.result = parseJsonOrDiscard(QString::fromUtf8(file.readAll()));
    return run;
}

ProgramRun playFirstUse(const Json& deployment, const char* lang, const QString& artifacts)
{
    QTemporaryDir profile;
    const QDir root(profile.path());
    QFile settings(root.filePath(QStringLiteral("deployment.json")));
    if (!settings.open(QIODevice::WriteOnly))
        return {};
    settings.write(QByteArray::fromStdString(deployment.dump()));
    settings.close();
    QProcessEnvironment env = profileEnvironment(root, lang);
    env.insert(QStringLiteral("QUORVANE_DEPLOYMENT_SETTINGS"), settings.fileName());
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(kBinaryDir + QStringLiteral("/bin/monitor_session"), {QStringLiteral("firstuse"), artifacts});
    return finish(process, QDir(artifacts).filePath(QStringLiteral("firstuse.json")));
}

const Json& stepOf(const Json& result, const std::string& name)
{
    static const Json none = Json::object();
    for (const Json& step : result["steps"])
        if (step.value("step", std::string()) == name)
            return step;
    return none;
}

bool mentions(const Json& strings, const std::string& part)
{
    for (const Json& s : strings)
        if (s.get<std::string>().find(part) != std::string::npos)
            return true;
    return false;
}
} // namespace

// The crash-report address of a fresh deployment is empty: agreeing to diagnostics stores
// the consent without the failure note, with one log line. The vendor library is missing,
// given as a relative path or no library at all, and there is no Bluetooth adapter: each
// search ends at once with the panel's empty state and a short reason, and "Search again"
// lists no channel that cannot be opened. The panel's headings keep their weight in Chinese.
TEST(FirstUse, ConsentsSearchesAndHeadingsOnAFreshMachine)
{
    QTemporaryDir files;
    const QString notALibrary = QDir(files.path()).filePath(QStringLiteral("libECanVci64.so"));
    {
        QFile f(notALibrary);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("text, not a shared object");
    }
    struct Case {
        const char* name;
        const char* lang;
        QString library;
        const char* crashReportDsn; // none when null
        const char* gcCanReason;
        const char* bluetoothReason;
        bool privacyFailure;        // a broken address is a real failure, told as such
    };
    const Case cases[] = {
        {"missing-library", "en_US", QDir(files.path()).filePath(QStringLiteral("absent/libECanVci64.so")), nullptr,
         "The GC CAN driver library was not found. Set its path in the deployment settings.",
         "No Bluetooth adapter was found on this computer.", false},
        {"relative-path", "zh_CN", QStringLiteral("libfakecan.so"), nullptr,
         "部署设置中的 GC CAN 驱动库路径必须是绝对路径。", "此电脑上未找到蓝牙适配器。", false},
        {"not-a-library", "en_US", notALibrary, "https://reports.example.com/no-key",
         "The GC CAN driver library could not be loaded.", "No Bluetooth adapter was found on this computer.", true},
    };
    const bool adapterHere = QBluetoothLocalDevice().isValid();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString artifacts = kBinaryDir + QStringLiteral("/artifacts/firstuse/") + QString::fromLatin1(c.name);
        QDir(artifacts).removeRecursively();
        QDir().mkpath(artifacts);
        Json deployment = {{"vendorCanLibraryPath", c.library.toStdString()}};
        if (c.crashReportDsn)
            deployment["crashReportDsn"] = c.crashReportDsn;
        const ProgramRun run = playFirstUse(deployment, c.lang, artifacts);
        const std::string log = run.log.toStdString();
        ASSERT_TRUE(run.finished) << log;
        ASSERT_TRUE(run.result.is_object()) << "no firstuse.json\n" << log;
        ASSERT_EQ(run.exitCode, 0) << run.result.value("error", std::string()) << "\n" << log;

        const Json& consents = stepOf(run.result, "consentsStored");
        EXPECT_TRUE(consents.value("cloudUpload", false));
        EXPECT_EQ(consents.value("diagnostics", true), !c.privacyFailure);
        // Told as what it is: the consent was stored, the address is wrong.
        EXPECT_FALSE(mentions(consents["snackBars"], kPrivacyFailure)) << consents.dump();
        EXPECT_EQ(mentions(consents["snackBars"], kAddressFailure), c.privacyFailure) << consents.dump();
        EXPECT_EQ(run.log.count(QStringLiteral("no crash-report address configured")), c.crashReportDsn ? 0 : 1) << log;

        const std::vector<std::pair<const char*, const char*>> searches = {
            {"gcCan", c.gcCanReason}, {"gcCanAgain", c.gcCanReason}, {"ble", adapterHere ? nullptr : c.bluetoothReason}};
        for (const auto& [name, reason] : searches) {
            if (!reason)
                continue;
            const Json& step = stepOf(run.result, name);
            EXPECT_TRUE(step.value("searchEnded", false)) << name << ": still searching\n" << step.dump();
            EXPECT_FALSE(step.value("spinner", true)) << name;
            EXPECT_EQ(step.value("emptyState", std::string()), reason) << name;
            EXPECT_EQ(step["listed"], Json::array()) << name << ": a channel that cannot be opened is listed";
            EXPECT_EQ(step.value("cards", -1), 0) << name;
        }

        // Chinese headings are bold: the fallback that draws their glyphs has a bold weight.
        const Json& headings = stepOf(run.result, "headings");
        EXPECT_GT(headings.value("chineseBoldInkRatio", 0.0), 1.15) << headings.dump();
        const QString language = QString::fromLatin1(c.lang).left(2);
        for (const char* theme : {"light", "dark"})
            EXPECT_TRUE(QFile::exists(QStringLiteral("%1/headings-%2-%3.png").arg(artifacts, language, QString::fromLatin1(theme))));
    }
}

// A deployment file named by the environment that is not there: one line names it, and
// the program runs on the defaults.
TEST(FirstUse, AMissingDeploymentFileNamedByTheEnvironmentIsLoggedByItsPath)
{
    QTemporaryDir profile;
    const QDir root(profile.path());
    const QString missing = root.filePath(QStringLiteral("nowhere/deployment.json"));
    QProcessEnvironment env = profileEnvironment(root, "en_US");
    env.insert(QStringLiteral("QUORVANE_DEPLOYMENT_SETTINGS"), missing);
    env.insert(QStringLiteral("QUORVANE_SCREENSHOT"), root.filePath(QStringLiteral("shot.png")));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(kBinaryDir + QStringLiteral("/bin/quorvane"), QStringList());
    const ProgramRun run = finish(process, QString());
    ASSERT_TRUE(run.finished) << run.log.toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.log.toStdString();
    const QStringList lines = run.log.split(QLatin1Char('\n'));
    EXPECT_EQ(lines.filter(missing).size(), 1) << run.log.toStdString();
    EXPECT_EQ(lines.filter(QStringLiteral("does not exist")).size(), 1) << run.log.toStdString();
}
