#pragma once
// The log page: the BMS event log from LogViewModel, as a table on the desktop layout and
// as cards on the others, read in pages of 10. The records are rows of one list view that
// paints only the rows in sight, so that a page read costs the same at ten records as at
// tens of thousands. The panel's header shows the number of
// records, a refresh control and, while a read runs, what it does; scrolling (or turning
// the wheel) at the end of the list loads the next page. The header action clears the
// BMS log after a confirmation. Reading needs the logsRead feature, clearing logsClear.
#include <optional>

#include <QAbstractButton>
#include <QList>
#include <QListView>
#include <QPersistentModelIndex>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include "view/pages/device_page.h"

class AppElidedLabel;
class AppEmptyState;
class AppSpinner;
class LogHeadingRow;
class LogRecordDelegate;
class LogRecordListModel;
class LogViewModel;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class UserPermissions;

class LogView : public DevicePage {
    Q_OBJECT
public:
    LogView(const QString& title, LogViewModel& model, UserPermissions& permissions, QWidget* parent = nullptr);
    ~LogView() override;

    LogViewModel& model() const { return _model; }
    // The log panel while the user may read logs, else null.
    QWidget* panel() const { return _panel; }
    QAbstractButton* clearAction() const { return _clearAction; }
    QToolButton* refreshButton() const { return _refresh; }
    // The list of records and its rows (the robot's and the tests' view of what is shown).
    QListView* list() const { return _list; }
    const LogRecordListModel* records() const { return _records; }
    int rowCount() const;
    // True while the rows are table rows (desktop), false for cards.
    bool showsTable() const;
    AppEmptyState* emptyState() const { return _empty; }
    // How many records the list shows (for the robot and the benchmarks).
    int shownRows() const { return rowCount(); }
    AppElidedLabel* countLabel() const { return _count; }
    AppElidedLabel* hintLabel() const { return _hint; }
    AppElidedLabel* indicatorLabel() const { return _indicator; }
    bool showsEmptyState() const;
    QList<QString> columnHeadings() const;

    // Asks for confirmation, then clears the BMS log.
    QCoro::Task<void> confirmAndClear();

    static constexpr int kLoadDistance = 48;

protected:
    void startModel() override;
    bool modelReady() const override;
    void refresh() override;
    void restyle() override { styleClearAction(); }
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void keepRecordInView();
    QWidget* buildClearAction(QWidget* context, bool mobile);
    void buildPanel();
    void _syncReadAccess();
    void _onScroll();
    void _applyRowStyle(bool table);
    void styleClearAction();

    LogViewModel& _model;
    UserPermissions& _permissions;
    QPointer<QAbstractButton> _clearAction;
    QPointer<QWidget> _panel;
    QVBoxLayout* _pageColumn = nullptr;
    AppElidedLabel* _count = nullptr;
    AppSpinner* _spinner = nullptr;
    AppElidedLabel* _hint = nullptr;
    QToolButton* _refresh = nullptr;
    LogHeadingRow* _headings = nullptr;
    QStackedWidget* _body = nullptr;
    QPointer<QListView> _list;
    QVBoxLayout* _listPadding = nullptr;
    LogRecordListModel* _records = nullptr;
    LogRecordDelegate* _delegate = nullptr;
    AppEmptyState* _empty = nullptr;
    AppElidedLabel* _indicator = nullptr;
    // The language the rows' texts and heights were last made in.
    std::optional<bool> _rowsChinese;
    bool _rowsWidthChanged = false;
    // The record kept in view while the rows are laid out again (the top one, or the
    // keyboard's when it is in view), taken before the heights change.
    QPersistentModelIndex _keptRecord;
    bool _keptIsCurrent = false;
    bool _panelRefreshed = false;
    bool _clearing = false;
};
