#pragma once
// A run-record store on a real SQLite file in a temporary folder, with the parameters a
// pack page sends and a check for the coded failures it gets back.
#include <functional>
#include <ostream>

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/json.h"
#include "model/bms_script/pack_host_exception.h"
#include "model/bms_script/pack_record_store.h"
#include "support/qstring_printer.h"

// Readable failure output for texts.

inline PackRecordPackage testPackRecordPackage(const QString& id = QStringLiteral("com.example.eol"))
{
    return PackRecordPackage{id, QStringLiteral("End of line"), QStringLiteral("1.2.0"), QString(64, QLatin1Char('b')), 1};
}

// What "records.save" gets from a page: a passed run of serial SN-1 from 08:00 to 08:05 UTC.
inline Json testRunParameters(const QString& runId, Json summaryChanges = Json::object())
{
    Json summary{{"status", "passed"},
                 {"startedAt", "2025-03-01T08:00:00.000Z"},
                 {"finishedAt", "2025-03-01T08:05:00.000Z"},
                 {"serialNumber", "SN-1"}};
    for (auto it = summaryChanges.begin(); it != summaryChanges.end(); ++it) {
        if (it->is_null())
            summary.erase(it.key());
        else
            summary[it.key()] = *it;
    }
    return Json{{"runId", toStd(runId)},
                {"summary", summary},
                {"config", {{"limit", 3.5}}},
                {"data", {{"cells", {3301, 3302}}}},
                {"schemaVersion", 1}};
}

// One row of a table of refused requests: how the parameters are spoilt and the failure.
struct PackParameterCase {
    const char* name;
    std::function<void(Json&)> change;
    const char* code;
    QString message;
};

struct PackHostFailure {
    QString code;
    QString message;
};

// The coded failure that fn raised; a failure with code "none" when it raised none.
inline PackHostFailure packHostFailure(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const PackHostException& error) {
        return {error.code(), error.message()};
    }
    return {QStringLiteral("none"), QString()};
}

#define EXPECT_PACK_FAILURE(statement, expectedCode, expectedMessage)                       \
    do {                                                                                     \
        const PackHostFailure failure_ = packHostFailure([&] { statement; });               \
        EXPECT_EQ(failure_.code, QString(expectedCode));                                      \
        EXPECT_EQ(failure_.message, QString(expectedMessage));                               \
    } while (false)

// Counts the store's change notices.
struct PackRecordChanges {
    explicit PackRecordChanges(PackRecordStore& store)
    {
        QObject::connect(&store, &PackRecordStore::changed, &context, [this] { ++count; });
    }
    QObject context;
    int count = 0;
};
