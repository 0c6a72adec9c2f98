#pragma once
// The device panel's card for a BMS whose serial number came in a link: it takes up each
// request of the link holder once the panel is the screen in front, runs the permission
// check, lets the device panel model find and connect that BMS, and shows how it went,
// with a retry. Hidden while no link asked for a device.
#include <functional>
#include <optional>

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "model/bms_model/bms_scan_serial.h"
#include "view_model/scanned_connection_result.h"

class AppElidedLabel;
class LinkedSerial;
class MenuViewModel;
class QLabel;
class QPushButton;

class LinkedDeviceCard : public QWidget {
    Q_OBJECT
public:
    using PermissionCheck = std::function<QCoro::Task<bool>()>;

    // route: the panel the card sits in; a request is taken up only while it is in front.
    LinkedDeviceCard(PermissionCheck permissionCheck, MenuViewModel& menu, QWidget* route, QWidget* parent = nullptr);
    ~LinkedDeviceCard() override;

    // Moves the link listener to another holder; the serial it holds counts as a request.
    void setLinkedSerial(LinkedSerial* linkedSerial);
    // Takes up the request that waits, when the panel is in front and nothing runs.
    void takeUpPending();
    // Shows the card's state and the model's.
    void refresh();

    const std::optional<BmsScanSerial>& cardSerial() const { return _cardSerial; }
    const std::optional<BmsScanSerial>& pendingSerial() const { return _pendingSerial; }
    bool linking() const { return _linking; }
    const std::optional<ScannedConnectionResult>& linkResult() const { return _linkResult; }
    // The status line, empty when it shows none.
    QString linkStatusText() const;

Q_SIGNALS:
    // A linked connection started or ended: the panel takes no input while one runs.
    void linkingChanged();

private:
    void onLinkedSerialChanged();
    bool routeIsCurrent() const;
    bool stillWanted(const BmsScanSerial& serial) const;
    QCoro::Task<void> linkedConnection(BmsScanSerial serial);

    PermissionCheck _permissionCheck;
    MenuViewModel& _menu;
    QPointer<QWidget> _route;
    QPointer<LinkedSerial> _linkedSerial;
    QMetaObject::Connection _linkListener;

    std::optional<BmsScanSerial> _cardSerial;
    std::optional<BmsScanSerial> _pendingSerial;
    std::optional<BmsScanSerial> _linkingSerial;
    bool _linking = false;
    std::optional<ScannedConnectionResult> _linkResult;
    bool _pendingScheduled = false;
    bool _closed = false;

    QLabel* _linkSerialLine;
    QWidget* _linkProgressHolder;
    AppElidedLabel* _linkStatus;
    QPushButton* _retry;
};
