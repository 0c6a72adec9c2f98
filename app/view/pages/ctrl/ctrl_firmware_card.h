#pragma once
// The firmware card of the control screen: check and open-file buttons, the cloud update
// panel with its status chip and values, the selected source, hardware type and file date,
// the download state with its progress, and the start button.
#include <QWidget>

#include "view/responsive.h"

class AppPill;
class AppProgressBar;
class AppSurface;
class CtrlFirmwareFlow;
class QBoxLayout;
class QLabel;
class QPushButton;

class CtrlFirmwareCard : public QWidget {
    Q_OBJECT
public:
    explicit CtrlFirmwareCard(CtrlFirmwareFlow& model, QWidget* parent = nullptr);

    void refresh(ResponsiveLayout layout);

    QPushButton* checkButton() const { return _check; }
    QPushButton* openFileButton() const { return _openFile; }
    QPushButton* startButton() const { return _start; }
    AppPill* cloudChip() const { return _chip; }
    QLabel* sourceLabel() const { return _source; }
    QLabel* downloadStateLabel() const { return _state; }
    QLabel* failureReasonLabel() const { return _failure; }
    QLabel* checkErrorLabel() const { return _checkError; }
    // Whether the current version and the BMS type show as values no longer live.
    bool identityDimmed() const { return _identityDimmed; }
    QLabel* percentLabel() const { return _percent; }
    AppProgressBar* progressBar() const { return _bar; }
    QLabel* currentVersionLabel() const { return _currentVersion; }
    QLabel* cloudVersionLabel() const { return _cloudVersion; }
    QLabel* bmsTypeLabel() const { return _bmsType; }
    QLabel* hardwareTypeLabel() const { return _hardwareType; }
    QLabel* fileDateLabel() const { return _fileDate; }

private:
    CtrlFirmwareFlow& _model;
    QLabel* _title;
    QBoxLayout* _header;
    QPushButton* _check;
    QPushButton* _openFile;
    QPushButton* _start;
    QLabel* _cloudHeading;
    AppPill* _chip;
    QLabel* _currentVersionName;
    QLabel* _currentVersion;
    QLabel* _cloudVersionName;
    QLabel* _cloudVersion;
    QLabel* _bmsTypeName;
    QLabel* _bmsType;
    QLabel* _checkError;
    QLabel* _sourceName;
    QLabel* _source;
    QBoxLayout* _tiles;
    QBoxLayout* _cloudHead;
    QBoxLayout* _values;
    QLabel* _hardwareTypeName;
    QLabel* _hardwareType;
    QLabel* _fileDateName;
    QLabel* _fileDate;
    QLabel* _state;
    QLabel* _failure;
    QWidget* _currentVersionTile = nullptr;
    QWidget* _bmsTypeTile = nullptr;
    bool _identityDimmed = false;
    QLabel* _percent;
    AppProgressBar* _bar;
};
