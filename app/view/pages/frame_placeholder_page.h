#pragma once
// The home view until the main window with its pages takes its place: the page frame
// with the product's name over an empty card.
#include "view/widgets/dashboard_page.h"

class FramePlaceholderPage : public DashboardPage {
    Q_OBJECT
public:
    explicit FramePlaceholderPage(QWidget* parent = nullptr);
};
