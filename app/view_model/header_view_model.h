#pragma once
// The header's view of the device model: the serial number of the BMS being polled. It
// keeps the last serial seen after a disconnect, until another device is polled.
#include <QMetaObject>
#include <QObject>
#include <QString>

class BmsModel;
class DynamicData;

class HeaderViewModel : public QObject {
    Q_OBJECT
public:
    static inline const QString kInitialSerial = QStringLiteral("ZWB-xxxxxxxxxx");

    static HeaderViewModel& instance();
    // The device model defaults to BmsModel::instance().
    explicit HeaderViewModel(BmsModel* bmsModel = nullptr, QObject* parent = nullptr);
    ~HeaderViewModel() override;

    const QString& serial() const { return _serial; }

    // Subscribes to the live data once; later calls only log.
    void init();
    void dynamicDataOnListen(const DynamicData& data);
    void dispose();

Q_SIGNALS:
    void changed();

private:
    BmsModel& _bmsModel;
    QString _serial = kInitialSerial;
    QMetaObject::Connection _subscription;
    bool _subscribed = false;
};
