// The "records." methods as a pack page calls them, over a real store file.
#include <gtest/gtest.h>

#include "core/async_one_shot.h"
#include "model/bms_script/pack_record_api.h"
#include "model/bms_script/pack_record_exporter.h"
#include "model/bms_script/pack_request_context.h"
#include "support/pack_record_rig.h"
#include "support/sync_await.h"

namespace {
class PackRecordApiTest : public ::testing::Test {
protected:
    PackRecordApiTest()
        : store([this] { return dir.filePath(QStringLiteral("records")); }),
          exporter(store, [this](QString name, QString, QByteArray bytes) -> QCoro::Task<bool> {
              writtenName = name;
              writtenBytes = bytes;
              if (holdDialog) {
                  const std::optional<bool> answer = co_await dialog.wait();
                  co_return answer.value_or(false);
              }
              co_return userSaves;
          }),
          api(store, exporter)
    {
    }
    std::optional<Json> call(const char* method, Json parameters, PackRequestContext& context)
    {
        return syncAwait(api.request(QString::fromLatin1(method), std::move(parameters), context, testPackRecordPackage()));
    }
    std::optional<Json> call(const char* method, Json parameters) { return call(method, std::move(parameters), session); }
    QString saveRun(const QString& runId, PackRequestContext& context, bool reportExpected = true)
    {
        Json parameters = testRunParameters(runId);
        parameters["reportExpected"] = reportExpected;
        return fromStd((*call("records.save", parameters, context))["recordId"].get<std::string>());
    }

    QTemporaryDir dir;
    PackRecordStore store;
    QString writtenName;
    QByteArray writtenBytes;
    bool userSaves = true;
    bool holdDialog = false;
    AsyncOneShot<bool> dialog;
    PackRecordExporter exporter;
    PackRecordApi api;
    PackRequestContext session{QStringLiteral("s1")};
};
} // namespace

TEST_F(PackRecordApiTest, SavesUploadsAndExportsARunForItsSession)
{
    const QString recordId = saveRun("run-1", session);
    EXPECT_EQ(recordId.size(), 64);
    const Json begun = *call("records.beginFile", Json{{"recordId", toStd(recordId)}, {"fileKey", "report"},
                                                       {"fileName", "r.txt"}, {"mimeType", "text/plain"}, {"byteLength", 3}});
    const std::string transferId = begun["transferId"];
    EXPECT_EQ(call("records.writeChunk", Json{{"transferId", transferId}, {"offset", 0}, {"base64", "YWJj"}}), std::nullopt);
    EXPECT_EQ(call("records.finishFile", Json{{"transferId", transferId}})->dump(),
              R"({"fileKey":"report","byteLength":3,"sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"})");

    EXPECT_EQ(call("records.exportFile", Json{{"recordId", toStd(recordId)}, {"fileKey", nullptr}})->dump(), R"({"exported":true})");
    EXPECT_EQ(writtenName, "test-" + recordId.left(12) + ".json");
    EXPECT_TRUE(writtenBytes.startsWith("{\n  \"config\": {"));
    EXPECT_EQ(call("records.exportFile", Json{{"recordId", toStd(recordId)}, {"fileKey", "report"}})->dump(), R"({"exported":true})");
    EXPECT_EQ(writtenBytes, "abc");
    userSaves = false;
    EXPECT_EQ(call("records.exportFile", Json{{"recordId", toStd(recordId)}})->dump(), R"({"exported":false})")
        << "a cancelled dialog is an answer, not a failure";

    // An abort without a message fails the report with an empty error; a second one is harmless.
    const std::string second = (*call("records.beginFile", Json{{"recordId", toStd(recordId)}, {"fileKey", "more"},
                                                               {"fileName", "m.txt"}, {"mimeType", "text/plain"},
                                                               {"byteLength", 5}}))["transferId"];
    EXPECT_EQ(call("records.abortFile", Json{{"transferId", second}}), std::nullopt);
    EXPECT_EQ(call("records.abortFile", Json{{"transferId", second}, {"message", nullptr}}), std::nullopt);
    const PackRecord aborted = *syncAwait(store.get(recordId));
    EXPECT_EQ(aborted.reportState(), "failed");
    EXPECT_EQ(aborted.reportError(), "");
}

TEST_F(PackRecordApiTest, RefusesBadRequestsWithTheirOwnMessages)
{
    const QString own = saveRun("run-1", session);
    PackRequestContext other(QStringLiteral("s2"));
    const QString foreign = saveRun("run-2", other);
    const std::string transfer = (*call("records.beginFile", Json{{"recordId", toStd(own)}, {"fileKey", "k"}, {"fileName", "f"},
                                                                 {"mimeType", "m"}, {"byteLength", 4}}))["transferId"];
    struct Case {
        const char* method;
        Json parameters;
        const char* code;
        QString message;
    };
    const std::vector<Case> cases{
        {"records.writeChunk", Json{{"transferId", transfer}, {"offset", 0}, {"base64", std::string(350001, 'A')}},
         "INVALID_ARGUMENT", "Invalid base64."},
        {"records.writeChunk", Json{{"transferId", transfer}, {"offset", -1}, {"base64", "AAAA"}}, "INVALID_ARGUMENT",
         "offset must be an integer from 0 to 33554432."},
        {"records.writeChunk", Json{{"transferId", transfer}, {"offset", 0.5}, {"base64", "AAAA"}}, "INVALID_ARGUMENT",
         "offset must be an integer from 0 to 33554432."},
        {"records.writeChunk", Json{{"offset", 0}, {"base64", "AAAA"}}, "INVALID_ARGUMENT", "Invalid transferId."},
        {"records.writeChunk", Json{{"transferId", transfer}, {"offset", 0}, {"base64", ""}}, "INVALID_ARGUMENT", "Invalid base64."},
        {"records.finishFile", Json{{"transferId", std::string(1025, 't')}}, "INVALID_ARGUMENT", "Invalid transferId."},
        {"records.abortFile", Json{{"transferId", transfer}, {"message", std::string(4097, 'm')}}, "INVALID_ARGUMENT",
         "Invalid message."},
        {"records.reportFailure", Json{{"recordId", toStd(own)}, {"message", ""}}, "INVALID_ARGUMENT", "Invalid message."},
        {"records.reportFailure", Json{{"recordId", toStd(foreign)}, {"message", "x"}}, "PERMISSION_DENIED",
         "This record belongs to a different pack session."},
        {"records.exportFile", Json{{"recordId", toStd(foreign)}}, "PERMISSION_DENIED", "Record belongs to another pack session."},
        {"records.exportFile", Json{{"recordId", std::string(64, 'a')}}, "RECORD_NOT_FOUND", "Record not found."},
        {"records.exportFile", Json{{"recordId", toStd(own)}, {"fileKey", 5}}, "INVALID_ARGUMENT", "Invalid fileKey."},
        {"records.exportFile", Json{{"recordId", toStd(own)}, {"fileKey", ""}}, "INVALID_ARGUMENT", "Invalid fileKey."},
        {"records.exportFile", Json{{"recordId", toStd(own)}, {"fileKey", std::string(129, 'k')}}, "INVALID_ARGUMENT",
         "Invalid fileKey."},
        {"records.exportFile", Json{{"recordId", toStd(own)}}, "BUSY", "A report is being saved. Try exporting again shortly."},
        {"records.delete", Json::object(), "METHOD_NOT_FOUND", "Unknown records method."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.parameters.dump().substr(0, 80));
        EXPECT_PACK_FAILURE(call(c.method, c.parameters), c.code, c.message);
    }
    EXPECT_EQ(writtenName, "") << "no refused export reached the writer";
}

TEST_F(PackRecordApiTest, AnEndedSessionGetsItsAnswerAtOnce)
{
    const QString recordId = saveRun("run-1", session, false);
    holdDialog = true;
    test_detail::Outcome<std::optional<Json>> outcome;
    auto waiting = test_detail::capture(
        api.request(QStringLiteral("records.exportFile"), Json{{"recordId", toStd(recordId)}}, session, testPackRecordPackage()),
        &outcome);
    QDeadlineTimer deadline(10000);
    processEventsUntil([this] { return !writtenName.isEmpty(); }, deadline);
    ASSERT_FALSE(writtenName.isEmpty()) << "the save dialog is open";

    session.cancel();
    processEventsUntil([&outcome] { return outcome.done; }, deadline);
    ASSERT_TRUE(outcome.done) << "the page does not wait for the dialog";
    EXPECT_PACK_FAILURE(test_detail::unwrap(outcome), "SESSION_EXPIRED", "Pack session has ended.");
    EXPECT_PACK_FAILURE(call("records.save", testRunParameters("run-2")), "SESSION_EXPIRED", "Pack session has ended.");
    EXPECT_EQ(syncAwait(store.previewCleanup({}, recordId)).busy, 1) << "the open dialog still holds the record";
    dialog.resolve(true);
    processEventsUntil([&] { return syncAwait(store.previewCleanup({}, recordId)).busy == 0; }, QDeadlineTimer(10000));
    EXPECT_EQ(syncAwait(store.previewCleanup({}, recordId)).busy, 0);
}
