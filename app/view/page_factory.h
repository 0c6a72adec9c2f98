#pragma once
// Makes the view of each main-view page. A page whose screen is not built yet gets a
// placeholder page with its title.
#include <QString>

#include "view/page_kind.h"

class QWidget;

class PageFactory {
public:
    static QWidget* create(PageKind kind, const QString& title, QWidget* parent = nullptr);
};
