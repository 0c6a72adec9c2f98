#pragma once
// The chart page: the pack current, the highest, lowest and MOS temperature and the
// highest and lowest cell voltage over time, from ChartViewModel. A toolbar focuses one
// chart or shows all three, clears the recording and saves it as a workbook. The page
// keeps its focus while other pages are shown.
#include <memory>
#include <optional>

#include <QList>

#include "view/pages/device_page.h"

class ChartCard;
class ChartChoiceChip;
class ChartGestureChannel;
class ChartViewModel;
class BmsSilenceNotice;
class QBoxLayout;
class QGridLayout;
class QPushButton;
class QVBoxLayout;
class StaleValuesMark;

class ChartView : public DevicePage {
    Q_OBJECT
public:
    enum class Panel { current, temperature, cell };

    ChartView(const QString& title, ChartViewModel& model, QWidget* parent = nullptr);
    ~ChartView() override;

    ChartViewModel& model() const { return _model; }
    const std::optional<Panel>& focusedPanel() const { return _focused; }
    void setFocusedPanel(std::optional<Panel> panel);
    ChartCard* card(Panel panel) const;
    ChartChoiceChip* overviewChip() const { return _chips.value(0); }
    ChartChoiceChip* chip(Panel panel) const { return _chips.value(int(panel) + 1); }
    QPushButton* clearButton() const { return _clear; }
    QPushButton* saveButton() const { return _save; }
    ChartGestureChannel& gestureChannel() const { return *_gestures; }
    // Shown above the charts while they no longer grow with live values.
    BmsSilenceNotice* staleNotice() const { return _notice; }

    // The chart heights of the rules: focused, or in the overview by window size.
    static int chartHeight(bool focused, const QSize& window);

protected:
    void startModel() override;
    bool modelReady() const override;
    void refresh() override;
    void applyLayoutClass(ResponsiveLayout layout) override;

private:
    QWidget* buildToolbar();
    void applyTexts();

    ChartViewModel& _model;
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
    BmsSilenceNotice* _notice = nullptr;
    // The charts keep their own times: the notice alone, nothing dimmed.
    std::unique_ptr<StaleValuesMark> _stale;
};
