#pragma once
// One record's card on the run-records page: its pack, end time and status, serial, report
// state and error, and its actions (details, JSON export, one export per report file,
// delete). A card is kept and shown again with another record, so that a new page of the
// listing changes texts rather than making widgets.
#include <functional>
#include <optional>
#include <vector>

#include <QList>
#include <QString>

#include "model/bms_script/pack_record.h"
#include "view/widgets/app_surface.h"

class AppElidedLabel;
class AppWrapLayout;
class QLabel;
class QPushButton;

class PackRecordCard : public AppSurface {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(const QString& recordId)> details;
        std::function<void(const QString& recordId, std::optional<QString> fileKey)> exportRecord;
        std::function<void(const QString& recordId)> remove;
    };

    explicit PackRecordCard(Actions actions, QWidget* parent = nullptr);

    // Shows the record; false when it showed that very record already (nothing changed).
    bool showRecord(const PackRecord& record);
    // Shows it again, in the texts of the language now in use.
    void retranslate();
    // Shows nothing: the card waits, hidden, for a record of a later page.
    void clear();
    const QString& recordId() const { return _recordId; }
    // The action buttons shown now.
    QList<QPushButton*> buttons() const;

private:
    QPushButton* fileButton(int index);
    // Shows _record in the texts of the language now in use.
    void apply();

    Actions _actions;
    QString _recordId;
    // The record shown; its row and its files' rows tell whether another one is the same.
    std::optional<PackRecord> _record;
    AppElidedLabel* _heading = nullptr;
    QLabel* _time = nullptr;
    QLabel* _serial = nullptr;
    QLabel* _reportState = nullptr;
    AppElidedLabel* _reportError = nullptr;
    AppWrapLayout* _actionsLayout = nullptr;
    QPushButton* _details = nullptr;
    QPushButton* _exportJson = nullptr;
    QPushButton* _delete = nullptr;
    std::vector<QPushButton*> _fileButtons;
    int _filesShown = 0;
};
