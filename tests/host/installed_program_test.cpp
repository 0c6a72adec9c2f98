// The installed program: this build, installed into a temporary folder with
// `cmake --install`, holds the program, its data folder (the application library, the
// libraries loaded at first use, the assets with the fonts) and a desktop entry with its
// icon; nothing installed names the build or the source tree, and the installed program,
// started under Xvfb with both trees hidden (a mount namespace of its own, where the machine
// grants one), comes up to its first frame with its fonts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <iostream>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include "support/test_paths.h"

namespace {
const char* const kProgramDir = "lib/quorvane";
const QStringList kDataLibraries = {"app.so",      "packwebview.so", "qtcamera.so",      "scanscript.so",
                                    "bluetooth.so", "keychain.so",   "barcodereader.so", "expression.so"};

struct Ran {
    bool finished = false;
    int exitCode = -1;
    QString output;
};

// Runs a program to its end; the limit only stops one that hangs.
Ran runProgram(const QString& program, const QStringList& arguments,
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Ran ran;
    ran.finished = process.waitForFinished(180000);
    if (!ran.finished) {
        process.kill();
        process.waitForFinished();
    }
    ran.output = QString::fromLocal8Bit(process.readAll());
    ran.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return ran;
}

QString canonical(const QString& path) { return QFileInfo(path).canonicalFilePath(); }

// The trees the installed files must not reach.
QStringList buildAndSource() { return {canonical(TestPaths::build()), canonical(TestPaths::source())}; }

bool within(const QString& path, const QString& folder)
{
    return !folder.isEmpty() && (path == folder || path.startsWith(folder + QLatin1Char('/')));
}

bool inTrees(const QString& text)
{
    for (const QString& tree : buildAndSource())
        if (text.contains(tree))
            return true;
    return false;
}

// The sanitizers' options name their suppression files in the source tree, which the
// program must not see: copies in the folder take their place.
void moveSuppressionsInto(QProcessEnvironment& env, const QString& folder)
{
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const QString variable = QString::fromLatin1(name);
        QStringList options = env.value(variable).split(QLatin1Char(':'), Qt::SkipEmptyParts);
        for (QString& option : options) {
            const QString path = option.section(QLatin1Char('='), 1);
            if (!option.startsWith(QLatin1String("suppressions=")) || !inTrees(canonical(path)))
                continue;
            const QString copy = QDir(folder).filePath(variable + QStringLiteral(".supp"));
            QFile::copy(path, copy);
            option = QStringLiteral("suppressions=") + copy;
        }
        if (env.contains(variable))
            env.insert(variable, options.join(QLatin1Char(':')));
    }
}

class InstalledProgramTest : public ::testing::Test {
protected:
    // One installation for all cases of the file.
    static void SetUpTestSuite()
    {
        prefixDir = new QTemporaryDir;
        const QStringList install{QStringLiteral("--install"), TestPaths::build(), QStringLiteral("--prefix"),
                                  prefixDir->path()};
        const Ran ran = runProgram(TestPaths::cmake(), install);
        installLog = new QString(ran.output);
        installed = ran.finished && ran.exitCode == 0;
    }
    static void TearDownTestSuite()
    {
        delete prefixDir;
        delete installLog;
    }
    void SetUp() override { ASSERT_TRUE(installed) << installLog->toStdString(); }

    static QString at(const QString& relative) { return QDir(prefixDir->path()).filePath(relative); }
    static QString programDir() { return at(QString::fromLatin1(kProgramDir)); }
    static QString dataDir() { return programDir() + QStringLiteral("/data"); }
    static QStringList elfFiles()
    {
        QStringList files{programDir() + QStringLiteral("/quorvane")};
        for (const QString& library : kDataLibraries)
            files << dataDir() + QLatin1Char('/') + library;
        return files;
    }

    static inline QTemporaryDir* prefixDir = nullptr;
    static inline QString* installLog = nullptr;
    static inline bool installed = false;
};

TEST_F(InstalledProgramTest, HoldsTheProgramItsDataFolderAndTheDesktopEntry)
{
    ASSERT_FALSE(within(canonical(prefixDir->path()), canonical(TestPaths::build())));
    ASSERT_FALSE(within(canonical(prefixDir->path()), canonical(TestPaths::source())));

    // bin/quorvane is a relative link to the program beside its data folder.
    const QByteArray link = QFile::encodeName(at(QStringLiteral("bin/quorvane")));
    char target[4096] = {};
    ASSERT_GT(::readlink(link.constData(), target, sizeof(target) - 1), 0);
    EXPECT_STREQ(target, "../lib/quorvane/quorvane");
    EXPECT_TRUE(QFileInfo(programDir() + QStringLiteral("/quorvane")).isExecutable());
    for (const QString& library : kDataLibraries)
        EXPECT_TRUE(QFileInfo::exists(dataDir() + QLatin1Char('/') + library)) << library.toStdString();

    // Every asset of the source tree, fonts included, with its bytes.
    const QString assets = TestPaths::source("/assets");
    int count = 0;
    for (QDirIterator it(assets, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString file = it.next();
        if (QFileInfo(file).fileName() == QLatin1String(".keep"))
            continue;
        const QString relative = QDir(assets).relativeFilePath(file);
        const QFileInfo copy(dataDir() + QStringLiteral("/assets/") + relative);
        EXPECT_TRUE(copy.isFile()) << relative.toStdString();
        EXPECT_EQ(copy.size(), QFileInfo(file).size()) << relative.toStdString();
        ++count;
    }
    EXPECT_GE(count, 5);

    // The desktop entry names the installed program and icon.
    QFile entry(at(QStringLiteral("share/applications/quorvane.desktop")));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(entry.readAll()).split(QLatin1Char('\n'));
    EXPECT_EQ(lines.value(0), QStringLiteral("[Desktop Entry]"));
    const QString iconPath = at(QStringLiteral("share/icons/hicolor/scalable/apps/quorvane.svg"));
    for (const QString& expected : {QStringLiteral("Type=Application"), QStringLiteral("Name=Quorvane"),
                                    QStringLiteral("Exec=\"%1\"").arg(at(QStringLiteral("bin/quorvane"))),
                                    QStringLiteral("Icon=%1").arg(iconPath)})
        EXPECT_TRUE(lines.contains(expected)) << expected.toStdString() << "\n"
                                              << lines.join(QLatin1Char('\n')).toStdString();
    // As the desktop reads it: the validator of desktop-file-utils (CI installs it) finds no
    // error, warning or hint.
    if (const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        !validator.isEmpty()) {
        QProcess validate;
        validate.setProcessChannelMode(QProcess::MergedChannels);
        validate.start(validator, {entry.fileName()});
        ASSERT_TRUE(validate.waitForFinished(30000));
        const QString said = QString::fromUtf8(validate.readAll()).trimmed();
        EXPECT_EQ(validate.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(validate.exitCode(), 0) << said.toStdString();
        EXPECT_TRUE(said.isEmpty()) << said.toStdString();
    } else {
        std::cout << "desktop-file-validate is not installed: the desktop entry was not validated\n";
    }
    QFile icon(iconPath);
    ASSERT_TRUE(icon.open(QIODevice::ReadOnly));
    QXmlStreamReader svg(&icon);
    ASSERT_TRUE(svg.readNextStartElement());
    EXPECT_EQ(svg.name(), QStringLiteral("svg"));
    while (!svg.atEnd())
        svg.readNext();
    EXPECT_FALSE(svg.hasError()) << svg.errorString().toStdString();
}

TEST_F(InstalledProgramTest, LinksOnlyToItselfAndTheSystemNeverIntoTheBuildTree)
{
    for (const QString& file : elfFiles()) {
        const std::string name = QFileInfo(file).fileName().toStdString();
        // The only search path a library may carry is its own folder, which one that needs
        // app.so must.
        const Ran dynamic = runProgram(QStringLiteral("readelf"), {QStringLiteral("-d"), file});
        ASSERT_EQ(dynamic.exitCode, 0) << dynamic.output.toStdString();
        const bool needsApp = dynamic.output.contains(QLatin1String("Shared library: [app.so]"));
        for (const QString& line : dynamic.output.split(QLatin1Char('\n'))) {
            if (!line.contains(QLatin1String("(RUNPATH)")) && !line.contains(QLatin1String("(RPATH)")))
                continue;
            EXPECT_TRUE(line.endsWith(QLatin1String("[$ORIGIN]"))) << name << ": " << line.toStdString();
        }
        if (needsApp)
            EXPECT_TRUE(dynamic.output.contains(QLatin1String("[$ORIGIN]"))) << name;

        // What the loader finds for each library it needs.
        const Ran linked = runProgram(QStringLiteral("ldd"), {file});
        ASSERT_EQ(linked.exitCode, 0) << name << "\n" << linked.output.toStdString();
        EXPECT_FALSE(linked.output.contains(QLatin1String("not found"))) << name << "\n" << linked.output.toStdString();
        EXPECT_FALSE(inTrees(linked.output)) << name << "\n" << linked.output.toStdString();
        if (needsApp)
            EXPECT_TRUE(linked.output.contains(QStringLiteral("app.so => %1/app.so").arg(dataDir())))
                << name << "\n" << linked.output.toStdString();
    }
}

TEST_F(InstalledProgramTest, StartsToItsFirstFrameWithTheBuildAndSourceTreesHidden)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed";
    QTemporaryDir profile;
    QDir(profile.path()).mkpath(QStringLiteral("config"));
    QDir(profile.path()).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(profile.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString shot = profile.filePath(QStringLiteral("first-frame.png"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), profile.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), profile.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("QUORVANE_SCREENSHOT"), shot);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("QUORVANE_ASSET_DIR"));
    env.remove(QStringLiteral("DISPLAY"));
    moveSuppressionsInto(env, profile.path());
    const QStringList start{QStringLiteral("xvfb-run"), QStringLiteral("-a"), QStringLiteral("-n"),
                            QString::number(500 + QCoreApplication::applicationPid() % 400), QStringLiteral("-s"),
                            QStringLiteral("-screen 0 1400x900x24"), at(QStringLiteral("bin/quorvane"))};

    // Both trees under empty folders of a mount namespace of the program's own: the inner
    // one first, so that the outer one's mount still finds it.
    QStringList trees = buildAndSource();
    std::sort(trees.begin(), trees.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    const auto hidden = [](const QStringList& folders, const QStringList& command) {
        return QStringList{QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--mount"),
                           QStringLiteral("sh"), QStringLiteral("-c"),
                           QStringLiteral("mount -t tmpfs tmpfs \"$1\" && mount -t tmpfs tmpfs \"$2\" && "
                                          "test -z \"$(ls -A \"$2\")\" && shift 2 && exec \"$@\""),
                           QStringLiteral("hide")}
               + folders + command;
    };
    // Where the machine grants no mount namespace, the program starts with the trees in view.
    QTemporaryDir probe;
    QDir(probe.path()).mkpath(QStringLiteral("inner/file"));
    const QStringList probeFolders{probe.filePath(QStringLiteral("inner")), probe.path()};
    const bool canHide =
        !QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty()
        && runProgram(QStringLiteral("unshare"), hidden(probeFolders, {QStringLiteral("true")})).exitCode == 0;
    const Ran ran = canHide ? runProgram(QStringLiteral("unshare"), hidden(trees, start), env)
                            : runProgram(start.front(), start.mid(1), env);
    if (!canHide)
        std::cout << "[   NOTE   ] no mount namespace here: the trees stayed in view\n";
    const std::string log = ran.output.toStdString();
    ASSERT_TRUE(ran.finished) << log;
    ASSERT_EQ(ran.exitCode, 0) << log;
    // Its assets were found (the interface fonts among them), and its application code.
    EXPECT_FALSE(ran.output.contains(QLatin1String("no asset folder"))) << log;
    EXPECT_FALSE(ran.output.contains(QLatin1String("Failed to load the application code"))) << log;
    const QImage frame(shot);
    ASSERT_FALSE(frame.isNull()) << log;
    EXPECT_EQ(frame.size(), QSize(1280, 900)) << "the main window opens at 1280 x 900";
}
} // namespace
