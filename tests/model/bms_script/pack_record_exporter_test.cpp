#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QTemporaryDir>

#include "model/bms_script/pack_record_exporter.h"
#include "support/pack_record_rig.h"
#include "support/sync_await.h"

namespace {
// What the writer was handed; it answers with the user's choice.
struct CapturedWrite {
    QString name;
    QString mimeType;
    QByteArray bytes;
    int calls = 0;
};

class PackRecordExporterTest : public ::testing::Test {
protected:
    PackRecordExporterTest()
        : store([this] { return dir.filePath(QStringLiteral("records")); }),
          exporter(store, [this](QString name, QString mimeType, QByteArray bytes) -> QCoro::Task<bool> {
              written.name = name;
              written.mimeType = mimeType;
              written.bytes = bytes;
              ++written.calls;
              co_return userSaves;
          })
    {
    }
    // A run with one stored report "abc" and a declared failure.
    PackRecord savedWithReport()
    {
        Json parameters = testRunParameters("run-1");
        parameters["data"]["empty"] = Json::object();
        parameters["data"]["none"] = Json::array();
        parameters["reportExpected"] = true;
        const PackRecord saved = syncAwait(store.save(testPackRecordPackage(), "s1", parameters));
        const Json begin{{"recordId", toStd(saved.id())}, {"fileKey", "report"}, {"fileName", "report.pdf"},
                         {"mimeType", "application/pdf"}, {"byteLength", 3}};
        const QString transfer = syncAwait(store.beginFile("s1", begin));
        syncAwait(store.writeChunk("s1", transfer, 0, "YWJj"));
        syncAwait(store.finishFile("s1", transfer));
        syncAwait(store.reportFailure(saved.id(), "s1", "late"));
        return saved;
    }

    QTemporaryDir dir;
    PackRecordStore store;
    CapturedWrite written;
    bool userSaves = true;
    PackRecordExporter exporter;
};
} // namespace

TEST_F(PackRecordExporterTest, WritesTheRecordAsIndentedJson)
{
    const PackRecord saved = savedWithReport();
    EXPECT_TRUE(syncAwait(exporter.exportRecord(saved.id(), std::nullopt)));
    EXPECT_EQ(written.name, "test-" + saved.id().left(12) + ".json");
    EXPECT_EQ(written.name.size(), 22);
    EXPECT_EQ(written.mimeType, "application/json");
    const QString expected = QStringLiteral(R"({
  "config": {
    "limit": 3.5
  },
  "data": {
    "cells": [
      3301,
      3302
    ],
    "empty": {},
    "none": []
  },
  "formatVersion": 1,
  "package": {
    "bodyHash": "%1",
    "id": "com.example.eol",
    "name": "End of line",
    "sdkMajor": 1,
    "version": "1.2.0"
  },
  "runId": "run-1",
  "schemaVersion": 1,
  "summary": {
    "finishedAt": "2025-03-01T08:05:00.000Z",
    "serialNumber": "SN-1",
    "startedAt": "2025-03-01T08:00:00.000Z",
    "status": "passed"
  },
  "recordId": "%2",
  "reportState": "failed",
  "reportError": "late",
  "files": [
    {
      "fileKey": "report",
      "fileName": "report.pdf",
      "mimeType": "application/pdf",
      "byteLength": 3,
      "sha256": "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
    }
  ]
})")
                                 .arg(QString(64, QLatin1Char('b')), saved.id());
    EXPECT_EQ(QString::fromUtf8(written.bytes), expected);
}

TEST_F(PackRecordExporterTest, WritesAStoredReportUnderItsOwnNameAndType)
{
    const PackRecord saved = savedWithReport();
    EXPECT_TRUE(syncAwait(exporter.exportRecord(saved.id(), QStringLiteral("report"))));
    EXPECT_EQ(written.name, "report.pdf");
    EXPECT_EQ(written.mimeType, "application/pdf");
    EXPECT_EQ(written.bytes, "abc");

    userSaves = false;
    EXPECT_FALSE(syncAwait(exporter.exportRecord(saved.id(), QStringLiteral("report")))) << "the user cancelled";
    EXPECT_PACK_FAILURE(syncAwait(exporter.exportRecord(saved.id(), QStringLiteral("other"))), "FILE_NOT_FOUND", "Report not found.");
    EXPECT_PACK_FAILURE(syncAwait(exporter.exportRecord(QString(64, QLatin1Char('0')), std::nullopt)), "RECORD_NOT_FOUND",
                        "Record not found.");
    EXPECT_EQ(written.calls, 2);
}

TEST_F(PackRecordExporterTest, DefaultWriterSavesWhereTheDialogPoints)
{
    const PackRecord saved = savedWithReport();
    PackRecordExporter real(store);
    const QString target = dir.filePath(QStringLiteral("report.pdf"));
    test_detail::Outcome<bool> outcome;
    auto running = test_detail::capture(real.exportRecord(saved.id(), QStringLiteral("report")), &outcome);
    QFileDialog* dialog = nullptr;
    QDeadlineTimer deadline(10000);
    processEventsUntil(
        [&dialog] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible())
                    dialog = d;
            }
            return dialog != nullptr;
        },
        deadline);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->selectedFiles().value(0).endsWith("report.pdf")) << "the stored file name is offered";
    // The user keeps the offered name in another folder.
    dialog->setDirectory(dir.path());
    static_cast<QDialog*>(dialog)->accept(); // QFileDialog hides it
    processEventsUntil([&outcome] { return outcome.done; }, deadline);
    ASSERT_TRUE(outcome.done);
    EXPECT_TRUE(test_detail::unwrap(outcome));
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "abc");
}
