#include "view/pages/records/pack_record_dialogs.h"

#include <QCalendarWidget>
#include <QFontDatabase>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/exception_text.h"
#include "generated/app_localizations.h"
#include "model/bms_script/pack_record.h"
#include "model/bms_script/pack_record_exporter.h"
#include "view/pages/records/pack_record_texts.h"
#include "view/pages/records/pack_records_icons.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/app_icons.h"

namespace {
QLabel* selectable(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

QWidget* column(QVBoxLayout*& layout)
{
    auto* body = new QWidget;
    layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    return body;
}

QPushButton* action(const QString& text, const QString& objectName, const char* style)
{
    auto* button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setProperty("appButton", QString::fromLatin1(style));
    return button;
}

// Shown over the page's window; closed as dismissed when the page goes first (from the
// event loop, not from inside the page's destruction).
QCoro::Task<QVariant> showFor(QWidget* page, AppDialog* dialog)
{
    QPointer<AppDialog> shown(dialog);
    QObject::connect(page, &QObject::destroyed, dialog, [shown] {
        QMetaObject::invokeMethod(
            shown, [shown] { shown->done(); }, Qt::QueuedConnection);
    });
    co_return co_await showAppDialog(page, dialog);
}

QString day(QDate date) { return date.toString(QStringLiteral("yyyy-MM-dd")); }
} // namespace

QString PackRecordDialogs::failureText(std::exception_ptr failure)
{
    return exceptionText(failure);
}

QCoro::Task<void> PackRecordDialogs::showFailure(QWidget* page, std::exception_ptr failure)
{
    QVBoxLayout* layout = nullptr;
    QWidget* body = column(layout);
    QLabel* text = selectable(failureText(failure), body);
    text->setObjectName(QStringLiteral("recordsFailureText"));
    layout->addWidget(text);
    auto* dialog = new AppDialog({.title = tr2("Unable to complete the record operation", "运行记录操作失败"),
                                  .icon = AppIcons::icon(AppGlyph::errorCircle),
                                  .content = body,
                                  .actions = {},
                                  .tone = AppFeedbackTone::danger,
                                  .maxWidth = 560,
                                  .closeButton = true});
    dialog->setObjectName(QStringLiteral("recordsFailureDialog"));
    co_await showFor(page, dialog);
}

QCoro::Task<void> PackRecordDialogs::showDetails(QWidget* page, const PackRecord& record)
{
    QVBoxLayout* layout = nullptr;
    QWidget* body = column(layout);
    layout->addWidget(selectable(PackRecordTexts::reportStateLabel(record.reportState()), body));
    if (record.reportError() && !record.reportError()->isEmpty())
        layout->addWidget(selectable(*record.reportError(), body));
    QLabel* json = selectable(QString::fromUtf8(PackRecordExporter::jsonExport(record)), body);
    json->setObjectName(QStringLiteral("recordsDetailsJson"));
    json->setWordWrap(false);
    json->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(json);
    auto* dialog = new AppDialog({.title = tr2("Run records", "运行记录"),
                                  .icon = PackRecordsIcons::icon(PackRecordsGlyph::history),
                                  .content = body,
                                  .actions = {},
                                  .tone = AppFeedbackTone::info,
                                  .maxWidth = 900,
                                  .closeButton = true});
    dialog->setObjectName(QStringLiteral("recordsDetailsDialog"));
    co_await showFor(page, dialog);
}

QString PackRecordDialogs::deletionText(const PackCleanupPreview& preview, std::optional<QDate> before)
{
    const QString count = QString::number(preview.candidates.size());
    const QString size = PackRecordTexts::sizeText(preview.bytes);
    QString text = tr2("Delete %1 records and their internal reports, freeing approximately %2? This cannot be undone. "
                       "Files already exported are unaffected.",
                       "将删除 %1 条记录及内部报告，预计释放 %2。删除后无法恢复，已导出的文件不受影响。")
                       .arg(count, size);
    if (before)
        text += QLatin1Char('\n') + tr2("Delete before date", "清理指定日期之前的记录") + QStringLiteral(": ") + day(*before);
    text += QLatin1Char('\n')
            + tr2("%1 busy records are excluded. Records saved or changed after this preview will also be kept.",
                  "已排除 %1 条正在使用的记录。预览后新增或发生变化的记录也会保留。")
                  .arg(preview.busy);
    return text;
}

QCoro::Task<bool> PackRecordDialogs::confirmDeletion(QWidget* page, const PackCleanupPreview& preview,
                                                     std::optional<QDate> before)
{
    QVBoxLayout* layout = nullptr;
    QWidget* body = column(layout);
    QLabel* text = selectable(deletionText(preview, before), body);
    text->setObjectName(QStringLiteral("recordsDeletionText"));
    layout->addWidget(text);
    QPushButton* cancel = action(tr2("Cancel", "取消"), QStringLiteral("records-cancel-delete"), "text");
    QPushButton* yes = action(tr2("Delete", "删除"), QStringLiteral("records-confirm-delete"), "filled");
    auto* dialog = new AppDialog({.title = tr2("Delete saved run records?", "确认删除运行记录？"),
                                  .icon = AppIcons::icon(AppGlyph::warning),
                                  .content = body,
                                  .actions = {cancel, yes},
                                  .tone = AppFeedbackTone::warning,
                                  .maxWidth = 560,
                                  .closeButton = true});
    dialog->setObjectName(QStringLiteral("recordsDeletionDialog"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->done(false); });
    QObject::connect(yes, &QPushButton::clicked, dialog, [dialog] { dialog->done(true); });
    const QVariant answer = co_await showFor(page, dialog);
    co_return answer.isValid() && answer.toBool();
}

QString PackRecordDialogs::cleanupResultText(const PackCleanupResult& result)
{
    const QString failed = QString::number(result.failed.size());
    QString text = tr2("Deleted: %1; skipped: %2; failed: %3.", "已删除：%1；已跳过：%2；失败：%3。")
                       .arg(QString::number(result.deleted), QString::number(result.skipped), failed);
    if (!result.failed.empty())
        text += QLatin1Char('\n')
                + tr2("Some records could not be fully removed. Refresh and retry the cleanup.",
                      "部分记录未能完整删除，请刷新后重新清理。");
    if (result.vacuumFailed)
        text += QLatin1Char('\n')
                + tr2("Database space could not be fully reclaimed. Retry cleanup to reclaim space.",
                      "数据库空间尚未完全回收，可重新清理以重试空间回收。");
    return text;
}

QCoro::Task<void> PackRecordDialogs::showCleanupResult(QWidget* page, const PackCleanupResult& result)
{
    const bool trouble = !result.failed.empty() || result.vacuumFailed;
    QVBoxLayout* layout = nullptr;
    QWidget* body = column(layout);
    QLabel* text = selectable(cleanupResultText(result), body);
    text->setObjectName(QStringLiteral("recordsCleanupResultText"));
    layout->addWidget(text);
    auto* dialog = new AppDialog({.title = tr2("Storage management", "存储管理"),
                                  .icon = AppIcons::icon(trouble ? AppGlyph::warning : AppGlyph::checkCircle),
                                  .content = body,
                                  .actions = {},
                                  .tone = trouble ? AppFeedbackTone::warning : AppFeedbackTone::success,
                                  .maxWidth = 560,
                                  .closeButton = true});
    dialog->setObjectName(QStringLiteral("recordsCleanupResultDialog"));
    co_await showFor(page, dialog);
}

QCoro::Task<std::optional<QDate>> PackRecordDialogs::chooseDate(QWidget* page, QString title, QDate initial)
{
    QVBoxLayout* layout = nullptr;
    QWidget* body = column(layout);
    auto* calendar = new QCalendarWidget(body);
    calendar->setObjectName(QStringLiteral("recordsCalendar"));
    calendar->setMinimumDate(QDate(2000, 1, 1));
    calendar->setMaximumDate(QDate(QDate::currentDate().year() + 1, 12, 31));
    calendar->setSelectedDate(initial);
    calendar->setGridVisible(false);
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    layout->addWidget(calendar);
    QPushButton* cancel = action(tr2("Cancel", "取消"), QStringLiteral("records-date-cancel"), "text");
    QPushButton* ok = action(tr2("OK", "确定"), QStringLiteral("records-date-ok"), "filled");
    auto* dialog = new AppDialog({.title = title,
                                  .icon = PackRecordsIcons::icon(PackRecordsGlyph::calendar),
                                  .content = body,
                                  .actions = {cancel, ok},
                                  .tone = AppFeedbackTone::info,
                                  .maxWidth = 420,
                                  .closeButton = false});
    dialog->setObjectName(QStringLiteral("recordsDateDialog"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->done(); });
    QObject::connect(ok, &QPushButton::clicked, dialog, [dialog, calendar] { dialog->done(calendar->selectedDate()); });
    QObject::connect(calendar, &QCalendarWidget::activated, dialog, [dialog](QDate chosen) { dialog->done(chosen); });
    const QVariant answer = co_await showFor(page, dialog);
    if (!answer.isValid())
        co_return std::nullopt;
    co_return answer.toDate();
}
