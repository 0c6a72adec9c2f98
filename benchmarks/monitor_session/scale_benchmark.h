#pragma once
// The window at the sizes the program allows, beside the same actions at a small size, on
// the real application against the simulated BMS (a measurement, never a pass or fail):
//   run records  10,000 (--records) saved through PackRecordStore::save with a report of
//                about 300 bytes each, against 100 (--small-records): the run-records page
//                opened, filtered by serial and by status, and paged;
//   event log    10,000 records (--log) in the simulated BMS, read on the Log page to its
//                end or for at most --log-seconds (120; 0: to the end, about half an hour at
//                the protocol's pace), against 100 (--small-log): each next page, then the
//                window narrowed to the phone layout and widened again;
//   pack         the largest pack the codec accepts (--pack-bytes), made with the pack
//                codec, against a small one (--small-pack-bytes, 4 KiB; or the example pack
//                with --small-pack-example): opened to the page's ready.
// Each action gives its wall time, the longest stall of the UI loop (the longest gap of a
// 5 ms timer, as first_pack_page.cpp measures it) and the resident size after it, beside
// the same at the small size as ratios. --only records,log,pack picks the parts. Run records
// are measured at one size per process (--records-at N; --records-baseline <the small
// size's result> for the ratios), so that each size's first open is a new session's: the
// script runs the two. The
// figures go to the result file as JSON and to the standard output as lines. The records'
// filters and paging, a few milliseconds each, are the median of --record-rounds (9) rounds.
#include <functional>

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include "core/json.h"

class ScaleBenchmark {
public:
    explicit ScaleBenchmark(QString resultPath);

    // The arguments after the result file.
    static void setArguments(const QStringList& arguments);
    // The Scripts page and the Log page without a sign-in.
    static void seedCachedGrant();

    QCoro::Task<void> run();
    void fail(const QString& why);

private:
    QCoro::Task<void> prepare();
    QCoro::Task<void> runRecords();
    QCoro::Task<void> runLog();
    QCoro::Task<void> runPack();
    QCoro::Task<Json> recordActions(int records);
    QCoro::Task<Json> deletePreviewRounds();
    QCoro::Task<Json> recordRounds(std::function<void()> act, std::function<void()> back, const char* what,
                                   const char* backWhat);
    QCoro::Task<Json> logActions(int records);
    QCoro::Task<Json> openPack(const QByteArray& bytes, const QString& fileName);
    QCoro::Task<void> fillRecords(int from, int to);
    void write() const;

    QString _resultPath;
    Json _result = Json::object();
};
