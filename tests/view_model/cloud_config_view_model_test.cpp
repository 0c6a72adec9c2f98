// The cloud configuration rules against a real loopback service: what needs a device or a
// grant, one operation at a time, the configuration screen's lock, and results of a changed
// device or account that must not arrive.
#include <gtest/gtest.h>

#include <QCryptographicHash>

#include "model/bms_model/config_xml_codec.h"
#include "model/cloud_config/cloud_config_exception.h"
#include "support/cloud_config_rig.h"
#include "support/sync_await.h"

namespace {
// The tests set the rig's shared fields (connected, age, session, config, permissions,
// screenBusy), call the model, then compare the refusal code, the model's state and what reached
// the server. A refusal arrives as a CloudConfigException, which codeOf turns into a string, so
// refusals and successes compare alike. Where a change must fall between request and answer, the
// order is fixed: holdNext, start the task, waitForHeld, change the state, releaseHeld, and only
// then await the task. The lockChanges list shows whether an operation got as far as taking the
// screen's lock and whether it gave it back.
const QStringList kAllCloud = CloudConfigRig::allCloudFeatures();

// The second argument ends up as the value of the first item: a file built with 777 later shows
// 777 in configList[0].
BmsConfig board(int type, qint64 first) { return CloudConfigRig::board(type, first); }

// Runs the task to its end and drops its result. Only a CloudConfigException is caught; another
// exception passes through and fails the test instead of looking like a refusal.
template<typename T>
QString codeOf(QCoro::Task<T> task)
{
    try {
        // The task is awaited inside the try block, because a coroutine's exception surfaces where
        // it is awaited, not where it was called.
        syncAwait(std::move(task));
    } catch (const CloudConfigException& e) {
        return e.code();
    }
    return QStringLiteral("<none>");
}

// Deriving from the rig lets the test bodies use its members by plain name. GoogleTest builds a
// new fixture for each test, so no device, grant or stored file carries over.
class CloudConfigViewModelTest : public ::testing::Test, public CloudConfigRig {};
} // namespace

TEST_F(CloudConfigViewModelTest, LoadNeedsAGrantAndAFreshDeviceExceptForAdministrators)
{
    putStored(ConfigXmlCodec::encode(config));
    connected = false;
    EXPECT_EQ(codeOf(model->load(std::nullopt, false, std::nullopt)), "not_connected");
    connected = true;
    // The link still counts as connected here, so this refusal comes from the age of the data
    // alone.
    age = 31;
    EXPECT_FALSE(model->deviceReady());
    EXPECT_FALSE(model->canUpload());
    EXPECT_EQ(codeOf(model->load(std::nullopt, false, std::nullopt)), "not_connected");
    // The device is still stale, yet the answer changes from not_connected to forbidden: the grant
    // is checked before the device.
    permissions.grant({QStringLiteral("config.read")}, QStringLiteral("u1"));
    EXPECT_EQ(codeOf(model->load(std::nullopt, false, std::nullopt)), "forbidden");
    permissions.grant(kAllCloud, std::nullopt);
    EXPECT_EQ(codeOf(model->load(std::nullopt, false, std::nullopt)), "forbidden"); // nobody signed in
    // All four refusals above were decided locally, before a request went out.
    EXPECT_EQ(server.requestCount(), 0u);

    // The age is still 31, so this load also shows that access.manage lifts the need for a fresh
    // device. No model is named, hence no model in the query.
    permissions.grant(kAllCloud + QStringList{QStringLiteral("access.manage")}, QStringLiteral("u1"));
    syncAwait(model->load(std::nullopt, false, true));
    EXPECT_EQ(model->entries().size(), 1u);
    EXPECT_TRUE(model->showDeleted());
    EXPECT_EQ(server.http.requests().back().target, "/v1/configs?includeDeleted=true");
    // Everyone else always sees the connected model, without deleted entries.
    age = 0;
    permissions.grant(kAllCloud, QStringLiteral("u1"));
    // Both wishes, the other model and the deleted entries, are overridden rather than refused.
    syncAwait(model->load(QStringLiteral("OTHER"), false, true));
    EXPECT_EQ(model->selectedModel(), QStringLiteral("ZW-TEST"));
    EXPECT_FALSE(model->showDeleted());
    EXPECT_EQ(server.http.requests().back().target, "/v1/configs?model=ZW-TEST");
}

TEST_F(CloudConfigViewModelTest, OneOperationAtATimeAndLockingOnesWaitForTheScreen)
{
    server.holdNext("/v1/configs");
    auto first = model->load(std::nullopt, false, std::nullopt);
    // A QCoro task starts running when it is called, so the model is already busy before anything
    // is awaited.
    EXPECT_TRUE(model->busy());
    ASSERT_TRUE(server.http.waitForHeld());
    EXPECT_EQ(codeOf(model->load(std::nullopt, false, std::nullopt)), "busy") << "while the first is on the wire";
    ASSERT_TRUE(server.releaseHeld());
    syncAwait(std::move(first));
    // One request in total: the refused second load never reached the server.
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_FALSE(model->busy());

    screenBusy = true;
    EXPECT_FALSE(model->canUpload());
    EXPECT_THROW(model->validateUpload(), CloudConfigException);
    EXPECT_EQ(codeOf(model->upload(QStringLiteral("r"), std::nullopt, std::nullopt)), "busy");
    // The refused upload did not touch the lock. Taking it and giving it back would have released
    // a lock that the screen's other work may hold.
    EXPECT_TRUE(lockChanges.empty());
}

TEST_F(CloudConfigViewModelTest, PagingRefusesForeignEntriesAndRepeatedCursors)
{
    // With one entry to a page and two entries stored, a cursor is left over after the first
    // entry.
    server.setPageSize(1);
    const Json empty = {{"items", Json::array()}, {"cursor", "c1"}};
    // The scripted answer serves the first request; the follow-up with c1 gets the server's
    // regular answer.
    server.failNext("/v1/configs", ScriptedAnswer::json(200, empty));
    putStored(ConfigXmlCodec::encode(config));
    putStored(ConfigXmlCodec::encode(config));
    syncAwait(model->load(std::nullopt, false, std::nullopt));
    // The empty page led straight to the next one.
    EXPECT_EQ(model->entries().size(), 1u);
    ASSERT_TRUE(model->cursor());
    EXPECT_EQ(server.http.requests().back().target, "/v1/configs?model=ZW-TEST&cursor=c1");

    server.failNext("/v1/configs", ScriptedAnswer::json(200, empty));
    server.failNext("/v1/configs", ScriptedAnswer::json(200, empty));
    // The cursor c1 comes back although it was already followed. Without the refusal the model
    // could follow it round and round.
    EXPECT_EQ(codeOf(model->load(std::nullopt, true, std::nullopt)), "invalid_config");

    // The entry has the server's own shape and differs by its model, so the refusal below is about
    // the model and not about a missing field.
    server.putEntry(Json{{"model", "OTHER"}}, "x");
    Json foreign = {{"items", Json::array({server.entries().back()})}, {"cursor", nullptr}};
    server.failNext("/v1/configs", ScriptedAnswer::json(200, foreign));
    EXPECT_EQ(codeOf(model->load(std::nullopt, false, std::nullopt)), "invalid_config");
    EXPECT_TRUE(model->entries().empty());
    // An entry without any fields is refused with the same code, and the failure still clears the
    // busy flag.
    server.failNext("/v1/configs", ScriptedAnswer{200, "{\"items\":[{}],\"cursor\":null}", "application/json"});
    EXPECT_EQ(codeOf(model->load(std::nullopt, false, std::nullopt)), "invalid_config");
    EXPECT_FALSE(model->busy());
}

TEST_F(CloudConfigViewModelTest, UploadCountsTheRemarkInCodePointsAndLocksTheScreen)
{
    // This character lies outside the basic plane and takes two UTF-16 units in a QString. 500 of
    // them have size() 1000 but count as 500, the longest remark accepted; 501 are refused.
    const QString astral = QString::fromUcs4(U"\U0001F50B");
    const struct {
        QString remark;
        // A null code marks a case that must succeed.
        const char* code;
    } cases[] = {
        {QStringLiteral("   "), "invalid_remark"},
        {astral.repeated(501), "invalid_remark"},
        {astral.repeated(500), nullptr},
        {QStringLiteral("  plain  "), nullptr},
    };
    for (const auto& c : cases) {
        lockChanges.clear();
        const QString code = codeOf(model->upload(c.remark, model->deviceContext(), QStringLiteral("u1")));
        EXPECT_EQ(code, c.code ? QString::fromLatin1(c.code) : QStringLiteral("<none>")) << c.remark.size();
        // Even a refused remark takes the lock and releases it again, so the remark is checked
        // while the lock is held.
        EXPECT_EQ(lockChanges, (std::vector<bool>{true, false}));
    }
    // Two of the four cases went through, the 500 symbols and the plain text, which arrives
    // trimmed.
    ASSERT_EQ(server.entries().size(), 2u);
    EXPECT_EQ(server.entries()[1]["remark"], "plain");
    EXPECT_EQ(QByteArray::fromStdString(server.entries()[1]["sha256"].get<std::string>()),
              QCryptographicHash::hash(ConfigXmlCodec::encode(config), QCryptographicHash::Sha256).toHex());
    EXPECT_TRUE(model->entries().empty()); // the page loads it next time

    // The description no longer fits the connected board, which takes type 3.
    config.memeryType = 4;
    EXPECT_FALSE(model->canUpload());
    EXPECT_EQ(codeOf(model->upload(QStringLiteral("r"), std::nullopt, std::nullopt)), "incompatible");
    config.memeryType = 3;
    // The device the user saw is not the one connected now.
    auto seen = model->deviceContext();
    session = QStringLiteral("2:0");
    EXPECT_EQ(codeOf(model->upload(QStringLiteral("r"), seen, std::nullopt)), "context_changed");
    EXPECT_EQ(server.entries().size(), 2u);
}

TEST_F(CloudConfigViewModelTest, DownloadAppliesOnlyAStrictlyMatchingFileOfTheSameDevice)
{
    const QString good = putStored(ConfigXmlCodec::encode(board(3, 777)));
    const QString foreign = putStored(ConfigXmlCodec::encode(board(4, 555)));  // another board's XML, listed as 3
    syncAwait(model->load(std::nullopt, false, std::nullopt));
    ASSERT_EQ(model->entries().size(), 2u);
    // These are copies, so they stay usable whatever later happens to the model's list.
    const CloudConfigEntry goodEntry = model->entries()[0];
    const CloudConfigEntry foreignEntry = model->entries()[1];
    EXPECT_TRUE(model->canDownload(goodEntry));

    // The listing passes for type 3, so the mismatch shows only in the downloaded content. That
    // gives invalid_config; a listed type that differs gives incompatible, as at the end of this
    // test.
    EXPECT_EQ(codeOf(model->download(foreignEntry, model->deviceContext(), QStringLiteral("u1"))), "invalid_config");
    EXPECT_EQ(config.configList[0].data, 100);
    EXPECT_EQ(applied, 0);
    EXPECT_FALSE(cloudLock);

    // Another BMS connected while the file is on its way.
    server.holdNext("/v1/configs/");
    // No expected device is passed, yet the change is noticed: the model compares with the device
    // it had when the download began.
    auto late = model->download(goodEntry, std::nullopt, std::nullopt);
    ASSERT_TRUE(server.http.waitForHeld());
    session = QStringLiteral("2:0");
    ASSERT_TRUE(server.releaseHeld());
    EXPECT_EQ(codeOf(std::move(late)), "context_changed");
    EXPECT_EQ(config.configList[0].data, 100);
    EXPECT_FALSE(cloudLock);

    syncAwait(model->download(goodEntry, model->deviceContext(), QStringLiteral("u1")));
    EXPECT_EQ(config.configList[0].data, 777);
    EXPECT_EQ(applied, 1);
    // Three downloads, three pairs: the lock is released after bad content and after a changed
    // device just as after success.
    EXPECT_EQ(lockChanges, (std::vector<bool>{true, false, true, false, true, false}));

    CloudConfigEntry otherBoard = goodEntry;
    otherBoard.boardType = 4;
    EXPECT_FALSE(model->canDownload(otherBoard));
    EXPECT_EQ(codeOf(model->download(otherBoard, std::nullopt, std::nullopt)), "incompatible");
    EXPECT_NE(good, foreign);
}

TEST_F(CloudConfigViewModelTest, ASignOutOrAnotherDeviceEmptiesTheListAndEndsWhatRuns)
{
    putStored(ConfigXmlCodec::encode(config));
    server.holdNext("/v1/configs");
    auto running = model->load(std::nullopt, false, std::nullopt);
    ASSERT_TRUE(server.http.waitForHeld());
    // The sign-out falls while the answer is held back, so a result for the former account is
    // still outstanding.
    permissions.grant({}, std::nullopt);
    server.releaseHeld(); // unless the sign-out ended the request
    EXPECT_EQ(codeOf(std::move(running)), "context_changed");
    EXPECT_TRUE(model->entries().empty());

    permissions.grant(kAllCloud, QStringLiteral("u1"));
    syncAwait(model->load(std::nullopt, false, std::nullopt));
    // A refresh with the same device and account must keep the list; only the new session below
    // empties it.
    model->refreshAvailability();
    EXPECT_EQ(model->entries().size(), 1u);
    session = QStringLiteral("3:1");
    model->refreshAvailability();
    EXPECT_TRUE(model->entries().empty());
    EXPECT_FALSE(model->loaded());
}

TEST_F(CloudConfigViewModelTest, DeleteRemovesTheEntryAndOnlyOwnEntriesForNonAdministrators)
{
    putStored(ConfigXmlCodec::encode(config));
    // The server claims canDelete for an entry of u2. The model still refuses, so it goes by the
    // uploader and not by that flag alone.
    server.putEntry(Json{{"uploader", {{"userId", "u2"}, {"name", "Bob"}}}, {"canDelete", true}}, "x");
    syncAwait(model->load(std::nullopt, false, std::nullopt));
    ASSERT_EQ(model->entries().size(), 2u);
    const CloudConfigEntry own = model->entries()[0];
    const CloudConfigEntry others = model->entries()[1];
    EXPECT_TRUE(model->canDelete(own));
    EXPECT_FALSE(model->canDelete(others));
    EXPECT_EQ(codeOf(model->markDeleted(others, std::nullopt, std::nullopt)), "forbidden");
    const std::size_t sent = server.requestCount();
    syncAwait(model->markDeleted(own, model->deviceContext(), QStringLiteral("u1")));
    // Exactly one request: the entry leaves the list locally, without a reload.
    EXPECT_EQ(server.requestCount(), sent + 1);
    ASSERT_EQ(model->entries().size(), 1u);
    EXPECT_EQ(model->entries()[0].id, others.id);
    // The server keeps the entry and marks it, which is why a listing can include deleted ones.
    EXPECT_TRUE(server.entries()[0]["deleted"].get<bool>());
}
