#pragma once
// A full page opened over the whole window (above any open panel), with a bar holding a
// back control and the page's title; the back control, Escape or closePage() closes it.
// The page has its own snack-bar area.
#include <QIcon>
#include <QWidget>
#include <qcoro/qcorotask.h>

class AppElidedLabel;
class QHBoxLayout;
class QToolButton;

class AppPageRoute : public QWidget {
    Q_OBJECT
public:
    AppPageRoute(const QString& title, const QIcon& icon, QWidget* page, QWidget* parent = nullptr);

    QWidget* page() const { return _page; }
    QToolButton* backButton() const { return _back; }
    // Puts a control of the page at the end of the bar, after the title.
    void addBarWidget(QWidget* widget);
    void closePage();

    // The route that holds a widget, or null.
    static AppPageRoute* of(const QWidget* widget);

Q_SIGNALS:
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* _page;
    QToolButton* _back;
    AppElidedLabel* _title;
    QHBoxLayout* _barRow;
    bool _closed = false;
};

// Opens the page over the context's window and completes when it was closed; barWidgets
// (the page's own controls) go at the end of the bar.
QCoro::Task<void> showAppPage(QWidget* context, const QString& title, const QIcon& icon, QWidget* page,
                              QList<QWidget*> barWidgets = {});

// A page that brings its own bar and back control, opened above everything on the window
// (the panel it was opened from stays beneath); Escape or closeAppPage go back. The page is
// taken over and deleted when it goes.
void openAppPage(QWidget* context, QWidget* page);
// Closes the page opened by openAppPage that holds this widget, if any.
void closeAppPage(QWidget* page);
