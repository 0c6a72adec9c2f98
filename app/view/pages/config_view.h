#pragma once
// The configuration page: the CRC of the configuration image, the actions (read from and
// write to the BMS, load and save a file) and the items of the connected board as a grid
// of editable cards. All state and every action belong to ConfigViewModel.
#include <functional>

#include <QList>
#include <QPointer>

#include "view/pages/device_page.h"

class AppElidedLabel;
class AppProgressBar;
class CloudConfigViewModel;
class AppSurface;
class ConfigItemGrid;
class ConfigViewModel;
class QLabel;
class QPushButton;
class UserPermissions;

class ConfigView : public DevicePage {
    Q_OBJECT
public:
    ConfigView(const QString& title, ConfigViewModel& model, UserPermissions& permissions, QWidget* parent = nullptr);
    ~ConfigView() override;

    ConfigViewModel& model() const { return _model; }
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

    // "0x0000ABCD"
    static QString crcText(quint32 crc);

protected:
    void startModel() override;
    bool modelReady() const override;
    void refresh() override;
    void applyLayoutClass(ResponsiveLayout layout) override;
    void retranslate() override { applyTexts(); }

private:
    QWidget* buildOperationCard();
    QPushButton* actionButton(const char* objectName, const char* style);
    void refreshCloud();
    void applyTexts();
    void layOutButtons(ResponsiveLayout layout);

    ConfigViewModel& _model;
    UserPermissions& _permissions;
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
    int _shownRevision = -1;
    QList<QPushButton*> _buttonOrder;
    QString _buttonSignature;
};
