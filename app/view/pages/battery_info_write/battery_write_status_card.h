#pragma once
// The battery information write page's state of the running write: the headline in the
// state's colour (a failure with the rule that failed), the card's border in that colour,
// and while a write runs the field it is at and its progress.
#include "view/widgets/app_surface.h"

class AppElidedLabel;
class AppIconBadge;
class AppLocalizations;
class AppProgressBar;
class BatteryInfoWriteViewModel;

class BatteryWriteStatusCard : public AppSurface {
    Q_OBJECT
public:
    explicit BatteryWriteStatusCard(QWidget* parent = nullptr);

    void setState(const BatteryInfoWriteViewModel& model, const AppLocalizations& l10n);

    AppIconBadge* badge() const { return _badge; }
    AppElidedLabel* text() const { return _text; }
    AppElidedLabel* progressText() const { return _progressText; }
    AppProgressBar* progressBar() const { return _progressBar; }

private:
    AppIconBadge* _badge;
    AppElidedLabel* _text;
    AppElidedLabel* _progressText;
    AppProgressBar* _progressBar;
};
