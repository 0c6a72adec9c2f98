#include <gtest/gtest.h>

#include <coroutine>
#include <set>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QEventLoop>
#include <QFile>
#include <QPointer>

#include "core/async_mutex.h"
#include "core/async_one_shot.h"
#include "core/deployment_settings.h"
#include "core/fire_and_forget.h"
#include "core/key_value_store.h"
#include "core/set_aside_files.h"
#include "generated/app_localizations.h"
#include "support/damaged_files.h"
#include "support/full_disk.h"
#include "support/hostile_files.h"
#include "support/virtual_clock.h"

namespace {
QCoro::Task<void> holdLock(AsyncMutex& mutex, std::vector<int>& order, int id, Millis hold)
{
    auto guard = co_await mutex.lock();
    order.push_back(id);
    co_await sleepFor(hold);
}

QCoro::Task<int> failing()
{
    co_await sleepFor(Millis(10));
    throw std::runtime_error("boom");
}

// A bare coroutine whose frame the test destroys itself (a QCoro task runs on detached).
struct OwnedCoroutine {
    struct promise_type {
        OwnedCoroutine get_return_object() { return {std::coroutine_handle<promise_type>::from_promise(*this)}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };
    std::coroutine_handle<promise_type> handle;
};

OwnedCoroutine sleepThenNote(std::vector<int>& order, int id, Millis delay)
{
    co_await sleepFor(delay);
    order.push_back(id);
}

QCoro::Task<void> awaitAnswer(AsyncOneShot<> answer, bool* ended)
{
    co_await answer.wait();
    *ended = true;
}

// As a request's frame ends: its reply goes to deleteLater on the way out.
QCoro::Task<void> awaitAnswerThenDropLater(AsyncOneShot<> answer, QObject* reply)
{
    co_await answer.wait();
    reply->deleteLater();
}
} // namespace

TEST(AsyncMutex, GrantsTheLockInRequestOrder)
{
    ScopedVirtualClock vc;
    AsyncMutex mutex;
    std::vector<int> order;
    auto a = holdLock(mutex, order, 1, Millis(50));
    auto b = holdLock(mutex, order, 2, Millis(10));
    auto c = holdLock(mutex, order, 3, Millis(10));
    EXPECT_EQ(mutex.waiting(), 2u);
    vc.clock.advance(Millis(200));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(mutex.isLocked());
}

TEST(AsyncMutex, ReleasesOnError)
{
    ScopedVirtualClock vc;
    AsyncMutex mutex;
    auto failingHolder = [&]() -> QCoro::Task<void> {
        auto guard = co_await mutex.lock();
        co_await sleepFor(Millis(5));
        throw std::runtime_error("inside the lock");
    };
    auto t = failingHolder();
    vc.clock.advance(Millis(10));
    EXPECT_FALSE(mutex.isLocked());
    EXPECT_THROW(syncAwait(std::move(t)), std::runtime_error);
}

TEST(VirtualClock, SleepsRunInVirtualTimeAndCancelOnDestruction)
{
    ScopedVirtualClock vc;
    int fired = 0;
    {
        TimerHandle handle = Clock::instance().schedule(Millis(100), [&] { ++fired; });
        vc.clock.advance(Millis(99));
        EXPECT_EQ(fired, 0);
    }
    vc.clock.advance(Millis(10));
    EXPECT_EQ(fired, 0) << "dropping the handle cancels";
    auto keep = Clock::instance().schedule(Millis(365LL * 24 * 3600 * 1000), [&] { ++fired; });
    vc.clock.advance(Millis(365LL * 24 * 3600 * 1000));
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(keep.active());
}

// The real clock on a real event loop; the assertions are about order only. A wake-up
// scheduled from inside another may come after a later one when the machine is busy: its
// own due time is only set when the first runs. The loop ends once all three have run, as
// the cancelled ones, due before the last, would have run by then.
TEST(SystemClock, RunsWakeUpsInTheirOrderAndCancelsThem)
{
    SystemClock clock;
    std::vector<int> order;
    QEventLoop loop;
    const auto ran = [&](int which) {
        order.push_back(which);
        if (order.size() >= 3)
            loop.quit();
    };
    TimerHandle chained;
    TimerHandle late = clock.schedule(Millis(30), [&] { ran(3); });
    TimerHandle cancelled = clock.schedule(Millis(10), [&] { ran(90); });
    TimerHandle soon = clock.schedule(Millis(0), [&] {
        ran(1);
        // Scheduled from inside a callback, whose timer is already gone.
        chained = clock.schedule(Millis(0), [&] { ran(2); });
    });
    {
        TimerHandle dropped = clock.schedule(Millis(5), [&] { ran(91); });
    }
    cancelled.cancel();
    EXPECT_FALSE(cancelled.active());
    EXPECT_TRUE(late.active());
    // Only a wake-up that never comes lets this one end the loop.
    TimerHandle never = clock.schedule(Millis(60000), [&] { loop.quit(); });
    loop.exec();
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order.front(), 1);
    EXPECT_EQ(std::set<int>(order.begin(), order.end()), (std::set<int>{1, 2, 3}));
    EXPECT_FALSE(late.active());
    late.cancel(); // after it ran: nothing
}

TEST(SystemClock, SleepingCoroutinesWakeInOrderAndOneDestroyedWhileAsleepNever)
{
    std::vector<int> order;
    OwnedCoroutine late = sleepThenNote(order, 3, Millis(30));
    OwnedCoroutine soon = sleepThenNote(order, 1, Millis(0));
    OwnedCoroutine dropped = sleepThenNote(order, 90, Millis(5));
    OwnedCoroutine next = sleepThenNote(order, 2, Millis(10));
    dropped.handle.destroy(); // its wake-up is withdrawn with it
    QEventLoop loop;
    SystemClock clock;
    TimerHandle end = clock.schedule(Millis(60), [&] { loop.quit(); });
    loop.exec();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    for (OwnedCoroutine* c : {&late, &soon, &next}) {
        EXPECT_TRUE(c->handle.done());
        c->handle.destroy();
    }
}

TEST(FireAndForget, LogsAnEscapedException)
{
    ScopedVirtualClock vc;
    bool warned = false;
    static bool* s_warned = nullptr;
    s_warned = &warned;
    auto previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& msg) {
        if (type == QtWarningMsg && msg.contains(QLatin1String("boom")) && msg.contains(QLatin1String("upload")))
            *s_warned = true;
    });
    fireAndForget(failing(), "upload");
    vc.clock.advance(Millis(20));
    qInstallMessageHandler(previous);
    EXPECT_TRUE(warned);
}

TEST(FireAndForget, TheEndWaitsOutDetachedWorkAndGivesUpOnWorkThatNeverEnds)
{
    ASSERT_EQ(detachedWorkInFlight(), 0);
    // An answer whose resume is posted to the loop: the settle runs the loop until it ended.
    AsyncOneShot<> answer;
    bool answered = false;
    fireAndForget(awaitAnswer(answer, &answered), "answer");
    EXPECT_EQ(detachedWorkInFlight(), 1);
    answer.resolve();
    EXPECT_TRUE(settleDetachedWork(Millis(5000)));
    EXPECT_TRUE(answered);
    EXPECT_EQ(detachedWorkInFlight(), 0);

    // Work that does not end within the limit is left, and said so.
    AsyncOneShot<> late;
    bool lateEnded = false;
    fireAndForget(awaitAnswer(late, &lateEnded), "late");
    EXPECT_FALSE(settleDetachedWork(Millis(50)));
    EXPECT_FALSE(lateEnded);
    EXPECT_EQ(detachedWorkInFlight(), 1);
    late.resolve();
    EXPECT_TRUE(settleDetachedWork(Millis(5000)));
    EXPECT_TRUE(lateEnded);
}

// The wait's loop ends with the last frame, before the deletions that frame left for later;
// they are done before the wait returns, while the application still exists.
TEST(FireAndForget, TheEndDeletesWhatTheLastFrameLeftForLater)
{
    ASSERT_EQ(detachedWorkInFlight(), 0);
    AsyncOneShot<> answer;
    const QPointer<QObject> reply = new QObject;
    fireAndForget(awaitAnswerThenDropLater(answer, reply), "request");
    answer.resolve();
    EXPECT_TRUE(settleDetachedWork(Millis(5000)));
    EXPECT_TRUE(reply.isNull()) << "the reply outlived the wait";
}

TEST(KeyValueStore, PersistsAcrossInstancesAndReportsWriteFailures)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prefs.ini"));
    {
        QSettingsKeyValueStore store(path);
        store.setString(QStringLiteral("privacy.cloudUploadConsent"), QStringLiteral("{\"version\":1}"));
        store.setBool(QStringLiteral("monitor.statusExpanded"), true);
        store.setString(QStringLiteral("odd/key\\name"), QStringLiteral("x"));
    }
    QSettingsKeyValueStore reopened(path);
    EXPECT_EQ(reopened.getString(QStringLiteral("privacy.cloudUploadConsent")), QStringLiteral("{\"version\":1}"));
    EXPECT_EQ(reopened.getBool(QStringLiteral("monitor.statusExpanded")), true);
    EXPECT_EQ(reopened.getString(QStringLiteral("odd/key\\name")), QStringLiteral("x"));
    EXPECT_FALSE(reopened.contains(QStringLiteral("missing")));
    reopened.remove(QStringLiteral("monitor.statusExpanded"));
    EXPECT_FALSE(reopened.getBool(QStringLiteral("monitor.statusExpanded")).has_value());

    // A folder in place of the file cannot be written: the value is kept for the session only.
    QDir(dir.path()).mkdir(QStringLiteral("blocked.ini"));
    QSettingsKeyValueStore blocked(dir.filePath(QStringLiteral("blocked.ini")));
    blocked.setBool(QStringLiteral("a"), true);
    EXPECT_TRUE(blocked.sessionOnly());
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("blocked.ini"))).isDir());
    SetAsideFiles::instance().takeUntold();
}

// A write that cannot reach the file is kept for the session, as a file that cannot be read
// is: the file keeps what it held, the user is told once, and nothing of the session's
// values reaches the file later.
TEST(KeyValueStore, AFailedWriteKeepsTheSessionsValuesAndNeverReachesTheFile)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("prefs"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/preferences.ini");
    SetAsideFiles::instance().takeUntold();
    ScopedVirtualClock vc;
    QSettingsKeyValueStore store(path);
    // Saves run beside the UI loop: what they did is seen once they are back.
    const auto saved = [&] { return vc.clock.advanceUntil([&] { return !store.writePending(); }); };
    store.setString(QStringLiteral("a"), QStringLiteral("1"));
    ASSERT_TRUE(saved());

    // The folder goes away and a plain file takes its place: nothing can be written.
    ASSERT_TRUE(QDir().rename(folder, folder + QStringLiteral(".away")));
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_NO_THROW(store.setString(QStringLiteral("a"), QStringLiteral("2")));
    EXPECT_NO_THROW(store.setBool(QStringLiteral("b"), true));
    ASSERT_TRUE(saved());
    EXPECT_TRUE(store.sessionOnly());
    EXPECT_EQ(store.getString(QStringLiteral("a")), QStringLiteral("2"));
    EXPECT_EQ(store.getBool(QStringLiteral("b")), true);

    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QDir().rename(folder + QStringLiteral(".away"), folder));
    store.setString(QStringLiteral("c"), QStringLiteral("3"));

    const QByteArray text = fileBytes(path);
    EXPECT_TRUE(text.contains("a=1")) << text.toStdString();
    EXPECT_FALSE(text.contains("a=2")) << text.toStdString();
    EXPECT_FALSE(text.contains("b=")) << text.toStdString();
    EXPECT_FALSE(text.contains("c=")) << "the session's values stay in the session";
    const std::vector<SetAsideFile> told = SetAsideFiles::instance().takeUntold();
    ASSERT_EQ(told.size(), 1u) << "told once";
    EXPECT_EQ(told[0].reason, SetAsideFile::Reason::notWritten);
    EXPECT_EQ(told[0].originalPath, path);
}

// A file that cannot be opened is left as it is (it may be readable again later) and named
// with the system's reason, once; the session goes on with the values it sets.
TEST(KeyValueStore, AFileThatCannotBeOpenedIsLeftAsItIsAndTheSessionKeepsItsValues)
{
    for (const bool writeFirst : {false, true}) {
        QTemporaryDir dir;
        SetAsideFiles::instance().takeUntold();
        // A folder where the file should be cannot be read, whoever runs the test.
        const QString path = dir.filePath(QStringLiteral("preferences.ini"));
        ASSERT_TRUE(QDir().mkpath(path));
        QSettingsKeyValueStore store(path);
        if (!writeFirst) {
            EXPECT_FALSE(store.sessionOnly());
            EXPECT_EQ(store.getString(QStringLiteral("a")), std::nullopt);
        }
        EXPECT_NO_THROW(store.setBool(QStringLiteral("a"), true));
        EXPECT_TRUE(store.sessionOnly());
        EXPECT_EQ(store.getBool(QStringLiteral("a")), true);
        EXPECT_TRUE(store.contains(QStringLiteral("a")));
        store.remove(QStringLiteral("a"));
        EXPECT_FALSE(store.contains(QStringLiteral("a")));
        EXPECT_TRUE(QFileInfo(path).isDir()) << "not set aside: it may be readable again later";
        const std::vector<SetAsideFile> told = SetAsideFiles::instance().takeUntold();
        ASSERT_EQ(told.size(), 1u) << "told once";
        EXPECT_EQ(told[0].reason, SetAsideFile::Reason::notOpened);
        EXPECT_EQ(told[0].originalPath, path);
        EXPECT_TRUE(told[0].setAsidePath.isEmpty());
        EXPECT_TRUE(told[0].cause.contains(QLatin1String("directory"), Qt::CaseInsensitive)) << told[0].cause.toStdString();
    }
}

TEST(KeyValueStore, AFileThatCannotBeParsedIsSetAsideAndANewOneStarted)
{
    const struct {
        const char* what;
        QByteArray text;
    } cases[] = {
        {"zero-filled", QByteArray(600, '\0')},
        {"cut inside a group name", "[General]\nthemeMode=dark\n[priv"},
        {"overwritten with binary", QByteArray::fromHex("89504e470d0a1a0a0000000d49484452") + QByteArray(40, '\x01')},
    };
    ScopedVirtualClock vc;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.ini"));
        ASSERT_TRUE(writeFileBytes(path, c.text));
        SetAsideFiles::instance().takeUntold();
        QSettingsKeyValueStore store(path);
        EXPECT_EQ(store.getString(QStringLiteral("themeMode")), std::nullopt) << "a new, empty file";
        const QString aside = path + QStringLiteral(".damaged-20260101T000000Z");
        EXPECT_EQ(fileBytes(aside), c.text) << "the damaged file is kept as it was";
        const std::vector<SetAsideFile> told = SetAsideFiles::instance().takeUntold();
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].setAsidePath, aside);

        EXPECT_NO_THROW(store.setString(QStringLiteral("privacy.cloudUploadConsent"), QStringLiteral("{}")));
        ASSERT_TRUE(vc.clock.advanceUntil([&] { return !store.writePending(); }));
        EXPECT_EQ(QSettingsKeyValueStore(path).getString(QStringLiteral("privacy.cloudUploadConsent")),
                  QStringLiteral("{}"));
        EXPECT_TRUE(SetAsideFiles::instance().takeUntold().empty()) << "the new file is not set aside";
    }
}

TEST(DeploymentSettings, FileOverridesDefaultsAndBadFilesAreIgnored)
{
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("good.json"));
    QFile f(good);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"guardWordA": "0x1234", "vendorCanLibraryPath": "/opt/can/lib.so"})");
    f.close();
    qputenv("QUORVANE_DEPLOYMENT_SETTINGS", good.toLocal8Bit());
    DeploymentSettings loaded = DeploymentSettings::loadDefault();
    EXPECT_EQ(loaded.integer(DeploymentSettings::kGuardWordA), 0x1234);
    EXPECT_EQ(loaded.text(DeploymentSettings::kVendorCanLibraryPath), QStringLiteral("/opt/can/lib.so"));
    EXPECT_EQ(loaded.text(DeploymentSettings::kAccessProxyClientSecret), QString());

    const QString bad = dir.filePath(QStringLiteral("bad.json"));
    QFile b(bad);
    ASSERT_TRUE(b.open(QIODevice::WriteOnly));
    b.write("[1, 2");
    b.close();
    qputenv("QUORVANE_DEPLOYMENT_SETTINGS", bad.toLocal8Bit());
    DeploymentSettings fallback = DeploymentSettings::loadDefault();
    EXPECT_EQ(fallback.integer(DeploymentSettings::kGuardWordA), 0);
    qunsetenv("QUORVANE_DEPLOYMENT_SETTINGS");
}

TEST(DeploymentSettings, OversizedAndSpecialFilesAreIgnoredWithoutBlocking)
{
    QTemporaryDir dir;
    std::vector<HostileFile> files = makeHostileFiles(dir.path(), QStringLiteral(".json"));
    const QString padded = dir.filePath(QStringLiteral("padded.json"));
    QFile f(padded);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"guardWordA": "0x1234"})" + QByteArray(DeploymentSettings::kMaxFileBytes, ' '));
    f.close();
    files.push_back({"a file above 1 MiB", padded});
    for (const HostileFile& file : files) {
        qputenv("QUORVANE_DEPLOYMENT_SETTINGS", file.path.toLocal8Bit());
        EXPECT_EQ(DeploymentSettings::loadDefault().integer(DeploymentSettings::kGuardWordA), 0) << file.what;
    }
    qunsetenv("QUORVANE_DEPLOYMENT_SETTINGS");
}

TEST(AppLocalizations, ChineseOnlyForChineseLocales)
{
    struct Case {
        QLocale locale;
        const char* expected;
    };
    const Case cases[] = {
        {QLocale(QLocale::Chinese, QLocale::China), "zh"},
        {QLocale(QLocale::Chinese, QLocale::Taiwan), "zh"},
        {QLocale(QLocale::English, QLocale::UnitedStates), "en"},
        {QLocale(QLocale::German, QLocale::Germany), "en"},
        {QLocale(QLocale::Japanese, QLocale::Japan), "en"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppLocalizations::resolveLanguage(c.locale), QString::fromLatin1(c.expected));
    AppLocalizations::setActiveLanguage(QStringLiteral("zh"));
    EXPECT_EQ(tr2("Error", "错误"), QStringLiteral("错误"));
    AppLocalizations::setActiveLanguage(QStringLiteral("en"));
    EXPECT_EQ(tr2("Error", "错误"), QStringLiteral("Error"));
}
