#pragma once
// The battery information write page's scan input, which a hand-held scanner types each
// label into followed by Enter, its "Parse" button and the switch that writes after a
// successful parse.
#include "view/responsive.h"
#include "view/widgets/app_surface.h"

class AppElidedLabel;
class AppLocalizations;
class AppSectionHeader;
class QCheckBox;
class QGridLayout;
class QLineEdit;
class QPushButton;

class BatteryWriteScanCard : public AppSurface {
    Q_OBJECT
public:
    explicit BatteryWriteScanCard(QWidget* parent = nullptr);

    QLineEdit* input() const { return _scan; }
    QPushButton* parseButton() const { return _parse; }
    QCheckBox* autoWriteSwitch() const { return _autoWrite; }

    void applyLayoutClass(ResponsiveLayout layout);
    void setState(bool busy, bool autoWrite);
    void applyTexts(const AppLocalizations& l10n);

Q_SIGNALS:
    // Enter in the input or "Parse".
    void submitted();
    void autoWriteClicked(bool on);
    void textChanged();

private:
    AppSectionHeader* _header;
    QLineEdit* _scan;
    QPushButton* _parse;
    QGridLayout* _row;
    QCheckBox* _autoWrite;
    AppElidedLabel* _autoWriteNote;
};
