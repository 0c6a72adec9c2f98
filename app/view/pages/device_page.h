#pragma once
// What every device page shares, so that a page only says what it shows: its model starts
// after the page's first frame; a notification, a resize or a change of language or theme
// refreshes the page once, at the next turn of the event loop; the layout class follows the
// window's width (a resize into another class applies it at once); and a loading state
// stands in for the page until its model is ready.
#include <optional>

#include <QWidget>

#include "view/coalesced_call.h"
#include "view/responsive.h"

class AppLoadingState;
class DashboardPage;
class QStackedLayout;

class DevicePage : public QWidget {
    Q_OBJECT
public:
    // When the model starts: once after the first frame, or after every frame that shows
    // the page and again in a new language (a model that keeps the catalogue it was given).
    enum class ModelStart { once, everyShowAndLanguage };
    struct Options {
        ModelStart start = ModelStart::once;
        bool loadingState = true;  // false: the page shows from the start
    };

    ~DevicePage() override;

    bool isShowingLoadingState() const;
    // The content (made now if the page makes it when first needed).
    DashboardPage* page() const;
    // The layout class last applied; desktop before the first.
    ResponsiveLayout layoutClass() const { return _layout.value_or(ResponsiveLayout::desktop); }
    // Applies the model's state now instead of at the next turn of the event loop.
    void refreshNow();
    // True while a refresh waits for the next turn: until it has run, the page may show an
    // older state of its model (for tests and the robot).
    bool refreshPending() const { return _refresh.pending(); }

protected:
    DevicePage(Options options, QWidget* parent);

    // The page's content, shown in place of the loading state once the model is ready.
    void setPage(DashboardPage* page);
    // A page may make its content when it is first needed (the first refresh with the model
    // ready, or an accessor of the content) rather than with the page: until then the
    // loading state stands alone, so the window's first frame does not wait for content it
    // does not show yet. Such a page calls setPage() here.
    virtual void buildPage() {}
    // Makes the content now if it is not made yet.
    void ensurePage();
    // Shows the content now, for a refresh that needs it on screen before it ends.
    void showPage();
    void scheduleRefresh();
    // The page placed its controls anew (beyond a change of layout class, which says so
    // itself): Tab follows their reading order again after this refresh.
    void readingOrderChanged() { _readingOrderChanged = true; }

    // Starts the model (after the first frame, so that its feedback lands on this page).
    virtual void startModel() = 0;
    // Until it holds, the loading state stands in for the page; refresh() waits.
    virtual bool modelReady() const { return true; }
    // Shows the model's state; the layout class is applied by then.
    virtual void refresh() = 0;
    // Lays the page out for a class other than the last one applied.
    virtual void applyLayoutClass(ResponsiveLayout) {}
    // Texts that are set once rather than on every refresh, in the new language.
    virtual void retranslate() {}
    // Colours set rather than resolved when painting, in the new theme.
    virtual void restyle() {}

    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void scheduleStart();

    ModelStart _startWhen;
    QStackedLayout* _stack;
    AppLoadingState* _loading = nullptr;
    DashboardPage* _page = nullptr;
    CoalescedCall _start;
    CoalescedCall _refresh;
    std::optional<ResponsiveLayout> _layout;
    bool _startScheduled = false;
    bool _readingOrderChanged = false;
};
