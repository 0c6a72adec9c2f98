#pragma once
// The configuration page: the CRC of the configuration image, the actions (read from and
// write to the BMS, load and save a file) and the items of the connected board as a grid
// of editable cards. All state and every action belong to ConfigViewModel.
#include <functional>

#include <QList>
#include <QPointer>
#include <QWidget>

#include "view/responsive.h"

class AppElidedLabel;
class AppLoadingState;
class AppProgressBar;
class CloudConfigViewModel;
class AppSurface;
class ConfigItemGrid;
class ConfigViewModel;
class DashboardPage;
class QLabel;
class QPushButton;
class QStackedLayout;
class UserPermissions;

class ConfigView : public QWidget {
    Q_OBJECT
public:
    ConfigView(const QString& title, ConfigViewModel& model, UserPermissions& permissions, QWidget* parent = nullptr);
    ~ConfigView() override;

    ConfigViewModel& model() const { return _model; }
    bool isShowingLoadingState() const;
    DashboardPage* page() const { return _page; }
    ConfigItemGrid* grid() const { return _grid; }
    QLabel* crcValue() const { return _crcValue; }
    QPushButton* readButton() const { return _read; }
    QPushButton* writeButton() const { return _write; }
    QPushButton* loadButton() const { return _load; }
    QPushButton* saveButton() const { return _save; }
    QPushButton* cloudUploadButton() const { return _cloudUpload; }
    QPushButton* cloudBrowseButton() const { return _cloudBrowse; }
    // The cloud actions and status line follow this model (none: no cloud actions).
    void setCloudConfig(CloudConfigViewModel* cloud);
    // Where the model comes from at the page's first frame.
    void setCloudConfigSource(std::function<CloudConfigViewModel*()> source) { _cloudSource = std::move(source); }
    ResponsiveLayout layoutClass() const { return _layout; }

    // "0x0000ABCD"
    static QString crcText(quint32 crc);
    // Applies the model's state now instead of at the next turn of the event loop.
    void refreshNow();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* buildOperationCard();
    QPushButton* actionButton(const char* objectName, const char* style);
    void scheduleRefresh();
    void refresh();
    void refreshCloud();
    void applyTexts();
    void layOutButtons(ResponsiveLayout layout);

    ConfigViewModel& _model;
    UserPermissions& _permissions;
    QStackedLayout* _stack;
    AppLoadingState* _loading;
    DashboardPage* _page = nullptr;
    QWidget* _buttonBox = nullptr;
    AppElidedLabel* _crcLabel = nullptr;
    QLabel* _crcValue = nullptr;
    QPushButton* _read = nullptr;
    QPushButton* _write = nullptr;
    QPushButton* _load = nullptr;
    QPushButton* _save = nullptr;
    QPushButton* _cloudUpload = nullptr;
    QPushButton* _cloudBrowse = nullptr;
    QLabel* _cloudStatus = nullptr;
    AppProgressBar* _cloudProgress = nullptr;
    QPointer<CloudConfigViewModel> _cloud;
    std::function<CloudConfigViewModel*()> _cloudSource;  // the root's; it may go first
    ConfigItemGrid* _grid = nullptr;
    ResponsiveLayout _layout = ResponsiveLayout::desktop;
    bool _layoutApplied = false;
    bool _refreshPending = false;
    bool _initDone = false;
    int _shownRevision = -1;
    QList<QPushButton*> _buttonOrder;
    QString _buttonSignature;
};
