#pragma once
// The state behind the run-records page and its storage page: one page of stored run
// records under the filters, the packs that have records, the store's count and size,
// and the exports and cleanups started from the pages. Lives exactly as long as the
// run-records page; results that arrive after dispose() are dropped. A refresh started
// while another runs supersedes it (the generation counter); a change of the store is
// refreshed 250 ms later unless an export or cleanup is running then.
#include <optional>

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "core/sqlite_value.h"
#include "model/bms_script/pack_record.h"

class PackRecordExporter;
class PackRecordStore;

class PackRecordsViewModel : public QObject {
    Q_OBJECT
public:
    static constexpr int kPageSize = 20;
    static constexpr Millis kStoreChangeDelay{250};

    // Starts listening to the store.
    PackRecordsViewModel(PackRecordStore& store, PackRecordExporter& exporter, QObject* parent = nullptr);
    ~PackRecordsViewModel() override;

    // --- state -----------------------------------------------------------------------------
    PackRecordStore& store() const { return _store; }
    PackRecordExporter& exporter() const { return _exporter; }
    const PackRecordPage& page() const { return _page; }
    const PackRecordStats& stats() const { return _stats; }
    // Rows "package_id", "package_name": the packs that have records.
    const SqliteRows& packages() const { return _packages; }
    const std::optional<QString>& packageId() const { return _packageId; }
    const std::optional<QString>& status() const { return _status; }
    const QString& search() const { return _search; }
    const std::optional<QDate>& from() const { return _from; }
    const std::optional<QDate>& through() const { return _through; }
    qint64 offset() const { return _offset; }
    bool loading() const { return _loading; }
    bool busy() const { return _busy; }
    const std::optional<QString>& error() const { return _error; }
    quint64 generation() const { return _generation; }
    // Counts the listings shown: another page or other filters give a new one, which the page
    // shows from its top; a refresh of the same one (a change of the store) keeps the count.
    quint64 listing() const { return _listing; }
    bool disposed() const { return _disposed; }
    // A refresh after a change of the store is scheduled.
    bool refreshScheduled() const { return _refreshTimer.active(); }

    // The page has shown a listing whole: the store's sweep of left-over report files, due
    // after its opening, may begin.
    void pageShown();

    // --- filters: set without refreshing or notifying; the page refreshes next ---------------
    void setPackageId(std::optional<QString> packageId) { _packageId = std::move(packageId); }
    void setStatus(std::optional<QString> status) { _status = std::move(status); }
    void setSearch(QString search) { _search = std::move(search); }
    // A chosen first or last day; when the range would then run backwards, the other end
    // moves to the same day, so that the range is that single day.
    void chooseFrom(QDate day);
    void chooseThrough(QDate day);
    void clearFilters();

    // --- derived -----------------------------------------------------------------------------
    // The pack filter as the choice shows it: only while its pack is among the packages.
    std::optional<QString> shownPackageId() const;
    int currentPage() const { return int(_offset / kPageSize) + 1; }
    // At least 1.
    int pageCount() const;
    bool canGoPrevious() const { return !_loading && !_busy && _offset != 0; }
    bool canGoNext() const { return !_loading && !_busy && _offset + kPageSize < _page.total; }
    // The start of the last page for a total: 0, 20, 40, ...
    static qint64 lastPageOffset(qint64 total);
    // The local midnight that begins a day.
    static QDateTime dayStart(QDate day);

    // --- operations --------------------------------------------------------------------------
    QCoro::Task<void> refresh(bool resetPage = false);
    // Moves one page back or on and refreshes.
    QCoro::Task<void> previousPage();
    QCoro::Task<void> nextPage();
    // The record as JSON without a file key, else that report file; false when the user
    // cancelled. Failures are passed on.
    QCoro::Task<bool> exportRecord(QString recordId, std::optional<QString> fileKey);
    // Deletes what the preview names (see PackRecordStore::cleanup), then refreshes.
    QCoro::Task<PackCleanupResult> cleanup(PackCleanupPreview preview);
    // Stops the pending refresh and listening to the store; later results are dropped.
    void dispose();

Q_SIGNALS:
    void changed();

private:
    // What a page of records was listed by.
    struct ListingKey {
        qint64 offset = 0;
        std::optional<QString> packageId;
        QString search;
        std::optional<QString> status;
        std::optional<QDate> from;
        std::optional<QDate> through;
        bool operator==(const ListingKey&) const = default;
    };

    void _storeChanged();
    void _setBusy(bool busy);

    PackRecordStore& _store;
    PackRecordExporter& _exporter;
    PackRecordPage _page;
    PackRecordStats _stats;
    SqliteRows _packages;
    std::optional<QString> _packageId;
    std::optional<QString> _status;
    QString _search;
    std::optional<QDate> _from;
    std::optional<QDate> _through;
    qint64 _offset = 0;
    bool _loading = false;
    bool _busy = false;
    std::optional<QString> _error;
    quint64 _generation = 0;
    quint64 _listing = 0;
    std::optional<ListingKey> _shownListing;
    bool _disposed = false;
    TimerHandle _refreshTimer;
    QMetaObject::Connection _storeConnection;
};
