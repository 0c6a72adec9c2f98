#pragma once
// The one owner of the pack session: which pack is loaded and under which session id it
// runs, whether its page is ready and has unsaved state, and the last failure. It opens a
// pack file or the example pack, saves the pack with the state its page exports, and is
// the gate every host request of the page passes: the session, the method's capability,
// the limit on waiting requests, then the records API or the native host. Every request
// runs under the session's context, so ending a session cuts off all that waits for it.
#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "model/bms_script/pack_package.h"
#include "model/bms_script/pack_record_exporter.h"
#include "view_model/pack_page_owner.h"

class PackFileDialog;
class PackFileService;
class PackHostApi;
class PackPackageCodec;
class PackReadFiles;
class PackRecordApi;
class PackRecordStore;
struct PackRecordPackage;

class ScriptViewModel : public QObject, public PackPageOwner {
    Q_OBJECT
public:
    // The text of a packaged asset by its "assets/..." path.
    using AssetLoader = std::function<QCoro::Task<QByteArray>(QString path)>;
    // The host of every method that is not about run records, made at its first request.
    using NativeHostFactory = std::function<std::unique_ptr<PackHostApi>(PackReadFiles& files)>;

    struct Dependencies {
        std::shared_ptr<PackFileDialog> dialog;   // required: pack open/save and "files.open"
        PackRecordStore* recordStore = nullptr;   // required
        AssetLoader loadAsset;                    // empty: the packaged assets, cached
        NativeHostFactory makeNativeHost;         // empty: the host over the process-wide models
        PackRecordExporter::Writer exportWriter;  // empty: the platform's save dialog
        Millis exportLimit{10000};
    };

    static constexpr int kMaxPendingRequests = 8;
    static inline const QString kExampleAsset = QStringLiteral("assets/pack_script/example.bms-pack.js");
    static inline const QString kExampleFileName = QStringLiteral("example.bms-pack.js");

    explicit ScriptViewModel(Dependencies dependencies, QObject* parent = nullptr);
    ~ScriptViewModel() override;

    // The process-wide instance, made at its first use with the file dialog the composition
    // root gave (setProcessFileDialog).
    static ScriptViewModel& instance();
    static void setProcessFileDialog(std::shared_ptr<PackFileDialog> dialog);

    // --- state -----------------------------------------------------------------------------
    const std::optional<PackPackage>& loadedPackage() const { return _package; }
    const std::optional<QString>& fileName() const { return _fileName; }
    bool busy() const { return _busy; }
    bool ready() const { return _ready; }
    // The session's page is on its way: a pack is loaded whose page has neither reported
    // ready nor failed. The engine's first start takes seconds, which the page shows.
    bool starting() const { return _package.has_value() && !_ready && !_errorCode; }
    bool dirty() const { return _dirty; }
    const std::optional<QString>& errorCode() const { return _errorCode; }
    const std::optional<QString>& errorMessage() const { return _errorMessage; }
    qint64 revision() const { return _revision; }
    int pendingRequests() const { return *_pending; }
    bool isDisposed() const { return _disposed; }
    Millis exportLimit() const { return _exportLimit; }
    PackRecordStore& recordStore() const { return _recordStore; }
    // For the run-records page.
    PackRecordExporter& recordExporter() const { return *_recordExporter; }

    // --- actions (single-flight: false at once while one runs) -------------------------------
    // Lets the user pick a pack file; true when a session started with it.
    QCoro::Task<bool> open();
    QCoro::Task<bool> loadExample();
    // Saves the pack with the page's exported state through the save dialog; true when a
    // file was written.
    QCoro::Task<bool> save();
    // Ends everything for good; nothing is reported after it.
    void dispose();

    // --- the page's owner --------------------------------------------------------------------
    QString sessionId() const override { return _sessionId; }
    bool isPackSessionActive(const QString& sessionId) const override;
    std::optional<PackPageContent> package() const override;
    void attachExporter(const QString& sessionId, Exporter exporter) override;
    void detachExporter(const QString& sessionId) override;
    void markReady(const QString& sessionId) override;
    void markDirty(const QString& sessionId, qint64 revision) override;
    void reportError(const QString& sessionId, const QString& code, const QString& message) override;
    QCoro::Task<Json> handlePackRequest(QString sessionId, QString method, Json params) override;
    PackRequestContext cameraRequestContext(const QString& sessionId) override;

Q_SIGNALS:
    void changed();

private:
    using Action = std::function<QCoro::Task<bool>()>;

    QCoro::Task<bool> _serialised(Action action);
    QCoro::Task<bool> _openAction();
    QCoro::Task<bool> _exampleAction();
    QCoro::Task<bool> _saveAction(QString session, PackPackage package, Exporter exporter);
    // Throws PackFormatException "UNSUPPORTED_CAPABILITIES" and leaves the session alone.
    void _startSession(PackPackage package, QString fileName);
    PackRequestContext _newContext(const QString& sessionId);
    PackHostApi& _host();
    PackRecordPackage _recordPackage() const;
    void _notify();

    // In the order they are made.
    std::shared_ptr<PackFileDialog> _dialog;
    std::unique_ptr<PackFileService> _fileService;
    AssetLoader _loadAsset;
    Millis _exportLimit;
    PackRecordStore& _recordStore;
    std::unique_ptr<PackRecordExporter> _recordExporter;
    std::unique_ptr<PackRecordApi> _recordApi;
    std::unique_ptr<PackReadFiles> _readFiles;
    NativeHostFactory _makeNativeHost;
    std::unique_ptr<PackHostApi> _nativeHost;
    std::optional<PackRequestContext> _requestContext;
    // Shared with the requests still running, which may end after this object.
    std::shared_ptr<int> _pending = std::make_shared<int>(0);
    const PackPackageCodec& _codec;
    std::optional<PackPackage> _package;
    std::optional<QString> _fileName;
    QString _sessionId;
    bool _busy = false;
    bool _ready = false;
    bool _dirty = false;
    std::optional<QString> _errorCode;
    std::optional<QString> _errorMessage;
    qint64 _revision = 0;
    qint64 _sessionCounter = 0;
    bool _disposed = false;
    Exporter _exporter;
};
