/*
 * Holds one pack session at a time and decides what its page may ask of the host. Open, example
 * and save run through _serialised(), which admits one action at a time and turns failures into an
 * error code. A newly loaded pack goes to _startSession(), which ends the old request context and
 * gives out a new id; reports and requests with another id are then dropped or refused. Requests
 * pass the session, capability and load checks before they reach the record API or the native
 * host. Code that resumes after a wait must check that the model still exists before it touches
 * members.
 */
#include "view_model/script_view_model.h"

#include <chrono>
#include <map>

#include <QPointer>

#include "appwrite/user_permissions.h"
#include "core/async_one_shot.h"
#include "core/background_job.h"
#include "core/fire_and_forget.h"
#include "core/required.h"
#include "core/timeout_error.h"
#include "model/bms_model/bms_model.h"
#include "model/bms_model/config_limit_file_model.h"
#include "model/bms_script/native_pack_file_picker.h"
#include "model/bms_script/pack_asset_bundle.h"
#include "model/bms_script/pack_file_dialog.h"
#include "model/bms_script/pack_file_service.h"
#include "model/bms_script/pack_format_exception.h"
#include "model/bms_script/pack_host_api.h"
#include "model/bms_script/pack_host_exception.h"
#include "model/bms_script/pack_method_capabilities.h"
#include "model/bms_script/pack_native_host.h"
#include "model/bms_script/pack_package_codec.h"
#include "model/bms_script/pack_read_files.h"
#include "model/bms_script/pack_record_api.h"
#include "model/bms_script/pack_record_store.h"
#include "privacy/privacy_preferences.h"
#include "tools/bluetooth_access.h"
#include "view_model/menu_view_model.h"

namespace {
// Read once, when instance() builds the model, so the dialog has to be set before the first call;
// without one the constructor throws.
std::shared_ptr<PackFileDialog> g_processDialog;

[[noreturn]] void refuseScript(const QString& code, const QString& message) { throw PackHostException(code, message); }

// The packaged assets, each read once and then kept.
ScriptViewModel::AssetLoader cachedAssets()
{
    // Held by shared pointers because copies of the returned function must use the same cache.
    auto bundle = std::make_shared<PackAssetBundle>();
    auto cache = std::make_shared<std::map<QString, QByteArray>>();
    return [bundle, cache](QString path) -> QCoro::Task<QByteArray> {
        const auto kept = cache->find(path);
        if (kept != cache->end())
            co_return QByteArray(kept->second);
        // A failed load throws before anything is kept, so the next request for the path tries
        // again.
        const QByteArray bytes = co_await bundle->load(path);
        cache->emplace(path, bytes);
        co_return bytes;
    };
}

// The record store gives up the ended session's transfers and pending reports; a failure
// there must not keep the cancellation from reaching its other callbacks.
QCoro::Task<void> endStoreSession(QPointer<PackRecordStore> store, QString sessionId)
{
    // The coroutine runs detached, so it owns its arguments, and the store may be gone by the time
    // it starts.
    if (!store)
        co_return;
    try {
        co_await store->endSession(sessionId);
    } catch (...) {
    }
}

// Counts one admitted request from its admission until its frame ends, however it ends.
class PendingSlot {
public:
    // The count is shared with the model, so that a request which outlasts the model can still
    // lower it. Copying is deleted because a copy would lower it twice.
    explicit PendingSlot(std::shared_ptr<int> count) : _count(std::move(count)) { ++*_count; }
    ~PendingSlot() { --*_count; }
    PendingSlot(const PendingSlot&) = delete;
    PendingSlot& operator=(const PendingSlot&) = delete;

private:
    std::shared_ptr<int> _count;
};

// The host over the process's models, the device panel's among them; the file reads are
// the caller's (they own a dialog).
std::unique_ptr<PackHostApi> processNativeHost(PackReadFiles& files)
{
    return std::make_unique<PackNativeHost>(PackNativeHost::Dependencies{
        .deviceLink = &MenuViewModel::instance(), .bmsModel = &BmsModel::instance(),
        .preferences = &PrivacyPreferences::instance(), .permissions = &UserPermissions::instance(),
        .bluetooth = &BluetoothAccess::instance(), .maps = &ConfigLimitFileModel::instance(), .files = &files});
}

QString microsecondsNow()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return QString::number(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}
} // namespace

// The file service and the read files take *_dialog, and the record API takes the exporter, so
// those members must be initialised first; C++ goes by their order of declaration, not by this
// list.
ScriptViewModel::ScriptViewModel(Dependencies d, QObject* parent)
    : QObject(parent),
      _dialog(d.dialog ? d.dialog : throw std::invalid_argument("ScriptViewModel needs a file dialog")),
      _fileService(std::make_unique<PackFileService>(
          std::make_unique<NativePackFilePicker>(*_dialog, &PackFileService::writeAtomically))),
      _loadAsset(d.loadAsset ? std::move(d.loadAsset) : cachedAssets()),
      _exportLimit(d.exportLimit),
      _recordStore(required(d.recordStore, "ScriptViewModel's record store")),
      _recordExporter(std::make_unique<PackRecordExporter>(_recordStore, std::move(d.exportWriter))),
      _recordApi(std::make_unique<PackRecordApi>(_recordStore, *_recordExporter)),
      _readFiles(std::make_unique<PackReadFiles>(*_dialog, std::make_shared<PackAssetBundle>())),
      _makeNativeHost(d.makeNativeHost),
      _codec(PackPackageCodec::shared())
{
    // Only the factory is chosen here; _host() calls it at the first request that needs the native
    // host.
    if (!_makeNativeHost)
        _makeNativeHost = processNativeHost;
}

ScriptViewModel::~ScriptViewModel()
{
    dispose();
}

void ScriptViewModel::setProcessFileDialog(std::shared_ptr<PackFileDialog> dialog) { g_processDialog = std::move(dialog); }

ScriptViewModel& ScriptViewModel::instance()
{
    // Kept until the process ends: pages of earlier sessions may still report to it.
    static ScriptViewModel* model =
        new ScriptViewModel({.dialog = g_processDialog, .recordStore = &PackRecordStore::instance()});
    return *model;
}

// --- session ---------------------------------------------------------------------------------

bool ScriptViewModel::isPackSessionActive(const QString& sessionId) const
{
    // The id alone is not enough: after the page was closed or reported an error it still matches,
    // but the context is cancelled.
    return !_disposed && !sessionId.isEmpty() && sessionId == _sessionId && _package && _requestContext
           && _requestContext->active();
}

std::optional<PackPageContent> ScriptViewModel::package() const
{
    if (!_package)
        return std::nullopt;
    return PackPageContent{_package->body(), _package->metadata(), _package->persistentConfig(),
                           _package->requestedCapabilities()};
}

PackRequestContext ScriptViewModel::_newContext(const QString& sessionId)
{
    PackRequestContext context(sessionId);
    // The callback holds the guarded store and the id, not this model, because requests keep
    // copies of the context that can outlast it.
    QPointer<PackRecordStore> store(&_recordStore);
    context.onCancel([store, sessionId] { fireAndForget(endStoreSession(store, sessionId), "pack store session end"); });
    return context;
}

void ScriptViewModel::_startSession(PackPackage package, QString fileName)
{
    // Checked before anything changes, so a refused pack throws here and leaves the running
    // session as it was.
    const QStringList& known = packKnownCapabilities();
    for (const QString& capability : package.requestedCapabilities())
        if (!known.contains(capability))
            throw PackFormatException(QStringLiteral("UNSUPPORTED_CAPABILITIES"),
                                      QStringLiteral("The Pack requests unsupported host capabilities."));
    // Requests in flight hold their own copies of the context, so replacing the member alone would
    // not end them.
    if (_requestContext)
        _requestContext->cancel();
    _package = std::move(package);
    _fileName = std::move(fileName);
    ++_sessionCounter;
    // The clock can repeat a value or be set back; the counter keeps two sessions of one model
    // apart, as in "1000000-1" and "1000000-2".
    _sessionId = microsecondsNow() + QLatin1Char('-') + QString::number(_sessionCounter);
    _requestContext = _newContext(_sessionId);
    // The old page's exporter must not supply the state of the new pack; save() refuses until the
    // new page has attached one and reported ready.
    _exporter = {};
    // Revisions start over with the session. Left at 7, the new page's changes 1 to 7 would be
    // ignored by markDirty().
    _revision = 0;
    _ready = false;
    _dirty = false;
}

// --- actions -----------------------------------------------------------------------------------

QCoro::Task<bool> ScriptViewModel::_serialised(Action action)
{
    // A second action is refused, not queued, and the error of the last one stays untouched.
    if (_busy || _disposed)
        co_return false;
    _busy = true;
    _errorCode.reset();
    _errorMessage.reset();
    _notify();
    QPointer<ScriptViewModel> self(this);
    bool result = false;
    // Collected in locals because the model may be gone when the action ends; they move to the
    // members after the check below.
    std::optional<QString> code;
    std::optional<QString> message;
    try {
        // The action is a parameter of this coroutine, so its captures last until the wait is
        // over.
        result = co_await action();
    } catch (const PackFormatException& error) {
        code = error.code();
        message = error.message();
    } catch (const TimeoutError&) {
        // A time-out sets the code alone and leaves the message empty.
        code = QStringLiteral("TIMEOUT");
    } catch (const std::exception& error) {
        code = QStringLiteral("PACK_ERROR");
        message = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return false;
    // Lowered before the signal, so that a listener can start the next action from its handler.
    _busy = false;
    if (code) {
        _errorCode = code;
        _errorMessage = message;
        result = false;
    }
    _notify();
    co_return result;
}

QCoro::Task<bool> ScriptViewModel::open()
{
    Action action = [this] { return _openAction(); };
    co_return co_await _serialised(std::move(action));
}

QCoro::Task<bool> ScriptViewModel::_openAction()
{
    QPointer<ScriptViewModel> self(this);
    std::optional<OpenedPackFile> opened = co_await _fileService->open();
    // A dialog closed without a file gives false with no error code. The guarded pointer is tested
    // before _disposed, which is a member.
    if (!opened || !self || _disposed)
        co_return false;
    // A pack refused here throws through to _serialised(), which shows its code and message.
    _startSession(std::move(opened->package), opened->fileName);
    co_return true;
}

QCoro::Task<bool> ScriptViewModel::loadExample()
{
    Action action = [this] { return _exampleAction(); };
    co_return co_await _serialised(std::move(action));
}

QCoro::Task<bool> ScriptViewModel::_exampleAction()
{
    QPointer<ScriptViewModel> self(this);
    const QByteArray bytes = co_await _loadAsset(kExampleAsset);
    if (!self || _disposed)
        co_return false;
    // Decoding comes first, so bytes that do not decode leave the current session running.
    _startSession(_codec.decode(bytes), kExampleFileName);
    co_return true;
}

QCoro::Task<bool> ScriptViewModel::save()
{
    // Without a ready page there is no state to save; this returns before the busy flag or the
    // last error is touched.
    if (!_ready || !_exporter || !_package)
        co_return false;
    // Session, pack and exporter are captured as they are now, and the session is compared again
    // after the waits.
    Action action = [this, session = _sessionId, package = *_package, exporter = _exporter] {
        return _saveAction(session, package, exporter);
    };
    co_return co_await _serialised(std::move(action));
}

QCoro::Task<bool> ScriptViewModel::_saveAction(QString session, PackPackage package, Exporter exporter)
{
    QPointer<ScriptViewModel> self(this);
    // The page's own export gives up at the same limit; whichever is first, it is a time-out.
    AsyncOneShot<PackStateSnapshot> exported;
    // Delivered into the one-shot instead of awaited directly, so that the wait can give up at the
    // limit while the page's export is still running.
    pack_detail::deliver<PackStateSnapshot>(exporter(), exported);
    const std::optional<PackStateSnapshot> snapshot = co_await exported.wait(_exportLimit);
    if (!snapshot)
        throw TimeoutError("The page did not deliver its state in time.");
    if (!self || _disposed || _sessionId != session)
        co_return false;

    // Starts from the metadata of the loaded pack, so a snapshot without a schema version leaves
    // the present one in place.
    Json metadata = package.metadata();
    if (snapshot->stateSchemaVersion)
        metadata["stateSchemaVersion"] = *snapshot->stateSchemaVersion;
    // Encoded and decoded once before any dialog: the state is checked and the body hashed.
    // Beside the UI loop: a body of up to 16 MiB to encode and hash.
    const PackPackage candidate = PackPackage::withBody(std::move(metadata), snapshot->state, package.body());
    // The job gets the codec and its own copy of the candidate, not this model, which may be
    // destroyed while the job runs.
    const PackPackageCodec& codec = _codec;
    BackgroundJob::Job<PackPackage> check = [&codec, candidate](const BackgroundJob::Progress&) {
        return codec.decode(codec.encode(candidate));
    };
    // A state that does not survive encoding and decoding throws here, before the user is asked
    // for a file.
    const PackPackage checked = co_await BackgroundJob::run<PackPackage>(std::move(check));
    if (!self || _disposed || _sessionId != session)
        co_return false;
    const std::optional<SavedPackFile> saved =
        co_await _fileService->save(checked, _fileName, std::optional<Json>(checked.persistentConfig()));
    if (!saved || !self || _disposed || _sessionId != session)
        co_return false; // a file written for a session that ended meanwhile stays written
    // The session id stays the same, so the page goes on running over the saved pack.
    _package = saved->package;
    _fileName = saved->fileName;
    // The page may have changed while the dialog was open: a snapshot of revision 5 with 6
    // reported since stays dirty, while 5 and 5 clears the mark.
    _dirty = snapshot->revision < _revision;
    co_return true;
}

// --- the gate ------------------------------------------------------------------------------------

PackRecordPackage ScriptViewModel::_recordPackage() const
{
    // Dereferences the pack without a test, so it may be called only after the session was found
    // active.
    return PackRecordPackage{_package->packageId(), _package->displayName(), _package->packageVersion(),
                             _package->bodyHash(), _package->sdkMajor()};
}

PackHostApi& ScriptViewModel::_host()
{
    // Built at the first request that is not for records, so the models behind it are not fetched
    // before that.
    if (!_nativeHost)
        _nativeHost = _makeNativeHost(*_readFiles);
    return *_nativeHost;
}

QCoro::Task<Json> ScriptViewModel::handlePackRequest(QString sessionId, QString method, Json params)
{
    if (!isPackSessionActive(sessionId))
        throw PackHostException::sessionExpired();
    // A method without an entry in the capability table is treated as unknown, whatever the pack
    // declares.
    const std::optional<QString> capability = packMethodCapability(method);
    if (!capability)
        refuseScript(QStringLiteral("METHOD_NOT_FOUND"), QStringLiteral("Unknown host method."));
    const QStringList declared = _package->requestedCapabilities();
    if (!declared.contains(*capability))
        refuseScript(QStringLiteral("CAPABILITY_DENIED"), QStringLiteral("Declare ") + *capability
                                                        + QStringLiteral(" in requestedCapabilities to use ") + method
                                                        + QLatin1Char('.'));
    if (method == QLatin1String("bms.readProductionInfo")) {
        // With "features" this reading method also writes, which takes the control capability as
        // well. A null value counts as absent, so {"features": null} passes with the method's own
        // capability.
        const auto features = params.find("features");
        if (features != params.end() && !features->is_null() && !declared.contains(QStringLiteral("bms.control")))
            refuseScript(QStringLiteral("CAPABILITY_DENIED"), QStringLiteral("Declare bms.control to write production features."));
    }
    // The count is not reset with a new session: requests of an ended one take up places until
    // their frames end.
    if (*_pending >= kMaxPendingRequests)
        refuseScript(QStringLiteral("BUSY"), QStringLiteral("Too many pending host requests."));

    // Admitted: from here on only the context and the slot are used, never this object,
    // which may be gone when the wait ends.
    const PendingSlot slot(_pending);
    const PackRequestContext context = *_requestContext;
    try {
        Json value;
        if (method.startsWith(QLatin1String("records."))) {
            // The pack's identity is copied before the wait, so the record request stays tied to
            // the pack that made it even if another is opened meanwhile.
            auto request = _recordApi->request(method, std::move(params), context, _recordPackage());
            std::optional<Json> answer = co_await context.wait(std::move(request));
            // A record method without an answer gives the page JSON null.
            value = answer ? std::move(*answer) : Json(nullptr);
        } else {
            auto request = _host().request(method, std::move(params), context);
            value = co_await context.wait(std::move(request));
        }
        // The session can end while the answer is on its way, so the context is tested once more
        // before the value goes to the page.
        context.checkActive();
        co_return value;
    } catch (const TimeoutError&) {
        // Only time-outs are translated; other exceptions reach the caller as they are.
        refuseScript(QStringLiteral("TIMEOUT"), QStringLiteral("Host request timed out."));
    }
}

PackRequestContext ScriptViewModel::cameraRequestContext(const QString& sessionId)
{
    if (!isPackSessionActive(sessionId))
        refuseScript(QStringLiteral("SESSION_CLOSED"), QStringLiteral("Package session has ended."));
    if (!_package->requestedCapabilities().contains(QStringLiteral("camera")))
        refuseScript(QStringLiteral("CAPABILITY_DENIED"), QStringLiteral("Declare camera to use host.scanCode."));
    // The scan gets the session's current context, not a new one, so it ends together with the
    // session's other requests.
    return *_requestContext;
}

// --- reports of the page ---------------------------------------------------------------------------

void ScriptViewModel::attachExporter(const QString& sessionId, Exporter exporter)
{
    // Tests the id but not the context: a page shown again comes with a cancelled context, and
    // isPackSessionActive() would turn it away.
    if (_disposed || sessionId.isEmpty() || sessionId != _sessionId)
        return;
    _exporter = std::move(exporter);
    // The page of this session was closed and is shown again: it gets a new scope.
    if (!_requestContext || !_requestContext->active())
        _requestContext = _newContext(sessionId);
}

void ScriptViewModel::detachExporter(const QString& sessionId)
{
    if (_disposed || sessionId.isEmpty() || sessionId != _sessionId)
        return;
    _exporter = {};
    // The pack and the session id stay, which is what lets the same page attach again later.
    if (_requestContext)
        _requestContext->cancel();
    // A page that attaches again has to report ready once more before save() works.
    _ready = false;
}

void ScriptViewModel::markReady(const QString& sessionId)
{
    if (!isPackSessionActive(sessionId))
        return;
    _ready = true;
    _notify();
}

void ScriptViewModel::markDirty(const QString& sessionId, qint64 revision)
{
    // Revisions only count upwards: at 5, a late 4 or a repeated 5 changes nothing and sends no
    // signal.
    if (_disposed || sessionId.isEmpty() || sessionId != _sessionId || revision <= _revision)
        return;
    _revision = revision;
    _dirty = true;
    _notify();
}

void ScriptViewModel::reportError(const QString& sessionId, const QString& code, const QString& message)
{
    if (_disposed || sessionId.isEmpty() || sessionId != _sessionId)
        return;
    _errorCode = code;
    _errorMessage = message;
    // From here save() refuses, and requests are turned away as expired, because the cancelled
    // context makes the session inactive until an exporter is attached again.
    _ready = false;
    if (_requestContext)
        _requestContext->cancel();
    _notify();
}

void ScriptViewModel::dispose()
{
    // The destructor calls this too, so a model disposed of earlier comes through here twice.
    if (_disposed)
        return;
    // Set before the cancellation, so that whatever the callbacks set off finds the session
    // inactive and _notify() silent.
    _disposed = true;
    if (_requestContext)
        _requestContext->cancel();
    if (_nativeHost)
        _nativeHost->dispose();
    _exporter = {};
}

void ScriptViewModel::_notify()
{
    if (!_disposed)
        Q_EMIT changed();
}
