#pragma once
// A main-view page whose screen is not built yet: the page frame with its title over an
// empty card saying so.
#include "view/page_kind.h"
#include "view/widgets/dashboard_page.h"

class PlaceholderPage : public DashboardPage {
    Q_OBJECT
public:
    PlaceholderPage(PageKind kind, const QString& title, QWidget* parent = nullptr);

    PageKind kind() const { return _kind; }

private:
    PageKind _kind;
};
