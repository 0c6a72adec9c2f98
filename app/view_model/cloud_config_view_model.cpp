#include "view_model/cloud_config_view_model.h"

#include <set>

#include "appwrite/user_permissions.h"
#include "core/required.h"
#include "model/bms_model/bms_config.h"
#include "model/bms_model/config_format_error.h"
#include "model/bms_model/config_xml_codec.h"
#include "model/cloud_config/cloud_config_exception.h"
#include "model/cloud_config/cloud_config_service.h"

namespace {
[[noreturn]] void failConfigView(const char* code) { throw CloudConfigException(QString::fromLatin1(code)); }

QString keyPart(const std::optional<QString>& value) { return value ? *value : QStringLiteral("null"); }
} // namespace

CloudConfigViewModel::CloudConfigViewModel(Dependencies dependencies, QObject* parent)
    : QObject(parent), _d(std::move(dependencies)),
      _permissions(required(_d.permissions, "permissions"))
{
    if (!_d.service)
        _d.service = std::make_unique<CloudConfigService>();
    _permissionListener =
        connect(&_permissions, &UserPermissions::changed, this, &CloudConfigViewModel::onPermissionsChanged);
    armAvailabilityTimer();
}

CloudConfigViewModel::~CloudConfigViewModel() { dispose(); }

void CloudConfigViewModel::dispose()
{
    if (_disposed)
        return;
    _disposed = true;
    _availabilityTimer.cancel();
    disconnect(_permissionListener);
    _d.service->dispose();
    disconnect(this, &CloudConfigViewModel::changed, nullptr, nullptr);
}

void CloudConfigViewModel::notify()
{
    if (!_disposed)
        Q_EMIT changed();
}

void CloudConfigViewModel::armAvailabilityTimer()
{
    _availabilityTimer = Clock::instance().schedule(kAvailabilityPeriod, [this] {
        refreshAvailability();
        if (!_disposed)
            armAvailabilityTimer();
    });
}

void CloudConfigViewModel::setSelectedModel(std::optional<QString> model)
{
    if (_selectedModel == model)
        return;
    _selectedModel = std::move(model);
    notify();
}

// --- derived values --------------------------------------------------------------------------

bool CloudConfigViewModel::allows(AppFeature feature) const { return _permissions.allows(feature); }
bool CloudConfigViewModel::isAdministrator() const { return allows(AppFeature::accessManage); }
std::optional<QString> CloudConfigViewModel::userId() const { return _permissions.userId(); }
bool CloudConfigViewModel::configured() const { return !_disposed && _d.service->configured(); }

std::optional<BmsConfigContext> CloudConfigViewModel::deviceContext() const
{
    std::optional<BmsConfigContext> context = _d.deviceContext ? _d.deviceContext() : std::nullopt;
    if (context && context->isFresh(Clock::instance().nowUtc()))
        return context;
    return std::nullopt;
}

bool CloudConfigViewModel::canBrowse() const
{
    return allows(AppFeature::configCloudBrowse) || allows(AppFeature::configCloudDownload) ||
        allows(AppFeature::configCloudDelete);
}

bool CloudConfigViewModel::hasCloudAccess() const { return canBrowse() || allows(AppFeature::configCloudUpload); }

bool CloudConfigViewModel::canUpload() const
{
    if (_busy || _d.configBusy() || !configured() || !allows(AppFeature::configCloudUpload))
        return false;
    const auto device = deviceContext();
    return device && _d.currentConfig().memeryType == device->boardType;
}

bool CloudConfigViewModel::canDownload(const CloudConfigEntry& entry) const
{
    if (_busy || _d.configBusy() || !allows(AppFeature::configCloudDownload))
        return false;
    const auto device = deviceContext();
    return device && entry.compatibleWith(*device) && _d.currentConfig().memeryType == entry.boardType;
}

bool CloudConfigViewModel::canDelete(const CloudConfigEntry& entry) const
{
    if (_busy || entry.deleted || !allows(AppFeature::configCloudDelete) || !entry.canDelete)
        return false;
    if (isAdministrator())
        return true;
    const auto device = deviceContext();
    return device && device->model == entry.model && userId() && entry.uploaderUserId == *userId();
}

int CloudConfigViewModel::codePoints(const QString& text) { return int(text.toUcs4().size()); }

// --- guards ------------------------------------------------------------------------------------

CloudConfigViewModel::Capture CloudConfigViewModel::capture(AppFeature feature, bool needsDevice) const
{
    const auto user = userId();
    if (!allows(feature) || !user)
        failConfigView("forbidden");
    if (!configured())
        failConfigView("not_configured");
    Capture c{std::nullopt, _generation, *user};
    if (needsDevice) {
        c.device = deviceContext();
        if (!c.device)
            failConfigView("not_connected");
    }
    return c;
}

void CloudConfigViewModel::verify(const Capture& c, AppFeature feature) const
{
    bool same = !_disposed && userId() == c.userId && _generation == c.generation && allows(feature);
    if (same && c.device) {
        const auto now = deviceContext();
        same = now && now->sameDevice(*c.device);
    }
    if (!same)
        failConfigView("context_changed");
}

std::function<void()> CloudConfigViewModel::verifier(const Capture& c, AppFeature feature) const
{
    return [this, c, feature] { verify(c, feature); };
}

void CloudConfigViewModel::expectedCheck(const std::optional<BmsConfigContext>& expectedContext,
                                         const std::optional<QString>& expectedUserId, const Capture& c) const
{
    if (expectedContext && !(c.device && expectedContext->sameDevice(*c.device)))
        failConfigView("context_changed");
    if (expectedUserId && userId() != expectedUserId)
        failConfigView("context_changed");
}

QCoro::Task<void> CloudConfigViewModel::run(bool locking, std::function<QCoro::Task<void>()> action)
{
    if (_busy || (locking && _d.configBusy()))
        failConfigView("busy");
    _busy = true;
    if (locking)
        _d.setCloudBusy(true);
    notify();
    std::exception_ptr failure;
    try {
        co_await action();
    } catch (const ConfigFormatError&) {
        failure = std::make_exception_ptr(CloudConfigException(QStringLiteral("invalid_config")));
    } catch (const CloudConfigFormatError&) {
        failure = std::make_exception_ptr(CloudConfigException(QStringLiteral("invalid_config")));
    } catch (const Json::exception&) {
        failure = std::make_exception_ptr(CloudConfigException(QStringLiteral("invalid_config")));
    } catch (...) {
        failure = std::current_exception();
    }
    if (locking && !_disposed)
        _d.setCloudBusy(false);
    _busy = false;
    notify();
    if (failure)
        std::rethrow_exception(failure);
}

// --- operations --------------------------------------------------------------------------------

QCoro::Task<void> CloudConfigViewModel::load(std::optional<QString> model, bool nextPage, std::optional<bool> showDeleted)
{
    auto action = [this, model, nextPage, showDeleted] { return _load(model, nextPage, showDeleted); };
    co_await run(false, std::move(action));
}

QCoro::Task<void> CloudConfigViewModel::_load(std::optional<QString> model, bool nextPage,
                                              std::optional<bool> showDeleted)
{
    AppFeature feature = AppFeature::configCloudBrowse;
    for (const AppFeature f : {AppFeature::configCloudBrowse, AppFeature::configCloudDownload,
                               AppFeature::configCloudDelete})
        if (allows(f)) {
            feature = f;
            break;
        }
    const bool admin = isAdministrator();
    const Capture c = capture(feature, !admin);
    if (!nextPage) {
        _selectedModel = admin ? model : std::optional<QString>(c.device->model);
        _showDeleted = admin ? showDeleted.value_or(_showDeleted) : false;
        _entries.clear();
        _cursor.reset();
        _loaded = false;
        notify();
    } else if (!_cursor) {
        co_return;  // the last page is there already
    }
    std::optional<QString> cursor = _cursor;
    std::set<QString> seen;
    if (cursor)
        seen.insert(*cursor);
    for (;;) {
        const CloudConfigPage page =
            co_await _d.service->list(verifier(c, feature), cursor, _showDeleted, _selectedModel);
        verify(c, feature);
        if (_selectedModel)
            for (const CloudConfigEntry& entry : page.items)
                if (entry.model != *_selectedModel)
                    failConfigView("invalid_config");
        _entries.insert(_entries.end(), page.items.begin(), page.items.end());
        _cursor = page.cursor;
        _loaded = true;
        notify();
        if (!page.items.empty() || !page.cursor)
            co_return;
        if (!seen.insert(*page.cursor).second)
            failConfigView("invalid_config");
        cursor = page.cursor;
    }
}

QCoro::Task<void> CloudConfigViewModel::loadModels()
{
    auto action = [this] { return _loadModels(); };
    co_await run(false, std::move(action));
}

QCoro::Task<void> CloudConfigViewModel::_loadModels()
{
    if (!isAdministrator())
        failConfigView("forbidden");
    const Capture c = capture(AppFeature::configCloudBrowse, false);
    std::set<QString> models;
    std::set<QString> seen;
    std::optional<QString> cursor;
    for (;;) {
        const CloudConfigModelsPage page = co_await _d.service->models(verifier(c, AppFeature::configCloudBrowse), cursor);
        verify(c, AppFeature::configCloudBrowse);
        models.insert(page.models.begin(), page.models.end());
        if (!page.cursor)
            break;
        if (!seen.insert(*page.cursor).second)
            failConfigView("invalid_config");
        cursor = page.cursor;
    }
    _models = QStringList(models.begin(), models.end());
    notify();
}

void CloudConfigViewModel::validateUpload()
{
    if (_busy || _d.configBusy())
        failConfigView("busy");
    const Capture c = capture(AppFeature::configCloudUpload, true);
    if (_d.currentConfig().memeryType != c.device->boardType)
        failConfigView("incompatible");
    ConfigXmlCodec::encode(_d.currentConfig());
}

QCoro::Task<CloudConfigEntry> CloudConfigViewModel::upload(QString remark, std::optional<BmsConfigContext> expectedContext,
                                                           std::optional<QString> expectedUserId)
{
    auto result = std::make_shared<CloudConfigEntry>();
    auto action = [this, remark, expectedContext, expectedUserId, result] {
        return _upload(remark, expectedContext, expectedUserId, result);
    };
    co_await run(true, std::move(action));
    co_return CloudConfigEntry(*result);
}

QCoro::Task<void> CloudConfigViewModel::_upload(QString remark, std::optional<BmsConfigContext> expectedContext,
                                                std::optional<QString> expectedUserId,
                                                std::shared_ptr<CloudConfigEntry> result)
{
    const Capture c = capture(AppFeature::configCloudUpload, true);
    expectedCheck(expectedContext, expectedUserId, c);
    const QString trimmed = remark.trimmed();
    const int length = codePoints(trimmed);
    if (length < 1 || length > kMaxRemarkCodePoints)
        failConfigView("invalid_remark");
    if (_d.currentConfig().memeryType != c.device->boardType)
        failConfigView("incompatible");
    const QByteArray xml = ConfigXmlCodec::encode(_d.currentConfig());
    *result = co_await _d.service->upload(*c.device, xml, trimmed, verifier(c, AppFeature::configCloudUpload));
    verify(c, AppFeature::configCloudUpload);
}

QCoro::Task<void> CloudConfigViewModel::download(CloudConfigEntry entry, std::optional<BmsConfigContext> expectedContext,
                                                 std::optional<QString> expectedUserId)
{
    auto action = [this, entry, expectedContext, expectedUserId] {
        return _download(entry, expectedContext, expectedUserId);
    };
    co_await run(true, std::move(action));
}

QCoro::Task<void> CloudConfigViewModel::_download(CloudConfigEntry entry, std::optional<BmsConfigContext> expectedContext,
                                                  std::optional<QString> expectedUserId)
{
    const Capture c = capture(AppFeature::configCloudDownload, true);
    expectedCheck(expectedContext, expectedUserId, c);
    if (!entry.compatibleWith(*c.device) || entry.boardType != _d.currentConfig().memeryType)
        failConfigView("incompatible");
    const QByteArray xml = co_await _d.service->download(entry, verifier(c, AppFeature::configCloudDownload));
    verify(c, AppFeature::configCloudDownload);
    const std::map<int, qint64> values = ConfigXmlCodec::decode(xml, _d.currentConfig(), true);
    verify(c, AppFeature::configCloudDownload);
    _d.applyValues(values);
}

QCoro::Task<void> CloudConfigViewModel::markDeleted(CloudConfigEntry entry,
                                                    std::optional<BmsConfigContext> expectedContext,
                                                    std::optional<QString> expectedUserId)
{
    auto action = [this, entry, expectedContext, expectedUserId] {
        return _markDeleted(entry, expectedContext, expectedUserId);
    };
    co_await run(false, std::move(action));
}

QCoro::Task<void> CloudConfigViewModel::_markDeleted(CloudConfigEntry entry,
                                                     std::optional<BmsConfigContext> expectedContext,
                                                     std::optional<QString> expectedUserId)
{
    const bool admin = isAdministrator();
    const Capture c = capture(AppFeature::configCloudDelete, !admin);
    if (!c.device) {
        if (expectedUserId && *expectedUserId != c.userId)
            failConfigView("context_changed");
    } else {
        expectedCheck(expectedContext, expectedUserId, c);
    }
    if (!admin && (entry.uploaderUserId != c.userId || entry.model != c.device->model))
        failConfigView("forbidden");
    co_await _d.service->markDeleted(entry, verifier(c, AppFeature::configCloudDelete));
    verify(c, AppFeature::configCloudDelete);
    std::erase_if(_entries, [&entry](const CloudConfigEntry& e) { return e.model == entry.model && e.id == entry.id; });
    notify();
}

// --- availability and permissions ------------------------------------------------------------

void CloudConfigViewModel::refreshAvailability()
{
    if (_disposed)
        return;
    const auto device = deviceContext();
    QStringList parts;
    if (device)
        parts << device->sessionId << device->model << device->serialNumber << QString::number(device->boardType);
    else
        parts << keyPart({}) << keyPart({}) << keyPart({}) << keyPart({});
    parts << (_d.configBusy() ? QStringLiteral("true") : QStringLiteral("false"))
          << QString::number(_d.currentConfig().memeryType);
    const QString key = parts.join(QLatin1Char('|'));
    if (key == _availabilityKey)
        return;
    if (!isAdministrator() && _availabilityKey &&
        _availabilityKey->section(QLatin1Char('|'), 0, 3) != key.section(QLatin1Char('|'), 0, 3)) {
        _entries.clear();
        _cursor.reset();
        _loaded = false;
    }
    _availabilityKey = key;
    notify();
}

void CloudConfigViewModel::onPermissionsChanged()
{
    ++_generation;
    _entries.clear();
    _models.clear();
    _cursor.reset();
    _loaded = false;
    _selectedModel.reset();
    _showDeleted = false;
    notify();
}
