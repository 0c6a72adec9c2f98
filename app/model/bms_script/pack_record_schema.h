#pragma once
// The run-record database's schema: the tables a new file is made with, and the step that
// brings any file of them up to what the listing needs (indexes, stored totals, the owners
// of reports in flight). The step adds objects only and leaves every table and the version
// as they are, so that a file of an earlier program opens here with all its records, and a
// file that went through the step still opens in that program.
#include "core/sqlite_database.h"

class PackRecordSchema {
public:
    static const SqliteSchema& tables();
    // Runs once per opening, on the worker: compares the whole text of each index and
    // trigger with what it makes, makes the missing and different ones (again) in one
    // transaction, and counts the totals of the records already there when they are new or
    // a counting trigger was different. A file holding objects of these names that are
    // something else is foreign. A file that can only be read is left as it is.
    static void complete(SqliteDatabase& db);
};
