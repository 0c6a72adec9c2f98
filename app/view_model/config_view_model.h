#pragma once
// The state behind the configuration page: the description of the connected board's
// configuration memory with the values being edited, the CRC-32 of the packed image, and
// the actions: read the block from the BMS ("upload"), write it back ("download"), load
// values from an XML file and save them to one. The cloud configuration model uses the
// seam at the end (busy, the current description, setCloudBusy, applyValues).
#include <map>
#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "model/bms_model/bms_config.h"
#include "model/bms_model/config_data.h"
#include "model/bms_model/task/task_handle.h"

class BmsModel;
class ConfigLimitFileModel;
class DynamicData;
class QWidget;

class ConfigViewModel : public QObject {
    Q_OBJECT
public:
    static inline const QString kDefaultFileStem = QStringLiteral("output-file");
    static constexpr int kCrcDebounceMs = 200;

    explicit ConfigViewModel(BmsModel& bms, ConfigLimitFileModel& limits, QObject* parent = nullptr);
    ~ConfigViewModel() override;

    // The process-wide model on the device model and the limit files.
    static ConfigViewModel& instance();

    // Records where feedback and the progress overlay appear; the first call subscribes to
    // the poll results and the configuration availability.
    void init(QWidget* context);
    void dynamicDataOnListen(const DynamicData& data);
    // After each edit of a value: the CRC follows 200 ms after the last one.
    void onConfigEdited();

    void onUploadPressed();
    void onDownloadPressed();
    QCoro::Task<void> onLoadPressed();
    QCoro::Task<void> onSavePressed();
    void ramReadOnListen(const ConfigData& data);
    void ramWriteOnListen(const ConfigData& data);
    void bmsRamToView(const ConfigData& data);
    void dispose();

    // --- state ---------------------------------------------------------------------------
    const BmsConfig& configuration() const { return _config; }
    // The items, for the page's cards to edit in place (then onConfigEdited).
    BmsConfig& editableConfiguration() { return _config; }
    bool loaded() const { return _loaded; }
    quint32 crc() const { return _crc; }
    int revision() const { return _revision; }
    bool cloudBusy() const { return _cloudBusy; }
    bool fileBusy() const { return _fileBusy; }
    bool transferActive() const { return _transfer.has_value(); }
    bool busy() const { return _cloudBusy || _fileBusy || _transfer.has_value(); }
    bool canTransferBmsConfig() const;
    bool hasConfigErrors() const;
    const QString& fileStem() const { return _fileStem; }
    bool isDisposed() const { return _disposed; }

    // --- for the cloud configuration ------------------------------------------------------
    void setCloudBusy(bool busy);
    // Sets the values of the given item indexes (shown form) and flags those out of range.
    void applyValues(const std::map<int, qint64>& values);

    // --- helpers shared with the page -----------------------------------------------------
    // The image of configByteCount bytes; packing stops at the first item without value.
    static Bytes packImage(const BmsConfig& config);
    // Lower and upper display bound: min and max converted for display (not reordered);
    // none when the conversion gives no number.
    static std::optional<std::pair<qint64, qint64>> displayBounds(const ConfigItem& item);
    // "Allowed: 0 – 100" in the active language; empty without display bounds.
    static QString allowedRangeText(const ConfigItem& item);
    // Why the values cannot be written or saved: the first item out of its range (by its
    // name in the active language, with its range) or without a value; empty when all are set.
    QString configErrorCause() const;
    // Whether a shown value lies outside the item's display bounds (or they are unknown).
    static bool outOfBounds(const ConfigItem& item, qint64 shown);
    // The BMS serial number as a file name without ".xml": trimmed, upper case, no path
    // separators, control or reserved characters, not a reserved device name.
    static QString safeFileStem(const QString& serial);

Q_SIGNALS:
    void changed();

private:
    using RamHandle = TaskHandle<ConfigData, ConfigData>;
    QCoro::Task<void> adoptDescription(int boardType, QString sessionId);
    bool startCheck();
    QCoro::Task<void> runTransfer(RamHandle handle, bool write);
    void configurationChanged();
    bool recomputeCrc();
    bool mounted() const { return !_context.isNull(); }
    void notify();
    void showMessage(const QString& text, int tone);
    QCoro::Task<void> loadFile();
    QCoro::Task<void> saveFile(QByteArray xml);

    BmsModel& _bms;
    ConfigLimitFileModel& _limits;
    BmsConfig _config;
    bool _loaded = false;
    quint32 _crc = 0xFFFFFFFF;
    int _revision = 0;
    bool _cloudBusy = false;
    bool _fileBusy = false;
    std::optional<RamHandle> _transfer;
    TaskUpdateStream<ConfigData>::Subscription _transferUpdates;
    QString _fileStem = kDefaultFileStem;
    TimerHandle _crcTimer;
    QPointer<QWidget> _context;
    bool _initialized = false;
    bool _disposed = false;
    QMetaObject::Connection _pollSubscription;
    QMetaObject::Connection _availabilityListener;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
