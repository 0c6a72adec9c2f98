/*
 * Keeps one page of run records in step with the filters and the store. The filter setters only
 * change what is wanted; refresh() copies that, asks the store three questions in a row and
 * publishes the answers together, provided no newer refresh and no dispose() came in between.
 * Exports and cleanups raise the busy flag, which holds back paging and the delayed refresh after
 * a store change. Operations can outlast the model, so they watch it through a guarded pointer and
 * use the store or exporter through a reference taken beforehand.
 */
#include "view_model/pack_records_view_model.h"

#include <algorithm>
#include <exception>

#include <QPointer>

#include "core/exception_text.h"
#include "core/fire_and_forget.h"
#include "model/bms_script/pack_record_exporter.h"
#include "model/bms_script/pack_record_store.h"

// The offsets are computed with this class's page size but the store cuts the pages; if the two
// differed, paging would skip or repeat records.
static_assert(PackRecordsViewModel::kPageSize == PackRecordStore::kPageSize);

PackRecordsViewModel::PackRecordsViewModel(PackRecordStore& store, PackRecordExporter& exporter, QObject* parent)
    : QObject(parent), _store(store), _exporter(exporter)
{
    _storeConnection = connect(&_store, &PackRecordStore::changed, this, &PackRecordsViewModel::_storeChanged);
}

PackRecordsViewModel::~PackRecordsViewModel() = default;

void PackRecordsViewModel::chooseFrom(QDate day)
{
    _from = day;
    // With 3 to 5 May chosen, a first day of 10 May gives 10 to 10 May.
    if (_through && *_from > *_through)
        _through = day;
}

void PackRecordsViewModel::chooseThrough(QDate day)
{
    _through = day;
    if (_from && *_from > *_through)
        _from = day;
}

void PackRecordsViewModel::clearFilters()
{
    _packageId.reset();
    _status.reset();
    _search.clear();
    _from.reset();
    _through.reset();
}

std::optional<QString> PackRecordsViewModel::shownPackageId() const
{
    if (!_packageId)
        return std::nullopt;
    for (const SqliteRow& row : _packages)
        if (row.text(QStringLiteral("package_id")) == _packageId)
            return _packageId;
    return std::nullopt;
}

int PackRecordsViewModel::pageCount() const
{
    // Rounds up: 41 records give (41 + 19) / 20 = 3 pages. An empty listing would give 0 and is
    // raised to 1.
    return int(std::max<qint64>(1, (_page.total + kPageSize - 1) / kPageSize));
}

qint64 PackRecordsViewModel::lastPageOffset(qint64 total)
{
    // The minus one keeps a full last page: 40 records give 39 / 20 * 20 = 20, while 41 give 40.
    return total <= 0 ? 0 : (total - 1) / kPageSize * kPageSize;
}

QDateTime PackRecordsViewModel::dayStart(QDate day)
{
    // Local midnight, whatever the length of the day before it (daylight-saving changes).
    return day.startOfDay(Qt::LocalTime);
}

void PackRecordsViewModel::pageShown()
{
    if (!_disposed)
        _store.sweepReports();
}

QCoro::Task<void> PackRecordsViewModel::refresh(bool resetPage)
{
    if (_disposed)
        co_return;
    if (resetPage)
        _offset = 0;
    // Marks this run; a later refresh raises the counter, and latest() is then false for this one.
    const quint64 number = ++_generation;
    _loading = true;
    _error.reset();
    Q_EMIT changed();

    QPointer<PackRecordsViewModel> self(this);
    const auto latest = [&self, number] { return self && !self->_disposed && self->_generation == number; };
    PackRecordStore& store = _store;
    // Copies of what is asked for, so that filters changed during the waits mix neither into these
    // queries nor into the listing key.
    const ListingKey listing{_offset, _packageId, _search, _status, _from, _through};
    const qint64 offset = _offset;
    const std::optional<QString> packageId = _packageId;
    const QString search = _search;
    const std::optional<QString> status = _status;
    std::optional<QDateTime> start;
    if (_from)
        start = dayStart(*_from);
    // The whole last day: up to the local midnight that begins the next one.
    std::optional<QDateTime> end;
    if (_through)
        end = dayStart(_through->addDays(1));

    // Failure and follow-up are only noted inside the try, because C++ allows no co_await in a
    // catch block and the follow-up is a whole refresh with its own error handling.
    std::exception_ptr failure;
    enum class FollowUp { none, firstPage, lastPage } followUp = FollowUp::none;
    try {
        PackRecordPage page = co_await store.list(offset, packageId, search, status, start, end);
        SqliteRows packages = co_await store.packages();
        PackRecordStats stats = co_await store.stats();
        if (latest()) {
            // The count grows only when the offset or a filter differs from the listing shown
            // last.
            if (_shownListing != listing) {
                _shownListing = listing;
                ++_listing;
            }
            _page = std::move(page);
            _packages = std::move(packages);
            _stats = stats;
            if (_packageId && !shownPackageId()) {
                // Its pack has no records any more.
                _packageId.reset();
                followUp = FollowUp::firstPage;
            } else if (_offset > 0 && _page.records.empty()) {
                // The records of this page were deleted: at offset 40 with 40 left, the last page
                // now starts at 20.
                _offset = lastPageOffset(_page.total);
                followUp = FollowUp::lastPage;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The nested refresh takes a new number and lowers the loading flag itself, so this run ends
    // without touching the state again.
    if (followUp != FollowUp::none) {
        co_await refresh(followUp == FollowUp::firstPage);
        co_return;
    }
    // A superseded run leaves the loading flag and the error to the newer one.
    if (!latest())
        co_return;
    // The page listed before stays in place beside the error.
    if (failure)
        _error = exceptionText(failure);
    _loading = false;
    Q_EMIT changed();
}

QCoro::Task<void> PackRecordsViewModel::previousPage()
{
    if (!canGoPrevious())
        co_return;
    _offset = std::max<qint64>(0, _offset - kPageSize);
    co_await refresh();
}

QCoro::Task<void> PackRecordsViewModel::nextPage()
{
    if (!canGoNext())
        co_return;
    _offset += kPageSize;
    co_await refresh();
}

void PackRecordsViewModel::_setBusy(bool busy)
{
    // The flag is kept right even after dispose(); only the signal is held back.
    _busy = busy;
    if (!_disposed)
        Q_EMIT changed();
}

QCoro::Task<bool> PackRecordsViewModel::exportRecord(QString recordId, std::optional<QString> fileKey)
{
    QPointer<PackRecordsViewModel> self(this);
    PackRecordExporter& exporter = _exporter;
    _setBusy(true);
    std::exception_ptr failure;
    bool exported = false;
    try {
        exported = co_await exporter.exportRecord(recordId, fileKey);
    } catch (...) {
        failure = std::current_exception();
    }
    // Lowered before a failure is passed on, so that a failed export does not leave paging
    // blocked.
    if (self)
        self->_setBusy(false);
    if (failure)
        std::rethrow_exception(failure);
    co_return exported;
}

QCoro::Task<PackCleanupResult> PackRecordsViewModel::cleanup(PackCleanupPreview preview)
{
    QPointer<PackRecordsViewModel> self(this);
    PackRecordStore& store = _store;
    _setBusy(true);
    std::exception_ptr failure;
    PackCleanupResult result;
    try {
        result = co_await store.cleanup(std::move(preview));
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        // Lowered directly because refresh() sends the signal. The refresh also follows a failed
        // cleanup, and after it only locals are used, since the model may be gone by then.
        self->_busy = false;
        co_await self->refresh();
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

void PackRecordsViewModel::dispose()
{
    _disposed = true;
    _refreshTimer.cancel();
    disconnect(_storeConnection);
}

void PackRecordsViewModel::_storeChanged()
{
    if (_disposed)
        return;
    _refreshTimer = Clock::instance().schedule(kStoreChangeDelay, [this] {
        // Busy is tested when the timer fires, not when the change came; a cleanup refreshes by
        // itself at its end.
        if (!_disposed && !_busy)
            fireAndForget(refresh(), "pack records refresh after a store change");
    });
}
