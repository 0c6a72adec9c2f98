// The access management page's state: single-flight loads, revocations that overtake a
// running load, and no change after disposal. The management confirmation is held by the
// test so that a load can be kept running; the records come from a loopback backend.
#include <gtest/gtest.h>

#include <deque>

#include "appwrite/access_management_service.h"
#include "appwrite/appwrite_access_store.h"
#include "appwrite/appwrite_client.h"
#include "appwrite/appwrite_exception.h"
#include "core/async_one_shot.h"
#include "support/access_backend.h"
#include "support/virtual_clock.h"
#include "view_model/access_management_view_model.h"

namespace {
// Tests a page model over a service whose confirmation step can be held open. A load goes from the
// model through the shared service and the store to a loopback backend, in virtual time. Each gate
// queued in held suspends one confirmation, so a test can start a load, act on the model while it
// is suspended, then resolve or fail the gate and run the load to its end. With no gate queued,
// the confirmation answers at once. The two counters tell whether a second service load ran and
// whether the model notified.
class AccessManagementViewModelTest : public ::testing::Test {
protected:
    AccessManagementViewModelTest()
    {
        access_backend::seed(backend);
        service = std::make_shared<AccessManagementService>(AccessManagementService::Collaborators{
            .store = &store,
            .confirmManagementAccess = [this]() -> QCoro::Task<QString> {
                // Counted before any wait, so a confirmation that is still held already shows in
                // the count.
                ++confirmations;
                if (held.empty())
                    co_return QStringLiteral("admin");
                // The gate is copied out because pop_front destroys the queued element. Copies
                // share one state, which is how the test's own copy can wake this coroutine.
                AsyncOneShot<QString> gate = held.front();
                held.pop_front();
                const std::optional<QString> id = co_await gate.wait();
                co_return *id;
            },
            .refreshAccess = []() -> QCoro::Task<void> { co_return; },
            .newDocumentId = [] { return QStringLiteral("new"); },
        });
        vm = std::make_unique<AccessManagementViewModel>(service);
        QObject::connect(vm.get(), &AccessManagementViewModel::changed, [this] { ++notifications; });
    }
    // The next confirmation waits until the returned gate is resolved or failed.
    AsyncOneShot<QString> holdNextConfirmation()
    {
        // Gates are taken in the order they were queued, one for each confirmation that follows.
        held.emplace_back();
        return held.back();
    }
    void settle() { vc.clock.advance(Millis(50)); }

    // The clock is built first and destroyed last, around everything that runs on it. Below it,
    // each part is declared after the one it is built on: backend, client, store, service, model.
    ScopedVirtualClock vc;
    LoopbackBackendServer backend;
    AppwriteClient client{{.endpoint = backend.endpoint(),
                           .projectId = LoopbackBackendServer::kProject,
                           .databaseId = LoopbackBackendServer::kDatabase}};
    AppwriteAccessStore store{client};
    std::deque<AsyncOneShot<QString>> held;
    int confirmations = 0;
    int notifications = 0;
    std::shared_ptr<AccessManagementService> service;
    std::unique_ptr<AccessManagementViewModel> vm;
};
} // namespace

TEST_F(AccessManagementViewModelTest, ASecondLoadWhileOneRunsReturnsAtOnce)
{
    AsyncOneShot<QString> gate = holdNextConfirmation();
    // QCoro tasks start at once, so when load() returns, the first load is already suspended at
    // the gate. The second load has no gate queued; had it reached the service, it would have
    // raised the count to 2.
    QCoro::Task<void> first = vm->load();
    vc.clock.run(vm->load());
    EXPECT_EQ(confirmations, 1) << "one service load";
    EXPECT_TRUE(vm->loading());
    gate.resolve(QStringLiteral("admin"));
    vc.clock.run(std::move(first));
    EXPECT_FALSE(vm->loading());
    ASSERT_TRUE(vm->snapshot());
    EXPECT_FALSE(vm->error());
}

TEST_F(AccessManagementViewModelTest, ARevocationOvertakesARunningLoadWhateverItsResult)
{
    // The second round starts from the locked state that the first one left, so a late failure is
    // tried against a repeated revocation.
    for (const bool succeeds : {true, false}) {
        SCOPED_TRACE(succeeds);
        AsyncOneShot<QString> gate = holdNextConfirmation();
        QCoro::Task<void> load = vm->load();
        vm->revoke();
        EXPECT_TRUE(vm->locked());
        EXPECT_FALSE(vm->loading());
        EXPECT_EQ(vm->error(), ManagementError::permission);
        // Read after revoke(), so that only notifications caused by the late result can make a
        // difference.
        const int before = notifications;
        if (succeeds)
            gate.resolve(QStringLiteral("admin"));
        else
            gate.fail(std::make_exception_ptr(AppwriteException(503, "Online connection required")));
        vc.clock.run(std::move(load));
        EXPECT_EQ(notifications, before) << "the late result changes nothing";
        EXPECT_FALSE(vm->snapshot());
        EXPECT_EQ(vm->error(), ManagementError::permission);
    }
}

TEST_F(AccessManagementViewModelTest, RevocationsNotifyOncePerReasonAndALoadUnlocks)
{
    // Without an argument the reason is permission, so the explicit call that follows repeats it
    // and stays silent. A different reason notifies again, even though the page is locked already.
    vm->revoke();
    const int once = notifications;
    vm->revoke(ManagementError::permission);
    EXPECT_EQ(notifications, once);
    vm->revoke(ManagementError::network);
    EXPECT_EQ(notifications, once + 1);
    EXPECT_EQ(vm->error(), ManagementError::network);

    vc.clock.run(vm->load());
    EXPECT_FALSE(vm->locked());
    EXPECT_FALSE(vm->error());
    EXPECT_TRUE(vm->snapshot());
}

TEST_F(AccessManagementViewModelTest, FailuresLockOnlyForAMissingRight)
{
    struct Case {
        std::exception_ptr failure;
        ManagementError error;
        bool locked;
    };
    // Both 401 and 403 count as a missing right and lock the page. A 503 is a network error and a
    // format error is invalid data; after these the page stays unlocked.
    const Case cases[] = {
        {std::make_exception_ptr(AppwriteException(403, "Account changed")), ManagementError::permission, true},
        {std::make_exception_ptr(AppwriteException(401, "Management unavailable")), ManagementError::permission, true},
        {std::make_exception_ptr(AppwriteException(503, "Online connection required")), ManagementError::network, false},
        {std::make_exception_ptr(AccessFormatError("Invalid access template")), ManagementError::invalidData, false},
    };
    for (const Case& c : cases) {
        // A good load first clears the lock and error of the case before and provides a snapshot,
        // so the empty snapshot below is the work of the failed load.
        vc.clock.run(vm->load());
        ASSERT_TRUE(vm->snapshot());
        AsyncOneShot<QString> gate = holdNextConfirmation();
        QCoro::Task<void> load = vm->load();
        gate.fail(c.failure);
        vc.clock.run(std::move(load));
        EXPECT_EQ(vm->error(), c.error);
        EXPECT_EQ(vm->locked(), c.locked);
        EXPECT_FALSE(vm->snapshot()) << "a failed load empties the page";
    }
}

TEST_F(AccessManagementViewModelTest, ALoadEndingAfterDisposalChangesNothing)
{
    AsyncOneShot<QString> gate = holdNextConfirmation();
    QCoro::Task<void> load = vm->load();
    vm->dispose();
    // Read after dispose(), while the load is still suspended, so the count covers just the end of
    // the load.
    const int before = notifications;
    gate.resolve(QStringLiteral("admin"));
    vc.clock.run(std::move(load));
    EXPECT_EQ(notifications, before);
    EXPECT_FALSE(vm->snapshot());
    EXPECT_TRUE(vm->loading()) << "no field changes after disposal";
}

// A delete that failed on the network may have been done: the list is read again and shows
// what is stored, here the template gone. A delete refused for want of the right revokes.
TEST_F(AccessManagementViewModelTest, ADeleteThatFailedOnTheNetworkShowsWhatIsStoredThen)
{
    // The deletes go out as this signed-in account, which is the one that the write restriction
    // further down shuts out.
    vc.clock.run(client.createEmailPasswordSession(access_backend::kAdminEmail, access_backend::kAdminPassword));
    vc.clock.run(vm->load());
    // Reads the snapshot without checking it, so a test has to assert that there is one before
    // each call.
    auto listed = [this](const char* id) {
        for (const AccessTemplate& t : vm->snapshot()->templates())
            if (t.id() == QLatin1String(id))
                return true;
        return false;
    };
    ASSERT_TRUE(vm->snapshot() && listed("spare"));
    const QByteArray spare = "/databases/main/collections/access_templates/documents/spare";
    // The DELETE on a connection opened for it (a kept one that breaks off may take it
    // again), and the read-back unanswered however often Qt sends it.
    backend.http.setKeepAlive(false);
    // The backend carries out the DELETE but its answer is lost, and the GET that would settle the
    // matter gets none either. That leaves network as the result, although the template is gone.
    backend.cutNext(spare, "DELETE");
    backend.onNext(spare, [&] { backend.failAlways(spare, ScriptedAnswer::closed(), "GET"); }, "DELETE");
    EXPECT_EQ(vc.clock.run(vm->deleteTemplate("spare")), ManagementError::network);
    backend.clearFailures();
    std::size_t deletes = 0;
    // The same path also received the GETs of the read-back, so the requests are counted by
    // method.
    for (const RecordedRequest& r : backend.requestsTo("/databases/main/collections/access_templates/documents/spare"))
        deletes += r.method == "DELETE" ? 1 : 0;
    EXPECT_EQ(deletes, 1u) << "the one DELETE";
    ASSERT_TRUE(vm->snapshot()) << "read again";
    EXPECT_FALSE(listed("spare"));
    EXPECT_FALSE(vm->error());

    backend.putDocument("access_templates", "unused", Json{{"name", "Unused"}, {"allow_features", Json::array()}, {"ble_prefixes", Json::array()}});
    // With writing left to another role, the delete is refused and the document stays in the
    // backend, while the model drops its snapshot and locks as in a revocation.
    backend.restrictWrites("access_templates", {QStringLiteral("deputy")});
    EXPECT_EQ(vc.clock.run(vm->deleteTemplate("unused")), ManagementError::permission);
    EXPECT_TRUE(vm->locked());
    EXPECT_FALSE(vm->snapshot());
    EXPECT_TRUE(backend.document("access_templates", "unused"));
}
