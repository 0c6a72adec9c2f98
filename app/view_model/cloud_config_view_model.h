#pragma once
// The rules behind the cloud configuration page and the configuration screen's upload:
// what the signed-in user may do, one service operation at a time, every upload and
// download tied to the BMS connected when it started, and the values moved between the
// configuration screen and the cloud (an upload sends what the screen shows; a download
// replaces it, nothing goes to the BMS). Each operation captures user, permission
// generation and device at its start and fails with "context_changed" when any of them
// moved on before a request, after a reply or before its result is applied.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include "appwrite/app_feature.h"
#include "core/clock.h"
#include "model/bms_model/bms_config_context.h"
#include "model/cloud_config/cloud_config_entry.h"

class BmsConfig;
class CloudConfigService;
class UserPermissions;

class CloudConfigViewModel : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxRemarkCodePoints = 500;
    static constexpr Millis kAvailabilityPeriod{1000};

    struct Dependencies {
        std::function<void(const std::map<int, qint64>&)> applyValues;
        std::function<bool()> configBusy;
        std::function<const BmsConfig&()> currentConfig;
        std::function<std::optional<BmsConfigContext>()> deviceContext;
        std::function<void(bool)> setCloudBusy;
        UserPermissions* permissions = nullptr; // required
        std::unique_ptr<CloudConfigService> service;
    };

    explicit CloudConfigViewModel(Dependencies dependencies, QObject* parent = nullptr);
    ~CloudConfigViewModel() override;

    // --- state ---------------------------------------------------------------------------
    const std::vector<CloudConfigEntry>& entries() const { return _entries; }
    const QStringList& models() const { return _models; }
    const std::optional<QString>& cursor() const { return _cursor; }
    bool loaded() const { return _loaded; }
    const std::optional<QString>& selectedModel() const { return _selectedModel; }
    // The administrator's drop-down; the next load without next page uses it.
    void setSelectedModel(std::optional<QString> model);
    bool showDeleted() const { return _showDeleted; }
    bool busy() const { return _busy; }
    bool isDisposed() const { return _disposed; }

    // --- derived, read at every rebuild ----------------------------------------------------
    bool isAdministrator() const;
    std::optional<BmsConfigContext> deviceContext() const;
    bool deviceReady() const { return deviceContext().has_value(); }
    bool allows(AppFeature feature) const;
    // The rights the page's gated controls follow.
    UserPermissions& permissions() const { return _permissions; }
    bool canBrowse() const;
    bool hasCloudAccess() const;
    bool configured() const;
    bool canUpload() const;
    bool canDownload(const CloudConfigEntry& entry) const;
    bool canDelete(const CloudConfigEntry& entry) const;
    std::optional<QString> userId() const;

    // --- operations (CloudConfigException on failure) ---------------------------------------
    QCoro::Task<void> load(std::optional<QString> model, bool nextPage, std::optional<bool> showDeleted);
    QCoro::Task<void> loadModels();
    // The pre-check before the upload dialog; throws at once.
    void validateUpload();
    QCoro::Task<CloudConfigEntry> upload(QString remark, std::optional<BmsConfigContext> expectedContext,
                                         std::optional<QString> expectedUserId);
    QCoro::Task<void> download(CloudConfigEntry entry, std::optional<BmsConfigContext> expectedContext,
                               std::optional<QString> expectedUserId);
    QCoro::Task<void> markDeleted(CloudConfigEntry entry, std::optional<BmsConfigContext> expectedContext,
                                  std::optional<QString> expectedUserId);
    // The once-a-second check of device and screen state.
    void refreshAvailability();
    void dispose();

    // The remark's length as the user sees it: Unicode code points.
    static int codePoints(const QString& text);

Q_SIGNALS:
    void changed();

private:
    struct Capture {
        std::optional<BmsConfigContext> device;
        quint64 generation = 0;
        QString userId;
    };
    Capture capture(AppFeature feature, bool needsDevice) const;
    void verify(const Capture& capture, AppFeature feature) const;
    std::function<void()> verifier(const Capture& capture, AppFeature feature) const;
    void expectedCheck(const std::optional<BmsConfigContext>& expectedContext,
                       const std::optional<QString>& expectedUserId, const Capture& capture) const;
    QCoro::Task<void> run(bool locking, std::function<QCoro::Task<void>()> action);
    QCoro::Task<void> _load(std::optional<QString> model, bool nextPage, std::optional<bool> showDeleted);
    QCoro::Task<void> _loadModels();
    QCoro::Task<void> _upload(QString remark, std::optional<BmsConfigContext> expectedContext,
                              std::optional<QString> expectedUserId, std::shared_ptr<CloudConfigEntry> result);
    QCoro::Task<void> _download(CloudConfigEntry entry, std::optional<BmsConfigContext> expectedContext,
                                std::optional<QString> expectedUserId);
    QCoro::Task<void> _markDeleted(CloudConfigEntry entry, std::optional<BmsConfigContext> expectedContext,
                                   std::optional<QString> expectedUserId);
    void onPermissionsChanged();
    void armAvailabilityTimer();
    void notify();

    Dependencies _d;
    UserPermissions& _permissions;
    std::vector<CloudConfigEntry> _entries;
    QStringList _models;
    std::optional<QString> _cursor;
    bool _loaded = false;
    std::optional<QString> _selectedModel;
    bool _showDeleted = false;
    bool _busy = false;
    quint64 _generation = 0;
    std::optional<QString> _availabilityKey;
    bool _disposed = false;
    TimerHandle _availabilityTimer;
    QMetaObject::Connection _permissionListener;
};
