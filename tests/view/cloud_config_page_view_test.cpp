// The cloud configuration page on a real event loop and a loopback service: what it shows
// for whom, the upload dialog's remark rules, the confirmations, paging and the reload after
// a delete.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/fire_and_forget.h"
#include "model/bms_model/config_xml_codec.h"
#include "support/cloud_config_rig.h"
#include "support/shown_widget.h"
#include "support/sync_await.h"
#include "view/pages/cloud_config_page_view.h"
#include "view/pages/cloud_config/cloud_config_upload.h"

namespace {
// Plain event processing does not deliver deferred deletes at this level, so they are sent
// explicitly; otherwise replaced widgets could still be found by name. Three rounds, because
// handling one event may post further ones.
void settleEvents()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The model, the service and the connection state come from the rig, a base class. Members are
// destroyed before bases, so the window and the page in it are gone before the rig is taken down.
class CloudConfigPageViewTest : public ::testing::Test, public CloudConfigRig {
protected:
    CloudConfigPageViewTest()
    {
        window.resize(1100, 900);
        auto* layout = new QVBoxLayout(&window);
        // The window is the parent and deletes the page, so the raw pointer is never deleted here.
        page = new CloudConfigPageView(model.get(), &window);
        layout->addWidget(page);
    }
    // The page's first refresh after its first frame.
    void open()
    {
        window.show();
        // A first load that fails also ends the wait, through the error text; the test without a
        // device depends on that.
        ASSERT_TRUE(waitForWidgets([this] { return !model->busy() && (model->loaded() || page->errorText()); }));
        // Rebuilds at once, so the tests do not depend on when the page would do so by itself.
        page->rebuildNow();
        settleEvents();
    }
    // The entries shown as cards, once the page shows a card for each entry of the model.
    std::vector<QString> cardIds() const
    {
        // The ids follow the order of the model's entries, not the position of the cards on the
        // screen.
        const auto shownIds = [this] {
            std::vector<QString> ids;
            for (const CloudConfigEntry& e : model->entries())
                if (shownWidget(QStringLiteral("cloudEntry_") + e.id))
                    ids.push_back(e.id);
            return ids;
        };
        // The outcome of the wait is left unused on purpose: after a timeout the ids really shown
        // are returned, and the caller's comparison reports the difference. With no entries it
        // ends at once.
        waitForWidgets([&] { return shownIds().size() == model->entries().size(); });
        return shownIds();
    }
    // Presses the button once the page shows it.
    static bool press(const QString& name)
    {
        // Returns false when the button never shows, so callers wrap it in an assertion. A
        // disabled button still gives true, though its click does nothing.
        auto* button = waitForShown<QPushButton>(name);
        if (!button)
            return false;
        button->click();
        return true;
    }

    QWidget window;
    CloudConfigPageView* page = nullptr;
};
} // namespace

TEST_F(CloudConfigPageViewTest, WithoutADeviceAUserSeesTheConnectionNoticeAndNoList)
{
    // Something is stored on the service, so an empty list must come from the page's own decision
    // and not from an empty store.
    putStored(ConfigXmlCodec::encode(config));
    // Must be set before the page opens, because the first refresh already looks at it.
    connected = false;
    open();
    const QString message = QStringLiteral("Connect to a responding BMS and wait for its identity to be read");
    auto* notice = waitForShown<QLabel>(QStringLiteral("cloudNotConnected"));
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->text(), message);
    ASSERT_TRUE(shownWidget<QLabel>(QStringLiteral("cloudError")));
    EXPECT_EQ(shownWidget<QLabel>(QStringLiteral("cloudError"))->text(), message);
    EXPECT_TRUE(cardIds().empty());
    EXPECT_FALSE(shownWidget<QPushButton>(QStringLiteral("cloudUpload"))->isEnabled());
    // The refusal happens before any request goes out.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(CloudConfigPageViewTest, TheRemarkDialogCountsCodePointsAndCancellingSendsNothing)
{
    open();
    ASSERT_TRUE(press(QStringLiteral("cloudUpload")));
    ASSERT_TRUE(waitForWidgets([] { return shownWidget(QStringLiteral("cloudRemark")) != nullptr; }));
    auto* remark = shownWidget<QPlainTextEdit>(QStringLiteral("cloudRemark"));
    auto* upload = shownWidget<QPushButton>(QStringLiteral("cloudUploadConfirm"));
    auto* counter = shownWidget<QLabel>(QStringLiteral("cloudRemarkCounter"));
    // One code point but two UTF-16 units: 500 of them make a QString of length 1000, so counting
    // by string size would wrongly refuse the third case.
    const QString battery = QString::fromUcs4(U"\U0001F50B");
    const struct {
        QString text;
        bool enabled;
        const char* counter;
    } cases[] = {
        {QStringLiteral("   "), false, "0/500"},
        {battery.repeated(501), false, "501/500"},
        {battery.repeated(500), true, "500/500"},
        {QStringLiteral("  x "), true, "1/500"},
    };
    // Spaces at the ends do not count: three blanks give 0 and keep the button disabled, and "  x
    // " gives 1. The button and the counter are read straight after the text is set, so they must
    // follow it without delay.
    for (const auto& c : cases) {
        remark->setPlainText(c.text);
        EXPECT_EQ(upload->isEnabled(), c.enabled) << c.counter;
        EXPECT_EQ(counter->text(), c.counter);
    }
    shownWidget<QPushButton>(QStringLiteral("cloudUploadCancel"))->click();
    ASSERT_TRUE(waitForWidgets([] { return shownWidget(QStringLiteral("cloudRemark")) == nullptr; }));
    // Gives a request sent by mistake the chance to go out before they are counted.
    settleEvents();
    EXPECT_EQ(server.requestsTo("/v1/configs").size(), 1u); // the first list only
    EXPECT_TRUE(lockChanges.empty());
}

// An empty list, an upload through the remark dialog: the new entry's card shows at once,
// with no Refresh pressed.
TEST_F(CloudConfigPageViewTest, ASuccessfulUploadShowsTheNewEntryInTheListAtOnce)
{
    open();
    // The empty notice is seen first, so the card found later can only come from the upload.
    ASSERT_TRUE(waitForShown(QStringLiteral("cloudEmpty")));
    EXPECT_TRUE(model->entries().empty());
    ASSERT_TRUE(press(QStringLiteral("cloudUpload")));
    ASSERT_TRUE(waitForWidgets([] { return shownWidget(QStringLiteral("cloudRemark")) != nullptr; }));
    shownWidget<QPlainTextEdit>(QStringLiteral("cloudRemark"))->setPlainText(QStringLiteral("  Line 3 settings "));
    ASSERT_TRUE(press(QStringLiteral("cloudUploadConfirm")));
    // Waits for the entry and for the end of the model's work, since either alone could be seen in
    // the middle of the upload.
    ASSERT_TRUE(waitForWidgets([this] { return model->entries().size() == 1 && !model->busy(); }));
    // A copy, so the entry's id and remark stay valid whatever the model does with its list
    // afterwards.
    const std::vector<CloudConfigEntry> entries = model->entries();
    EXPECT_EQ(entries.front().remark, QStringLiteral("Line 3 settings"));
    page->rebuildNow();
    settleEvents();
    EXPECT_EQ(cardIds(), std::vector<QString>{entries.front().id});
    EXPECT_EQ(shownWidget(QStringLiteral("cloudEmpty")), nullptr);
}

TEST_F(CloudConfigPageViewTest, LoadMoreFollowsTheCursorAndADeleteReloadsFromTheFirstPage)
{
    // Set before the page opens: with one entry per page the first load brings only the first
    // entry, and the second needs the cursor.
    server.setPageSize(1);
    const QString first = putStored(ConfigXmlCodec::encode(config));
    const QString second = putStored(ConfigXmlCodec::encode(config));
    open();
    EXPECT_EQ(cardIds(), std::vector<QString>{first});
    ASSERT_TRUE(press(QStringLiteral("cloudLoadMore")));
    ASSERT_TRUE(waitForWidgets([this] { return model->entries().size() == 2 && !model->busy(); }));
    page->rebuildNow();
    settleEvents();
    EXPECT_EQ(cardIds(), (std::vector<QString>{first, second}));
    // Both entries are loaded and no further page is left, so the button is gone.
    EXPECT_EQ(shownWidget(QStringLiteral("cloudLoadMore")), nullptr);

    // Cancelled: nothing is sent.
    const std::size_t sent = server.requestCount();
    ASSERT_TRUE(press(QStringLiteral("cloudDelete_") + first));
    ASSERT_TRUE(press(QStringLiteral("cloudDeleteDialogCancel")));
    // The count is compared only once the dialog has closed, so the cancel has been handled by
    // then.
    ASSERT_TRUE(waitForWidgets([] { return shownWidget(QStringLiteral("cloudDeleteDialogCancel")) == nullptr; }));
    EXPECT_EQ(server.requestCount(), sent);

    // The page may have rebuilt meanwhile (its availability check runs every second).
    ASSERT_TRUE(press(QStringLiteral("cloudDelete_") + first));
    ASSERT_TRUE(press(QStringLiteral("cloudDeleteDialogConfirm")));
    // Exactly two requests more than before: the delete and the list that follows it.
    ASSERT_TRUE(waitForWidgets([this, sent] { return server.requestCount() == sent + 2 && !model->busy(); }));
    page->rebuildNow();
    settleEvents();
    EXPECT_EQ(server.http.requests().back().target, "/v1/configs?model=ZW-TEST"); // from the first page
    // With the first entry deleted, the second one now fills the first page of one.
    EXPECT_EQ(cardIds(), std::vector<QString>{second});
}

// Another page adds cards: those already shown stay, and a rebuild (the availability check
// makes one every second) only sets their actions again.
TEST_F(CloudConfigPageViewTest, AnotherPageKeepsTheCardsAlreadyShown)
{
    server.setPageSize(1);
    const QString first = putStored(ConfigXmlCodec::encode(config));
    const QString second = putStored(ConfigXmlCodec::encode(config));
    open();
    ASSERT_EQ(cardIds(), std::vector<QString>{first});
    // The named widget sits inside the card, hence the parent. A QPointer turns null when its
    // widget is deleted, so a card made anew is noticed even if it got the same address.
    const QPointer<QWidget> firstCard = shownWidget(QStringLiteral("cloudEntry_") + first)->parentWidget();
    ASSERT_TRUE(press(QStringLiteral("cloudLoadMore")));
    ASSERT_TRUE(waitForWidgets([this] { return model->entries().size() == 2 && !model->busy(); }));
    page->rebuildNow();
    settleEvents();
    EXPECT_EQ(cardIds(), (std::vector<QString>{first, second}));
    ASSERT_TRUE(firstCard) << "the first page's card was made anew";
    EXPECT_EQ(shownWidget(QStringLiteral("cloudEntry_") + first)->parentWidget(), firstCard.data());
    auto* remove = shownWidget<QPushButton>(QStringLiteral("cloudDelete_") + first);
    ASSERT_NE(remove, nullptr);
    // Compared with the model's own answer, which shows that the kept card had its action set
    // again after the load.
    EXPECT_EQ(remove->isEnabled(), model->canDelete(model->entries().front()));
}

TEST_F(CloudConfigPageViewTest, AnIncompatibleEntryCannotBeDownloadedAndNothingRunsWhileBusy)
{
    const QString fits = putStored(ConfigXmlCodec::encode(config));
    // This entry differs by the boardType stored with it; the one above is the matching entry that
    // shows the buttons are not simply disabled for all.
    const QString other = putStored("x", Json{{"boardType", 4}});
    open();
    auto* download = waitForShown<QPushButton>(QStringLiteral("cloudDownload_") + other);
    ASSERT_TRUE(download);
    EXPECT_FALSE(download->isEnabled());
    EXPECT_EQ(download->toolTip(), "This configuration is incompatible with the connected BMS model or board type");
    EXPECT_TRUE(shownWidget<QPushButton>(QStringLiteral("cloudDownload_") + fits)->isEnabled());
    EXPECT_TRUE(shownWidget<QPushButton>(QStringLiteral("cloudDelete_") + fits)->isEnabled());

    // Arranged before the load starts, so its answer is kept back and the model stays busy for as
    // long as the checks need.
    server.holdNext("/v1/configs");
    auto running = model->load(std::nullopt, false, std::nullopt);
    // The request has reached the service at this point, so the load is surely under way when the
    // page is rebuilt.
    ASSERT_TRUE(server.http.waitForHeld());
    page->rebuildNow();
    settleEvents();
    ASSERT_TRUE(waitForShown(QStringLiteral("cloudProgress")));
    for (const char* name : {"cloudRefresh", "cloudUpload"})
        EXPECT_FALSE(shownWidget<QPushButton>(QString::fromLatin1(name))->isEnabled()) << name;
    ASSERT_TRUE(server.releaseHeld());
    // The load is awaited to its end, so it does not outlive the model it works on.
    syncAwait(std::move(running));
}

TEST_F(CloudConfigPageViewTest, TheAdministratorsModelChoiceKeepsAModelTheListLacks)
{
    // Granted before the page opens, so that its first build already offers the model filter.
    permissions.grant(allCloudFeatures() + QStringList{QStringLiteral("access.manage")}, QStringLiteral("u1"));
    putStored(ConfigXmlCodec::encode(config));
    // No stored entry has this model. It is chosen before opening, so the very first list request
    // must carry it.
    model->setSelectedModel(QStringLiteral("GONE"));
    open();
    auto* models = waitForShown<QComboBox>(QStringLiteral("cloudModelFilter"));
    ASSERT_TRUE(models);
    QStringList choices;
    for (int i = 0; i < models->count(); ++i)
        choices << models->itemText(i);
    // The choice missing from the service's list is added at the end instead of being dropped, so
    // the box still names the filter in use.
    EXPECT_EQ(choices, (QStringList{QStringLiteral("All models"), QStringLiteral("ZW-TEST"), QStringLiteral("GONE")}));
    EXPECT_EQ(models->currentText(), "GONE");
    EXPECT_EQ(server.http.requests().back().target, "/v1/configs?model=GONE");
    EXPECT_EQ(shownWidget(QStringLiteral("cloudNotConnected")), nullptr);
}
