#pragma once
// The card of the global progress overlay: a spinning badge, the caption and, once the
// fraction is above 0, the percentage and a determinate bar.
#include <QWidget>

#include "view/widgets/progress.h"

class AppElidedLabel;
class AppIconBadge;
class AppPill;
class AppProgressBar;

class AppProgressOverlay : public QWidget {
    Q_OBJECT
public:
    explicit AppProgressOverlay(const Progress& progress = {}, QWidget* parent = nullptr);

    void setProgress(const Progress& progress);
    const Progress& progress() const { return _progress; }

    // What it shows, for tests and assistive technology.
    QString caption() const;
    std::optional<QString> shownPercent() const;
    AppProgressBar* bar() const { return _bar; }

    static constexpr int kMaxWidth = 430;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Progress _progress;
    AppIconBadge* _badge;
    AppElidedLabel* _caption;
    AppPill* _percent;
    AppProgressBar* _bar;
};
