#pragma once
// A card heading: a badge in the accent colour, the bold one-line title, an optional
// trailing element, 8 apart.
#include <QIcon>
#include <QWidget>

#include "view/app_theme_context.h"

class AppElidedLabel;
class AppIconBadge;

class AppSectionHeader : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString title;
        QIcon icon;
        AppColorSpec accent = AppColorToken::accent;
        QWidget* trailing = nullptr;
        int badgeSize = 34;
        int iconSize = 19;
    };

    explicit AppSectionHeader(Options options, QWidget* parent = nullptr);

    AppElidedLabel* titleLabel() const { return _title; }
    void setTitle(const QString& title);

private:
    AppIconBadge* _badge;
    AppElidedLabel* _title;
};
