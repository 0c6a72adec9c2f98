#include "view/pages/records/pack_record_deletion.h"

#include <exception>

#include <QPointer>
#include <QWidget>

#include "model/bms_script/pack_record_store.h"
#include "view/pages/records/pack_record_dialogs.h"
#include "view_model/pack_records_view_model.h"

QCoro::Task<void> PackRecordDeletion::run(QWidget* page, PackRecordsViewModel& model, std::optional<QDate> before,
                                          std::optional<QString> recordId)
{
    QPointer<QWidget> open(page);
    QPointer<PackRecordsViewModel> viewModel(&model);
    const auto stillOpen = [&open, &viewModel] { return open && viewModel && !viewModel->disposed(); };
    PackRecordStore& store = model.store();
    std::exception_ptr failure;
    try {
        std::optional<QDateTime> beforeTime;
        if (before)
            beforeTime = PackRecordsViewModel::dayStart(*before);
        PackCleanupPreview preview = co_await store.previewCleanup(beforeTime, recordId);
        if (!stillOpen())
            co_return;
        // Asked even when nothing would go: the user sees why (busy records).
        const bool yes = co_await PackRecordDialogs::confirmDeletion(open, preview, before);
        if (!yes || !stillOpen())
            co_return;
        const PackCleanupResult result = co_await viewModel->cleanup(std::move(preview));
        if (!stillOpen())
            co_return;
        co_await PackRecordDialogs::showCleanupResult(open, result);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && open)
        co_await PackRecordDialogs::showFailure(open, failure);
}
