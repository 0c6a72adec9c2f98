#pragma once
// The Scripts page: open a pack file or the example pack, watch it run in its page, save
// it with the state its page holds, reach the run records. It shows the pack session and
// does everything through it; its pack page lives while the page does, across switches to
// other pages, and a new session gets a new pack page.
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

class AppElidedLabel;
class AppProgressBar;
class DashboardPage;
class PackWebView;
class QAbstractButton;
class QVBoxLayout;
class ScriptErrorBox;
class ScriptViewModel;

class ScriptView : public QWidget {
    Q_OBJECT
public:
    ScriptView(const QString& title, ScriptViewModel& model, QWidget* parent = nullptr);
    ~ScriptView() override;

    // The toolbar button of an element key ("pack-records", "pack-open", ...), or null.
    QAbstractButton* button(const QString& key) const;
    // The pack page of the current session, or null while no pack is loaded.
    PackWebView* packPage() const;
    AppElidedLabel* statusLine() const { return _status; }
    AppElidedLabel* helpText() const { return _help; }
    AppProgressBar* progressBar() const { return _progress; }
    ScriptErrorBox* errorBox() const { return _error; }

    // The texts of the error box for a code.
    static QString errorText(const QString& code);

Q_SIGNALS:
    // "Run records" was pressed; whoever shows the run records opens them.
    void runRecordsRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The page's own texts, in the active language.
    void translate();
    void refresh();
    void showPackPage();
    QCoro::Task<void> openAfterDiscardCheck(bool example);
    // True when nothing is unsaved, or the user chose to discard it.
    QCoro::Task<bool> discardCheck();
    QCoro::Task<void> saveAndTell();

    ScriptViewModel& _model;
    DashboardPage* _page;
    AppElidedLabel* _status;
    QString _statusText;
    AppProgressBar* _progress;
    ScriptErrorBox* _error;
    QWidget* _packArea;
    QVBoxLayout* _packLayout;
    AppElidedLabel* _help;
    QPointer<PackWebView> _packPage;
    bool _discardAsked = false;
};
