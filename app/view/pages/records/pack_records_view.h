#pragma once
// The run-records page: the run records that packs saved, filtered by pack, status, serial
// and days, 20 a page, each with its details, its exports (JSON or one report file) and
// its deletion; the storage page opens from its bar. It creates its view model, refreshes
// at once and disposes the view model when it closes; everything it shows is read from
// the view model.
#include <cstddef>
#include <optional>
#include <vector>

#include <QBasicTimer>
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "view/coalesced_call.h"

class PackRecord;
class PackRecordCard;
class PackRecordExporter;
class PackRecordStore;
class PackRecordsViewModel;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class AppProgressBar;

class PackRecordsView : public QWidget {
    Q_OBJECT
public:
    PackRecordsView(PackRecordStore& store, PackRecordExporter& exporter, QWidget* parent = nullptr);
    ~PackRecordsView() override;

    // Opens the page as a full page over the context's window; completes when it closed.
    static QCoro::Task<void> open(QWidget* context, PackRecordStore& store, PackRecordExporter& exporter);

    PackRecordsViewModel& viewModel() const { return *_viewModel; }
    // The bar's controls ("Storage management", "Refresh"): shown at the top of the page
    // until taken for the bar of the full page.
    QWidget* takeTitleActions();

    // What the controls run.
    QCoro::Task<void> exportRecord(QString recordId, std::optional<QString> fileKey);
    QCoro::Task<void> showDetails(QString recordId);
    QCoro::Task<void> deleteRecord(QString recordId);
    QCoro::Task<void> chooseDate(bool from);
    QCoro::Task<void> openStorage();
    // Rebuilds now instead of at the next turn of the event loop, with all of the page's cards.
    void rebuildNow();
    // Cards made at most in one turn of the event loop; a page's further cards follow at the
    // next turns, the first ones first.
    static constexpr std::size_t kCardsPerTurn = 5;
    // True while a rebuild waits for the next turn: until then the page may show an older
    // state of its view model, or not yet all of its cards (for tests and the robot).
    bool rebuildPending() const { return _rebuild.pending() || _moreCards.isActive(); }

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    QWidget* buildTitleActions();
    QWidget* buildFilters();
    QWidget* buildPager();
    void scheduleRebuild() { _rebuild.schedule(); }
    void rebuild(std::size_t newCards = kCardsPerTurn);
    // The page's records on the cards, each card kept for the next page: a card whose
    // record is unchanged is left alone. At most newCards cards are made.
    void showCards(std::size_t newCards);
    // The cards as they are, their buttons enabled unless an export or deletion runs.
    void updateCardButtons();
    void retranslate();
    void updateFilters();
    // The progress bar over the top of the page, below the bar's controls while they are here.
    void placeProgress();
    void run(QCoro::Task<void> task, const char* what);

    PackRecordsViewModel* _viewModel;
    CoalescedCall _rebuild{this, [this] { rebuild(); }};
    // Runs while a page's further cards wait to be made.
    QBasicTimer _moreCards;
    // The widget that holds the cards' column.
    QWidget* _cardList = nullptr;

    QWidget* _titleActions = nullptr;
    QToolButton* _storage = nullptr;
    QToolButton* _refresh = nullptr;
    AppProgressBar* _progress = nullptr;
    QLabel* _error = nullptr;
    QLabel* _packLabel = nullptr;
    QComboBox* _pack = nullptr;
    QLabel* _statusLabel = nullptr;
    QComboBox* _status = nullptr;
    QLabel* _searchLabel = nullptr;
    QLineEdit* _search = nullptr;
    QToolButton* _searchButton = nullptr;
    QPushButton* _from = nullptr;
    QPushButton* _through = nullptr;
    QPushButton* _clear = nullptr;
    QLabel* _count = nullptr;
    QLabel* _empty = nullptr;
    QScrollArea* _scroll = nullptr;
    QVBoxLayout* _cards = nullptr;
    // The cards, the first ones showing the page's records, the rest hidden.
    std::vector<PackRecordCard*> _cardPool;
    // The language or theme changed: every card shows its record again.
    bool _cardsOutdated = false;
    QList<QPushButton*> _cardButtons;
    // The card button that had the focus when an export or deletion began, and where the
    // focus went when it was disabled.
    QPointer<QWidget> _focusBeforeBusy;
    QPointer<QWidget> _focusWhileBusy;
    quint64 _shownListing = 0;
    QToolButton* _previous = nullptr;
    QLabel* _pageLabel = nullptr;
    QToolButton* _next = nullptr;
};
