#pragma once
// The chart page: the pack current, the highest, lowest and MOS temperature and the
// highest and lowest cell voltage over time, from ChartViewModel. A toolbar focuses one
// chart or shows all three, clears the recording and saves it as a workbook. The page
// keeps its focus while other pages are shown.
#include <optional>

#include <QList>
#include <QWidget>

#include "view/responsive.h"

class AppLoadingState;
class ChartCard;
class ChartChoiceChip;
class ChartGestureChannel;
class ChartViewModel;
class DashboardPage;
class QBoxLayout;
class QGridLayout;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;

class ChartView : public QWidget {
    Q_OBJECT
public:
    enum class Panel { current, temperature, cell };

    ChartView(const QString& title, ChartViewModel& model, QWidget* parent = nullptr);
    ~ChartView() override;

    ChartViewModel& model() const { return _model; }
    bool isShowingLoadingState() const;
    const std::optional<Panel>& focusedPanel() const { return _focused; }
    void setFocusedPanel(std::optional<Panel> panel);
    ChartCard* card(Panel panel) const;
    ChartChoiceChip* overviewChip() const { return _chips.value(0); }
    ChartChoiceChip* chip(Panel panel) const { return _chips.value(int(panel) + 1); }
    QPushButton* clearButton() const { return _clear; }
    QPushButton* saveButton() const { return _save; }
    ChartGestureChannel& gestureChannel() const { return *_gestures; }
    DashboardPage* page() const { return _page; }

    // The chart heights of the rules: focused, or in the overview by window size.
    static int chartHeight(bool focused, const QSize& window);

    // Applies the model's state now instead of at the next turn of the event loop.
    void refreshNow();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildToolbar();
    void scheduleInit();
    void scheduleRefresh();
    void refresh();
    void applyTexts();
    void applyLayoutClass(ResponsiveLayout layout);

    ChartViewModel& _model;
    QStackedLayout* _stack;
    AppLoadingState* _loading;
    DashboardPage* _page = nullptr;
    ChartGestureChannel* _gestures;
    std::optional<Panel> _focused;
    QList<ChartChoiceChip*> _chips;
    QPushButton* _clear = nullptr;
    QPushButton* _save = nullptr;
    QGridLayout* _toolbarGrid = nullptr;
    QWidget* _chipRow = nullptr;
    QWidget* _buttonRow = nullptr;
    QBoxLayout* _buttonLayout = nullptr;
    QVBoxLayout* _chartColumn = nullptr;
    QWidget* _charts = nullptr;
    QList<ChartCard*> _cards;
    std::optional<ResponsiveLayout> _layout;
    bool _initPending = false;
    bool _refreshPending = false;
};
