#pragma once
// The frame of each main-view page: a header (badge, title, optional action) above the
// page's children, at most 1440 wide, centred at the top; scrolling as a whole or leaving
// scrolling to its children.
#include <functional>

#include <QIcon>
#include <QList>
#include <QPointer>
#include <QWidget>

#include "view/responsive.h"

class AppElidedLabel;
class AppIconBadge;
class QBoxLayout;
class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;

class DashboardPageHeader : public QWidget {
    Q_OBJECT
public:
    DashboardPageHeader(const QString& title, const QIcon& icon, QWidget* trailing = nullptr, QWidget* parent = nullptr);

    void setTrailing(QWidget* trailing);
    QWidget* trailing() const { return _trailing; }
    AppElidedLabel* titleLabel() const { return _title; }

private:
    QHBoxLayout* _row;
    AppElidedLabel* _title;
    QPointer<QWidget> _trailing;
};

class DashboardPage : public QWidget {
    Q_OBJECT
public:
    // Builds the header's trailing action for the page and whether the mobile layout is on.
    using HeaderActionBuilder = std::function<QWidget*(QWidget* context, bool mobile)>;

    struct Options {
        QString title;
        QIcon icon;
        QList<QWidget*> children;
        HeaderActionBuilder headerAction;
        bool scrollable = true;
        int maxWidth = 1440;
        int spacing = 16;
    };

    explicit DashboardPage(Options options, QWidget* parent = nullptr);

    // Adds a child below the others. A child made with column() as its parent is not moved,
    // so the style sheet is not propagated through it a second time.
    void addChild(QWidget* child);

    DashboardPageHeader* header() const { return _header; }
    void setTitle(const QString& title);
    QScrollArea* scrollArea() const { return _scroll; }
    QWidget* column() const { return _column; }
    const QList<QWidget*>& pageChildren() const { return _children; }

    // A scrolling page is never narrower than its content needs: it scrolls only downwards,
    // so what does not fit across would be cut off unseen.
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyLayoutClass(bool mobile);
    // Places a child in the column at index; whether it takes the height that is left.
    bool placeChild(QWidget* child, int index);

    Options _options;
    QList<QWidget*> _children;
    DashboardPageHeader* _header;
    QScrollArea* _scroll = nullptr;
    QWidget* _column;
    QVBoxLayout* _columnLayout;
    QBoxLayout* _centering;
    std::optional<bool> _mobile;
    int _contentMinimumWidth = 0;
};
