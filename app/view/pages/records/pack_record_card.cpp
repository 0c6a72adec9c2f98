#include "view/pages/records/pack_record_card.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "generated/app_localizations.h"
#include "model/bms_script/pack_timestamp.h"
#include "view/pages/records/pack_record_texts.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_wrap_layout.h"

namespace {
constexpr int kCardFileButtonWidth = 280;

QLabel* cardLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QPushButton* cardButton(const QString& objectName, const char* style, QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(objectName);
    button->setProperty("appButton", QString::fromLatin1(style));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Cut to the second shown, as the date filter counts it: 23:59:59.999999 is still that day.
QString cardFinishedText(const Json& summary)
{
    const QString stored = QString::fromStdString(summary.value("finishedAt", std::string()));
    const std::optional<qint64> micros = PackTimestamp::parseMicros(stored);
    if (!micros)
        return stored;
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(PackTimestamp::toMillis(*micros), Qt::UTC);
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString cardText(const Json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

bool sameRows(const SqliteRows& a, const SqliteRows& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].values != b[i].values)
            return false;
    return true;
}
} // namespace

PackRecordCard::PackRecordCard(Actions actions, QWidget* parent) : AppSurface(nullptr, parent), _actions(std::move(actions))
{
    auto* body = new QWidget(this);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    _heading = new AppElidedLabel(QString(), body);
    _heading->setObjectName(QStringLiteral("records-card-heading"));
    _heading->setBold(true);
    _heading->setPointSizeDelta(1);
    column->addWidget(_heading);
    _time = cardLabel(body);
    column->addWidget(_time);
    _serial = cardLabel(body);
    column->addWidget(_serial);
    _reportState = cardLabel(body);
    column->addWidget(_reportState);
    _reportError = new AppElidedLabel(QString(), body);
    _reportError->setObjectName(QStringLiteral("records-card-report-error"));
    _reportError->setMaxLines(2);
    _reportError->setTone(AppElidedLabel::Tone::secondary);
    column->addWidget(_reportError);

    auto* actionsBox = new QWidget(body);
    _actionsLayout = new AppWrapLayout(actionsBox, 8, 6);
    _actionsLayout->setContentsMargins(0, 4, 0, 0);
    _details = cardButton(QStringLiteral("records-details"), "text", actionsBox);
    connect(_details, &QPushButton::clicked, this, [this] { _actions.details(_recordId); });
    _actionsLayout->addWidget(_details);
    _exportJson = cardButton(QStringLiteral("records-export-json"), "outlined", actionsBox);
    connect(_exportJson, &QPushButton::clicked, this, [this] { _actions.exportRecord(_recordId, std::nullopt); });
    _actionsLayout->addWidget(_exportJson);
    _delete = cardButton(QStringLiteral("records-delete"), "text", actionsBox);
    connect(_delete, &QPushButton::clicked, this, [this] { _actions.remove(_recordId); });
    _actionsLayout->addWidget(_delete);
    column->addWidget(actionsBox);
    setChild(body);
}

bool PackRecordCard::showRecord(const PackRecord& record)
{
    if (_record && _record->row().values == record.row().values && sameRows(_record->files(), record.files()))
        return false;
    _record = record;
    _recordId = record.id();
    setObjectName(QStringLiteral("records-card-") + _recordId);
    setProperty("recordId", _recordId);
    apply();
    return true;
}

void PackRecordCard::retranslate()
{
    if (_record)
        apply();
}

void PackRecordCard::clear()
{
    _record.reset();
    _recordId.clear();
    setObjectName(QString());
    setProperty("recordId", QVariant());
    hide();
}

QList<QPushButton*> PackRecordCard::buttons() const
{
    QList<QPushButton*> shown{_details, _exportJson};
    for (int i = 0; i < _filesShown; ++i)
        shown << _fileButtons[std::size_t(i)];
    shown << _delete;
    return shown;
}

QPushButton* PackRecordCard::fileButton(int index)
{
    while (int(_fileButtons.size()) <= index) {
        QPushButton* button = cardButton(QStringLiteral("records-export-file"), "outlined", _delete->parentWidget());
        connect(button, &QPushButton::clicked, this, [this, button] {
            _actions.exportRecord(_recordId, button->property("fileKey").toString());
        });
        // Before the delete button, which stays last.
        QLayoutItem* last = _actionsLayout->takeAt(_actionsLayout->count() - 1);
        _actionsLayout->addWidget(button);
        _actionsLayout->addItem(last);
        _fileButtons.push_back(button);
    }
    return _fileButtons[std::size_t(index)];
}

void PackRecordCard::apply()
{
    const PackRecord& record = *_record;
    const Json& envelope = record.envelope();
    const Json package = envelope.contains("package") ? envelope["package"] : Json::object();
    const Json summary = record.summary();
    _heading->setText(cardText(package, "name") + QStringLiteral(" · ") + cardText(package, "version"));
    _time->setText(cardFinishedText(summary) + QStringLiteral(" · ")
                   + PackRecordTexts::statusLabel(record.row().text(QStringLiteral("status")).value_or(QString())));
    _serial->setText(tr2("Device / production serial", "设备 / 生产编号") + QStringLiteral(": ") + cardText(summary, "serialNumber"));
    _reportState->setText(PackRecordTexts::reportStateLabel(record.reportState()));
    const bool error = record.reportError() && !record.reportError()->isEmpty();
    _reportError->setText(error ? *record.reportError() : QString());
    _reportError->setVisible(error);

    _details->setText(tr2("Details", "详情"));
    _exportJson->setText(tr2("Export JSON", "导出 JSON"));
    _delete->setText(tr2("Delete", "删除"));
    int index = 0;
    for (const SqliteRow& file : record.files()) {
        const QString key = file.text(QStringLiteral("file_key")).value_or(QString());
        const QString name = file.text(QStringLiteral("file_name")).value_or(key);
        QPushButton* button = fileButton(index++);
        // The pack's own name: shortened when long, and an "&" is no shortcut mark.
        const QString shown = QFontMetrics(font()).elidedText(name, Qt::ElideMiddle, kCardFileButtonWidth);
        button->setText(QString(shown).replace(QLatin1Char('&'), QStringLiteral("&&")));
        button->setToolTip(name);
        button->setProperty("fileKey", key);
        button->show();
    }
    _filesShown = index;
    for (std::size_t i = std::size_t(index); i < _fileButtons.size(); ++i)
        _fileButtons[i]->hide();
}
