#pragma once
// The rows of one list of the access management page (users or templates), each a card of
// text lines and action buttons, keyed by the user or template id. A new set of rows is
// taken as the changes it makes: rows gone are removed, new ones inserted, moved ones moved
// and only rows whose content differs are reported changed; the same rows change nothing.
#include <vector>

#include <QAbstractListModel>
#include <QMetaType>
#include <QString>

enum class AccessRowAction { edit, remove };
Q_DECLARE_METATYPE(AccessRowAction)

struct AccessRowLine {
    enum class Tone { title, muted, accent, note };
    QString text;
    Tone tone = Tone::muted;
    bool operator==(const AccessRowLine&) const = default;
};

struct AccessRowButton {
    enum class Glyph { edit, lock, remove };
    AccessRowAction action = AccessRowAction::edit;
    Glyph glyph = Glyph::edit;
    QString elementKey;  // "edit-user-<id>", "edit-template-<id>", "delete-template-<id>"
    QString toolTip;
    bool enabled = false;
    bool operator==(const AccessRowButton&) const = default;
};

struct AccessRow {
    QString key;
    QString copyText;  // what Copy puts on the clipboard
    std::vector<AccessRowLine> lines;
    std::vector<AccessRowButton> buttons;
    bool operator==(const AccessRow&) const = default;

    const AccessRowButton* button(AccessRowAction action) const;
};

class AccessRowListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { KeyRole = Qt::UserRole + 1 };

    explicit AccessRowListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // DisplayRole and AccessibleTextRole: the row's lines in one text, for screen readers.
    QVariant data(const QModelIndex& index, int role) const override;

    const AccessRow& row(int row) const { return _rows[std::size_t(row)]; }
    // -1 when no row has the key.
    int rowOf(const QString& key) const;
    QStringList keys() const;

    // Keys are unique within a set; a set that repeats one is taken whole (a reset).
    void setRows(std::vector<AccessRow> rows);

private:
    std::vector<AccessRow> _rows;
};
