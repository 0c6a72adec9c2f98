#pragma once
// One device of the panel's list: an icon in a tinted square, the name and, for
// Bluetooth entries, the key and signal; coloured by state (connected: success,
// disconnecting: warning, else accent); a spinner, check mark or chevron at the end.
#include <QAbstractButton>

#include "model/bms_model/communication/device_info.h"

class AppIconBadge;
class AppElidedLabel;
class AppSpinner;
class QLabel;

class DeviceCard : public QAbstractButton {
    Q_OBJECT
public:
    DeviceCard(const QString& key, const DeviceInfo& device, bool bluetooth, QWidget* parent = nullptr);

    // Shows the entry's new name, signal and state in place (the key stays).
    void setDevice(const DeviceInfo& device, bool bluetooth);
    // Why the last connect failed, on the second line in the danger colour; empty for none.
    void setProblem(const QString& problem);

    const QString& key() const { return _key; }
    const DeviceInfo& device() const { return _device; }
    AppElidedLabel* nameLabel() const { return _name; }
    // The "<key>  •  RSSI <rssi>" line, null while the card shows none.
    AppElidedLabel* detailLabel() const;
    // "spinner", "check" or "chevron".
    QString trailingKind() const;

    static constexpr int kHeight = 76;

protected:
    void paintEvent(QPaintEvent* event) override;
    // The checked mark follows the entry's state, never the tap itself.
    void nextCheckState() override {}
    void changeEvent(QEvent* event) override;

private:
    void fadeInMark();
    void tintMark();
    void showDetail();

    QString _key;
    DeviceInfo _device;
    bool _bluetooth = false;
    QString _problem;
    AppIconBadge* _badge;
    AppElidedLabel* _name;
    AppElidedLabel* _detail;
    AppSpinner* _spinner;
    QLabel* _mark;
};
