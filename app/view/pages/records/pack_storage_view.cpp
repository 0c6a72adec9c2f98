#include "view/pages/records/pack_storage_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/fire_and_forget.h"
#include "generated/app_localizations.h"
#include "view/pages/records/pack_record_deletion.h"
#include "view/pages/records/pack_record_dialogs.h"
#include "view/pages/records/pack_record_texts.h"
#include "view/widgets/app_page_route.h"
#include "view/widgets/app_progress_bar.h"
#include "view/widgets/app_surface.h"
#include "view/widgets/app_wrap_layout.h"
#include "view_model/pack_records_view_model.h"

namespace {
QLabel* storageLabel(QWidget* parent, const QString& objectName)
{
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QPushButton* actionButton(const QString& objectName, const char* style, QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(objectName);
    button->setProperty("appButton", QString::fromLatin1(style));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}
} // namespace

PackStorageView::PackStorageView(PackRecordsViewModel& model, QWidget* parent) : QWidget(parent), _model(&model)
{
    setObjectName(QStringLiteral("packStoragePage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    _progress = new AppProgressBar(std::nullopt, AppColorToken::accent, 3, this);
    _progress->setObjectName(QStringLiteral("records-storage-progress"));
    outer->addWidget(_progress);

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    _count = storageLabel(body, QStringLiteral("records-storage-count"));
    QFont heading = _count->font();
    heading.setBold(true);
    heading.setPointSizeF(heading.pointSizeF() * 1.6);
    _count->setFont(heading);
    column->addWidget(_count);
    _size = storageLabel(body, QStringLiteral("records-storage-size"));
    column->addWidget(_size);
    _note = storageLabel(body, QStringLiteral("records-storage-note"));
    column->addWidget(_note);
    auto* actions = new QWidget(body);
    auto* wrap = new AppWrapLayout(actions, 10, 8);
    wrap->setContentsMargins(0, 6, 0, 0);
    _deleteBefore = actionButton(QStringLiteral("records-delete-before"), "outlined", actions);
    connect(_deleteBefore, &QPushButton::clicked, this, [this] { fireAndForget(deleteBeforeDate(), "pack records date cleanup"); });
    wrap->addWidget(_deleteBefore);
    _clearAll = actionButton(QStringLiteral("records-clear-all"), "filled", actions);
    connect(_clearAll, &QPushButton::clicked, this, [this] { fireAndForget(clearAll(), "pack records clear all"); });
    wrap->addWidget(_clearAll);
    column->addWidget(actions);

    auto* centre = new QHBoxLayout;
    centre->setContentsMargins(20, 18, 20, 24);
    auto* card = new AppSurface(body);
    card->setMaximumWidth(760);
    centre->addWidget(card, 1, Qt::AlignTop);
    outer->addLayout(centre);
    outer->addStretch(1);

    connect(&model, &PackRecordsViewModel::changed, this, &PackStorageView::rebuild);
    // The run-records page went: nothing is left to show. Closed from the event loop, not
    // from inside that page's destruction.
    connect(&model, &QObject::destroyed, this, [this] {
        if (AppPageRoute* route = AppPageRoute::of(this))
            QMetaObject::invokeMethod(route, &AppPageRoute::closePage, Qt::QueuedConnection);
    });
    rebuild();
}

PackStorageView::~PackStorageView() = default;

void PackStorageView::rebuild()
{
    if (!_model)
        return;
    const PackRecordsViewModel& model = *_model;
    const bool working = model.busy() || model.loading();
    _progress->setVisible(working);
    _count->setText(tr2("Records", "记录数量") + QStringLiteral(": ") + QString::number(model.stats().recordCount));
    _size->setText(tr2("Local storage used", "本机占用空间") + QStringLiteral(": ")
                   + PackRecordTexts::sizeText(model.stats().bytes));
    _note->setText(tr2("Records are kept until you delete them manually. Date cleanup removes records completed before "
                       "midnight at the start of the selected date, in local time.",
                       "记录会持续保留，直到手动删除。按日期清理会删除在所选日期当天零点之前结束的记录，时间以本机时区为准。"));
    _deleteBefore->setText(tr2("Delete before date", "清理指定日期之前的记录"));
    _clearAll->setText(tr2("Clear all records", "全部清空"));
    _deleteBefore->setEnabled(!working);
    _clearAll->setEnabled(!working);
}

void PackStorageView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange && _clearAll)
        rebuild();
}

QCoro::Task<void> PackStorageView::deleteBeforeDate()
{
    QPointer<PackStorageView> self(this);
    const std::optional<QDate> day =
        co_await PackRecordDialogs::chooseDate(this, tr2("Delete before date", "清理指定日期之前的记录"), QDate::currentDate());
    if (!day || !self || !self->_model)
        co_return;
    co_await PackRecordDeletion::run(self, *self->_model, day, std::nullopt);
}

QCoro::Task<void> PackStorageView::clearAll()
{
    if (!_model)
        co_return;
    co_await PackRecordDeletion::run(this, *_model, std::nullopt, std::nullopt);
}
