#pragma once
// The cloud configuration page, opened over the main window from the configuration screen
// and the user panel: the configurations of the connected BMS's model (administrators: of
// any model, deleted ones on request), each with download into the configuration screen
// and delete, and the upload of the screen's current values. Everything it shows is read
// from CloudConfigViewModel; its only own state is the error text of its last refresh.
#include <map>
#include <optional>

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "view/coalesced_call.h"

class CloudConfigEntry;
class CloudConfigViewModel;
class QVBoxLayout;

class CloudConfigPageView : public QWidget {
    Q_OBJECT
public:
    // The root view's cloud configuration model when none is given.
    explicit CloudConfigPageView(CloudConfigViewModel* model = nullptr, QWidget* parent = nullptr);
    ~CloudConfigPageView() override;

    // Opens a new page over the context's window; completes when it is closed.
    static QCoro::Task<void> open(QWidget* context);

    CloudConfigViewModel& model() const { return _model; }
    const std::optional<QString>& errorText() const { return _error; }

    struct RefreshOptions {
        bool loadModels = false;
        bool nextPage = false;
        std::optional<bool> showDeleted;
    };
    QCoro::Task<void> refresh(RefreshOptions options);
    QCoro::Task<void> downloadEntry(CloudConfigEntry entry);
    QCoro::Task<void> deleteEntry(CloudConfigEntry entry);
    QCoro::Task<void> uploadEntry();
    // Rebuilds now instead of at the next turn of the event loop.
    void rebuildNow();
    // True while a rebuild waits for the next turn: until then the page may show an older
    // state of its model (for tests and the robot).
    bool rebuildPending() const { return _rebuild.pending(); }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void scheduleRebuild() { _rebuild.schedule(); }
    void rebuild();
    QWidget* buildFilter();
    QWidget* buildButtons();
    QWidget* buildCard(const CloudConfigEntry& entry);
    // The card's download and delete buttons as the model allows them now.
    void updateCardActions(QWidget* card, const CloudConfigEntry& entry);
    static QString cardKey(const CloudConfigEntry& entry);
    QWidget* notice(const QString& text, const QString& objectName, bool error);

    CloudConfigViewModel& _model;
    std::optional<QString> _error;
    QWidget* _content = nullptr;
    QVBoxLayout* _column = nullptr;
    CoalescedCall _rebuild{this, [this] { rebuild(); }};
    // The card shown for each entry, by id, with what it showed.
    struct CachedCard {
        QString key;
        QPointer<QWidget> card;
    };
    std::map<QString, CachedCard> _cards;
    // The language or theme changed: every card is made anew.
    bool _cardsOutdated = false;
    bool _firstShown = false;
};
