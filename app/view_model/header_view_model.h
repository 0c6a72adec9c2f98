#pragma once
// The header's view of the device model: the serial number of the BMS being polled. It
// keeps the last serial seen after a disconnect, until another device is polled. It also
// decides whether an unexpected Bluetooth drop is the user's to hear about.
#include <cstdint>
#include <optional>

#include <QMetaObject>
#include <QObject>
#include <QString>

class BmsModel;
class DynamicData;
class MenuViewModel;

class HeaderViewModel : public QObject {
    Q_OBJECT
public:
    static inline const QString kInitialSerial = QStringLiteral("ZWB-xxxxxxxxxx");

    // The process-wide model, on the process's device model.
    static HeaderViewModel& instance();
    // The device model is required (std::invalid_argument without one).
    explicit HeaderViewModel(BmsModel* bmsModel, QObject* parent = nullptr);
    ~HeaderViewModel() override;

    const QString& serial() const { return _serial; }
    // The connected BMS has stopped answering its polls (the device model's answering state).
    bool bmsUnanswered() const;
    // The serial shown is one polled from a BMS that is no longer attached.
    bool serialFromEarlierBms() const;

    // Subscribes to the live data once; later calls only log.
    void init();
    void dynamicDataOnListen(const DynamicData& data);
    void dispose();

    // A Bluetooth drop nobody asked for gets a notice unless a pack script owns the
    // connection, automatic testing runs or the transport expects the link to come back.
    // The notice waits kDropNoticeDelay and is due only while the connection has not
    // changed hands since: the claim generation to compare then, or none for no notice.
    static std::optional<std::int64_t> dropNoticeGeneration(const MenuViewModel& menu);
    static bool dropNoticeStillDue(const MenuViewModel& menu, std::int64_t generation);
    static constexpr int kDropNoticeDelayMs = 100;

Q_SIGNALS:
    void changed();

private:
    BmsModel& _bmsModel;
    QString _serial = kInitialSerial;
    QMetaObject::Connection _subscription;
    QMetaObject::Connection _liveStateSubscription;
    bool _subscribed = false;
};
