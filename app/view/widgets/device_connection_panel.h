#pragma once
// The device panel: pick a transport and a speed, see what the transport finds, connect or
// disconnect a device; its LinkedDeviceCard connects a BMS whose serial number came in a
// link. Every change is the device panel model's work; the panel shows its state, forwards
// the user's choices and runs the Bluetooth permission check before any Bluetooth use.
#include <functional>

#include <QWidget>
#include <qcoro/qcorotask.h>

class AppElidedLabel;
class AppEmptyState;
class AppLoadingState;
class AppSurface;
class DeviceCard;
class LinkedDeviceCard;
class LinkedSerial;
class MenuViewModel;
class QComboBox;
class QGridLayout;
class QToolButton;
class QVBoxLayout;

class DeviceConnectionPanel : public QWidget {
    Q_OBJECT
public:
    using PermissionCheck = std::function<QCoro::Task<bool>()>;

    DeviceConnectionPanel(PermissionCheck permissionCheck, LinkedSerial* linkedSerial, MenuViewModel& menu,
                          QWidget* parent = nullptr);
    ~DeviceConnectionPanel() override;

    // Moves the link listener to another holder.
    void setLinkedSerial(LinkedSerial* linkedSerial);

    // Chooses a transport as a tap on its chip does.
    QCoro::Task<void> chooseTransport(QString key);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    enum class EmptyKind { none, noTransport, searching, nothingFound, failed };

    // The panel's sections, top to bottom.
    QWidget* buildSettingsCard();
    QWidget* buildListHeading();
    QWidget* buildResults();

    void refresh();
    void rebuildChips();
    void refreshResults();
    void showEmptyState(EmptyKind kind, const QString& failure = {});
    void syncCards(bool hideAll);
    void placeCards(bool force);
    DeviceCard* cardOf(const QString& key) const;
    void arrangeForWidth();
    void arrangeSettings();

    PermissionCheck _permissionCheck;
    MenuViewModel& _menu;

    bool _initScheduled = false;
    bool _closed = false;

    QWidget* _body;
    AppLoadingState* _loading;
    QWidget* _content;
    LinkedDeviceCard* _linkCard;
    AppSurface* _settingsCard;
    QWidget* _chips;
    QWidget* _speedField;
    QComboBox* _speedBox;
    QGridLayout* _settingsGrid;
    QStringList _chipKeys;
    AppElidedLabel* _listStatus;
    QToolButton* _searchAgain;
    QWidget* _results;
    AppEmptyState* _emptyState = nullptr;
    EmptyKind _emptyKind = EmptyKind::none;
    QString _emptyFailure;
    QWidget* _cardsHolder;
    QGridLayout* _cardGrid;
    QList<DeviceCard*> _cards;  // in the order of the model's list
    int _columns = 0;
};
