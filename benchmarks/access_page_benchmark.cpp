// Measures the access management page at directory sizes: a loopback account backend that
// holds N users (each with a directory entry, most with a policy), the page over it, signed
// in as an administrator. For each N given (default 100, 1,000 and 10,000) it prints the
// median cost of a refresh that finds nothing changed, of a refresh after one user's policy
// changed, of a search keystroke and its clearing, of a resize to a narrow window and back
// and of a tab switch, with the ratio of each figure to that of the first N. A figure is the
// wall time from the action to the window painted; "longestTurnMs" is the longest the UI
// loop went without a turn meanwhile (a 5 ms timer's gaps: what a user sees as a stall).
// A refresh's wall time includes the backend's answers over loopback; the stall is the
// page's. Run offscreen:
//   QT_QPA_PLATFORM=offscreen build/bin/access_page_benchmark [result.json] [--users 100,1000,10000] [--rounds 4]
#include <algorithm>
#include <chrono>
#include <functional>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QVBoxLayout>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include "appwrite/server_service.h"
#include "appwrite/user_permissions.h"
#include "core/json.h"
#include "fakes/memory_key_value_store.h"
#include "fakes/memory_session_secret_store.h"
#include "support/access_backend.h"
#include "view/app_theme.h"
#include "view/pages/access/access_management_page.h"
#include "view_model/access_management_view_model.h"
#include "page_figures.h"

namespace {
using namespace page_figures;

// The gaps between the ticks of a 5 ms timer on the UI thread.
class TurnWatch {
public:
    TurnWatch()
    {
        _ticks.setInterval(5);
        QObject::connect(&_ticks, &QTimer::timeout, [this] {
            const double now = msSince(_start);
            _longest = std::max(_longest, now - _last);
            _last = now;
        });
        _ticks.start();
    }
    double stop()
    {
        _ticks.stop();
        return std::max(_longest, msSince(_start) - _last);
    }

private:
    QTimer _ticks;
    Steady::time_point _start = Steady::now();
    double _last = 0;
    double _longest = 0;
};

// Runs the action, then the event loop until done() holds and nothing is left for now,
// then paints the window.
Figures run(QWidget* window, const std::function<void()>& action, const std::function<bool()>& done = [] { return true; })
{
    const auto start = Steady::now();
    TurnWatch watch;
    action();
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    for (int round = 0; round < 8; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    window->repaint();
    Figures f;
    f.wallMs = msSince(start);
    f.longestTurnMs = watch.stop();
    return f;
}

template <typename T>
T await(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

// One user's policy: bound to one of the templates, disabled, individual, or none.
Json policyOf(int index)
{
    switch (index % 5) {
    case 0: return Json{{"template_id", "service"}};
    case 1: return Json{{"template_id", "factory"}, {"enabled", false}};
    case 2: return Json{{"feature_additions", access_backend::strings({"logs.read"})}};
    case 3: return Json{{"template_id", "spare"}};
    default: return nullptr;
    }
}

Json measure(int users, int rounds)
{
    using namespace access_backend;
    // The backend answers from a thread of its own, so that its work (it sorts a whole
    // collection for every page it lists) is not counted as the page's.
    QThread backendThread;
    QObject backendContext;
    backendContext.moveToThread(&backendThread);
    backendThread.start();
    auto onBackend = [&](const std::function<void()>& step) {
        QMetaObject::invokeMethod(&backendContext, step, Qt::BlockingQueuedConnection);
    };
    std::unique_ptr<LoopbackBackendServer> server_;
    onBackend([&] {
        server_ = std::make_unique<LoopbackBackendServer>();
        seed(*server_);
        for (int i = 0; i < users; ++i) {
            const QString id = QStringLiteral("bench%1").arg(i, 6, 10, QLatin1Char('0'));
            const std::string name = "Operator " + std::to_string(i);
            directoryEntry(*server_, id, name.c_str());
            if (Json policy = policyOf(i); !policy.is_null())
                server_->putDocument("user_access", id, policy);
        }
    });
    LoopbackBackendServer& backend = *server_;
    auto stopBackend = [&] {
        onBackend([&] { server_.reset(); });
        backendThread.quit();
        backendThread.wait();
    };
    UserPermissions permissions;
    MemorySessionSecretStore keychain;
    ServerService server({.client = {.endpoint = backend.endpoint(),
                                     .projectId = LoopbackBackendServer::kProject,
                                     .databaseId = LoopbackBackendServer::kDatabase},
                          .versionCollectionId = QStringLiteral("app_versions"),
                          .permissions = &permissions,
                          .secrets = &keychain});
    await(server.init());
    await(server.loginEmail(kAdminEmail, kAdminPassword));
    while (server.runningDirectorySyncs() > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);

    Json result = {{"users", users}};
    AccessManagementPage* page = nullptr;
    auto loaded = [&] { return page && page->viewModel().snapshot() && !page->viewModel().loading(); };
    auto window = std::make_unique<QWidget>();
    window->resize(1280, 900);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    result["open"] = figuresJson({run(window.get(), [&] {
        page = new AccessManagementPage({.server = &server, .permissions = &permissions}, window.get());
        layout->addWidget(page);
        window->show();
    }, loaded)});
    if (!page->viewModel().snapshot()) {
        result["error"] = "the page did not load";
        window.reset();
        stopBackend();
        return result;
    }
    auto refresh = [&] {
        return run(window.get(), [&] { QMetaObject::invokeMethod(page->findChild<QWidget*>(QStringLiteral("accessRefresh")), "click"); },
                   [&] { return loaded() && page->findChild<QWidget*>(QStringLiteral("accessRefresh"))->isEnabled(); });
    };
    std::vector<Figures> unchanged, oneChanged, search, resize, tabs;
    for (int round = 0; round < rounds; ++round)
        unchanged.push_back(refresh());
    for (int round = 0; round < rounds; ++round) {
        onBackend([&] {
            backend.putDocument("user_access", QStringLiteral("bench%1").arg(round * 7, 6, 10, QLatin1Char('0')),
                                Json{{"template_id", round % 2 ? "service" : "spare"}, {"enabled", round % 3 != 0}});
        });
        oneChanged.push_back(refresh());
    }
    auto* field = page->findChild<QLineEdit*>(QStringLiteral("accessUserSearch"));
    auto* tabBar = page->findChild<QTabBar*>(QStringLiteral("accessTabs"));
    for (int round = 0; round < rounds; ++round) {
        search.push_back(run(window.get(), [&] { field->setText(QStringLiteral("operator 1")); }));
        search.push_back(run(window.get(), [&] { field->clear(); }));
        resize.push_back(run(window.get(), [&] { window->resize(560, 900); }));
        resize.push_back(run(window.get(), [&] { window->resize(1280, 900); }));
        tabs.push_back(run(window.get(), [&] { tabBar->setCurrentIndex(1); }));
        tabs.push_back(run(window.get(), [&] { tabBar->setCurrentIndex(0); }));
    }
    result["refreshUnchanged"] = figuresJson(unchanged);
    result["refreshOneChanged"] = figuresJson(oneChanged);
    result["search"] = figuresJson(search);
    result["resize"] = figuresJson(resize);
    result["tabSwitch"] = figuresJson(tabs);
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    while (server.runningDirectorySyncs() > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    stopBackend();
    return result;
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    AppTheme::apply(AppTheme::lightTheme());
    MemoryKeyValueStore store;
    KeyValueStore::setInstance(&store);
    const Options o = options(app.arguments().mid(1), QStringLiteral("--users"), QStringLiteral("--rounds"),
                              {.sizes = {100, 1000, 10000}, .rounds = 4, .output = {}});
    Json runs = Json::array();
    for (int users : o.sizes)
        runs.push_back(measure(users, o.rounds));
    report(std::move(runs), {"open", "refreshUnchanged", "refreshOneChanged", "search", "resize", "tabSwitch"}, o.output);
    KeyValueStore::setInstance(nullptr);
    return 0;
}
