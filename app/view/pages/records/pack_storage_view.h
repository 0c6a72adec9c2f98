#pragma once
// The storage page of the run records: how many records there are and how much local disk
// they take, with the deletion of the records that ended before a day or of all records,
// each previewed and confirmed. It works on the run-records page's view model, shows its
// state and lives only while it is shown; it closes when that page goes.
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

class AppProgressBar;
class PackRecordsViewModel;
class QLabel;
class QPushButton;

class PackStorageView : public QWidget {
    Q_OBJECT
public:
    explicit PackStorageView(PackRecordsViewModel& model, QWidget* parent = nullptr);
    ~PackStorageView() override;

    QCoro::Task<void> deleteBeforeDate();
    QCoro::Task<void> clearAll();
    void rebuildNow() { rebuild(); }

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuild();

    QPointer<PackRecordsViewModel> _model;
    AppProgressBar* _progress = nullptr;
    QLabel* _count = nullptr;
    QLabel* _size = nullptr;
    QLabel* _note = nullptr;
    QPushButton* _deleteBefore = nullptr;
    QPushButton* _clearAll = nullptr;
};
