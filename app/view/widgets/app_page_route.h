#pragma once
// A full page opened above everything on the window (the panel it was opened from stays
// beneath); the page's back control, Escape or closeAppPage go back.
class QWidget;

// Takes the page over; it is deleted when it goes.
void openAppPage(QWidget* context, QWidget* page);
// Closes the page that holds this widget, if any.
void closeAppPage(QWidget* page);
