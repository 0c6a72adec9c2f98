#pragma once
// The bar on top of the main view: the connection button (opens the device panel), the
// serial number of the BMS being polled, and the user button (opens the user panel). It
// also owns the reaction to an unexpected Bluetooth drop: "Not connected" and the device
// panel, unless the drop was expected or a pack script owns the connection.
#include <functional>

#include <QWidget>

class HeaderConnectionButton;
class HeaderViewModel;
class MenuViewModel;
class BmsSilenceNotice;
class QLabel;
class QToolButton;
class UserPermissions;

class HeaderView : public QWidget {
    Q_OBJECT
public:
    struct Dependencies { // all required
        MenuViewModel* menu = nullptr;
        HeaderViewModel* header = nullptr;
        UserPermissions* permissions = nullptr;
    };

    static constexpr int kHeight = 60;

    HeaderView(std::function<void()> openDevicePanel, std::function<void()> openUserPanel, Dependencies dependencies,
               QWidget* parent = nullptr);

    // The mobile layout: compact connection button, no "Serial" label.
    void setCompact(bool compact);
    bool compact() const { return _compact; }

    HeaderConnectionButton* connectionButton() const { return _connection; }
    QLabel* serialLabel() const { return _serial; }
    // The serial is dimmed while it is the one of a BMS that is no longer connected.
    bool serialDimmed() const { return _serialDimmed; }
    QLabel* serialCaption() const { return _serialCaption; }
    // Shown while the connected BMS does not answer; the connection state stays as it is.
    BmsSilenceNotice* silenceNotice() const { return _silence; }
    QToolButton* userButton() const { return _user; }

    // The Bluetooth transport's handler of a link drop the application did not ask for.
    void onUnexpectedDisconnect();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void retranslate();
    void refreshSerial();
    void refreshUser();
    void fitSerial();
    // The serial's point size when the chip has room for it.
    qreal serialFullSize() const;

    std::function<void()> _openDevicePanel;
    MenuViewModel& _menu;
    HeaderViewModel& _headerModel;
    UserPermissions& _permissions;
    HeaderConnectionButton* _connection;
    QWidget* _chip;
    QLabel* _serialCaption;
    QLabel* _serial;
    QToolButton* _user;
    QLabel* _tag;
    BmsSilenceNotice* _silence;
    bool _compact = false;
    bool _tintedDark = false;
    bool _serialDimmed = false;
};
