#pragma once
// The embedded page one pack session runs in. It hands the pack to the page once the page
// has loaded, carries the page's reports and host requests to the session owner and the
// host's calls into the page, and turns every failure of the engine or the page into a
// failure of the session. It never serves a session other than the one it was made for.
#include <deque>
#include <exception>
#include <map>
#include <optional>

#include <QPointer>
#include <QWidget>

#include "core/async_one_shot.h"
#include "core/clock.h"
#include "core/json.h"
#include "model/bms_script/pack_page_message.h"
#include "view/pages/script/pack_camera_scanner.h"
#include "view/pages/script/pack_web_page.h"
#include "view_model/pack_page_owner.h"

class AppElidedLabel;
class QStackedLayout;

class PackWebView : public QWidget {
    Q_OBJECT
public:
    explicit PackWebView(PackPageOwner& owner, QWidget* parent = nullptr);
    ~PackWebView() override;

    const QString& session() const { return _session; }
    const std::optional<QString>& failureCode() const { return _failureCode; }
    bool ready() const { return _ready; }
    PackWebPage* webPage() const { return _web; }
    PackCameraScanner& cameraScanner() { return _cameraScanner; }

    // The view leaves the screen: the session's requests end, waiting exports fail and the
    // page is told to dispose. Also done by the destructor.
    void closePage();

    static constexpr Millis kMountLimit{20000};
    // How long a page may take to report ready: kMountLimit. The tests that start real pages
    // on slow, instrumented builds give it more (the limit itself is tested in virtual time).
    static Millis mountLimit() { return s_mountLimit; }
    static void setMountLimit(Millis limit) { s_mountLimit = limit; }
    static constexpr Millis kExportLimit{10000};

protected:
    void resizeEvent(QResizeEvent* event) override;
    // A theme change is a new layout: the page gets the new environment.
    void changeEvent(QEvent* event) override;

private:
    static Millis s_mountLimit;
    void prepare();
    void layoutPage();
    QCoro::Task<void> handOver();
    struct ReadReport;
    // Read where its text is read (on a worker when it is large): its message is freed there.
    static std::optional<ReadReport> readReport(const QString& text, const QString& session);
    void onHostMessage(const QString& argumentsJson, const PackWebPage::MessageHold& hold);
    void onApiRequest(qint64 callId, const QString& argumentsJson);
    QCoro::Task<void> readMessages();
    void actOnReport(ReadReport& report);
    // Answers a request read (its call, or the failure it is answered with, unread), read
    // from a text of that many characters.
    QCoro::Task<void> answerApi(qint64 callId, qsizetype chars, PackApiCall call, std::exception_ptr unread);
    QCoro::Task<Json> runApi(PackApiCall call, qsizetype chars);
    static QCoro::Task<PackStateSnapshot> exportState(QPointer<PackWebView> view);
    void requestEnvironmentPush();
    QCoro::Task<void> pushEnvironment();
    void fail(const QString& code, const QString& message);
    std::optional<AsyncOneShot<PackStateSnapshot>> takePendingExport(const QString& requestId);
    void failPendingExports(const QString& message);
    void showState();

    // The view is shown, has not failed and its session is still the owner's.
    bool current() const;
    bool sessionActive() const;
    bool requestsHostUi() const;

    PackPageOwner& _owner;
    const QString _session;
    bool _closed = false;
    bool _prepared = false;
    bool _controller = false;
    PackWebPage* _web = nullptr;
    QString _hostHtml;
    std::optional<QString> _pageHtml;
    QString _sdkSource;
    double _wheelScale = 0.2;
    std::optional<QString> _failureCode;
    bool _injectionStarted = false;
    bool _sdkLoaded = false;
    bool _ready = false;
    std::optional<Json> _hostEnvironment;
    std::optional<QString> _lastEnvironmentJson;
    bool _environmentPushScheduled = false;
    TimerHandle _mountTimer;
    qint64 _exportCounter = 0;
    // The page's messages not read yet, in the order they came: one is read at a time (a
    // large one on a worker), so that none overtakes another.
    struct Waiting {
        std::optional<qint64> callId; // a request's; none for a report
        QString text;
        PackWebPage::MessageHold hold;
    };
    std::deque<Waiting> _waiting;
    bool _reading = false;
    std::map<QString, AsyncOneShot<PackStateSnapshot>> _pendingExports;
    PackCameraScanner _cameraScanner;

    QStackedLayout* _stack;
    AppElidedLabel* _failureText;
    QWidget* _pageArea;
    QWidget* _cover;
};
