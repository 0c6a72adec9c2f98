// The cloud configuration page on a real event loop and a loopback service: what it shows
// for whom, the upload dialog's remark rules, the confirmations, paging and the reload after
// a delete.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/fire_and_forget.h"
#include "model/bms_model/config_xml_codec.h"
#include "support/cloud_config_rig.h"
#include "support/sync_await.h"
#include "view/pages/cloud_config_page_view.h"
#include "view/pages/cloud_config/cloud_config_upload.h"

namespace {
void settleEvents()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

bool waitFor(const std::function<bool()>& done)
{
    // Widgets the page let go of are gone before each look.
    const auto settled = [&done] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return done();
    };
    return processEventsUntil(settled, QDeadlineTimer(10000));
}

template<typename T = QWidget>
T* shown(const QString& name)
{
    for (QWidget* w : QApplication::allWidgets())
        if (w->objectName() == name && w->isVisible())
            if (auto* t = qobject_cast<T*>(w))
                return t;
    return nullptr;
}

class CloudConfigPageViewTest : public ::testing::Test, public CloudConfigRig {
protected:
    CloudConfigPageViewTest()
    {
        window.resize(1100, 900);
        auto* layout = new QVBoxLayout(&window);
        page = new CloudConfigPageView(model.get(), &window);
        layout->addWidget(page);
    }
    // The page's first refresh after its first frame.
    void open()
    {
        window.show();
        ASSERT_TRUE(waitFor([this] { return !model->busy() && (model->loaded() || page->errorText()); }));
        page->rebuildNow();
        settleEvents();
    }
    std::vector<QString> cardIds() const
    {
        std::vector<QString> ids;
        for (const CloudConfigEntry& e : model->entries())
            if (shown(QStringLiteral("cloudEntry_") + e.id))
                ids.push_back(e.id);
        return ids;
    }

    QWidget window;
    CloudConfigPageView* page = nullptr;
};
} // namespace

TEST_F(CloudConfigPageViewTest, WithoutADeviceAUserSeesTheConnectionNoticeAndNoList)
{
    putStored(ConfigXmlCodec::encode(config));
    connected = false;
    open();
    const QString message = QStringLiteral("Connect to a responding BMS and wait for its identity to be read");
    ASSERT_TRUE(shown<QLabel>(QStringLiteral("cloudNotConnected")));
    EXPECT_EQ(shown<QLabel>(QStringLiteral("cloudNotConnected"))->text(), message);
    ASSERT_TRUE(shown<QLabel>(QStringLiteral("cloudError")));
    EXPECT_EQ(shown<QLabel>(QStringLiteral("cloudError"))->text(), message);
    EXPECT_TRUE(cardIds().empty());
    EXPECT_FALSE(shown<QPushButton>(QStringLiteral("cloudUpload"))->isEnabled());
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(CloudConfigPageViewTest, TheRemarkDialogCountsCodePointsAndCancellingSendsNothing)
{
    open();
    shown<QPushButton>(QStringLiteral("cloudUpload"))->click();
    ASSERT_TRUE(waitFor([] { return shown(QStringLiteral("cloudRemark")) != nullptr; }));
    auto* remark = shown<QPlainTextEdit>(QStringLiteral("cloudRemark"));
    auto* upload = shown<QPushButton>(QStringLiteral("cloudUploadConfirm"));
    auto* counter = shown<QLabel>(QStringLiteral("cloudRemarkCounter"));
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
    for (const auto& c : cases) {
        remark->setPlainText(c.text);
        EXPECT_EQ(upload->isEnabled(), c.enabled) << c.counter;
        EXPECT_EQ(counter->text(), c.counter);
    }
    shown<QPushButton>(QStringLiteral("cloudUploadCancel"))->click();
    ASSERT_TRUE(waitFor([] { return shown(QStringLiteral("cloudRemark")) == nullptr; }));
    settleEvents();
    EXPECT_EQ(server.requestsTo("/v1/configs").size(), 1u); // the first list only
    EXPECT_TRUE(lockChanges.empty());
}

TEST_F(CloudConfigPageViewTest, LoadMoreFollowsTheCursorAndADeleteReloadsFromTheFirstPage)
{
    server.setPageSize(1);
    const QString first = putStored(ConfigXmlCodec::encode(config));
    const QString second = putStored(ConfigXmlCodec::encode(config));
    open();
    EXPECT_EQ(cardIds(), std::vector<QString>{first});
    shown<QPushButton>(QStringLiteral("cloudLoadMore"))->click();
    ASSERT_TRUE(waitFor([this] { return model->entries().size() == 2 && !model->busy(); }));
    page->rebuildNow();
    settleEvents();
    EXPECT_EQ(cardIds(), (std::vector<QString>{first, second}));
    EXPECT_EQ(shown(QStringLiteral("cloudLoadMore")), nullptr);

    // Cancelled: nothing is sent.
    const std::size_t sent = server.requestCount();
    shown<QPushButton>(QStringLiteral("cloudDelete_") + first)->click();
    ASSERT_TRUE(waitFor([] { return shown(QStringLiteral("cloudDeleteDialogCancel")) != nullptr; }));
    shown<QPushButton>(QStringLiteral("cloudDeleteDialogCancel"))->click();
    settleEvents();
    EXPECT_EQ(server.requestCount(), sent);

    shown<QPushButton>(QStringLiteral("cloudDelete_") + first)->click();
    ASSERT_TRUE(waitFor([] { return shown(QStringLiteral("cloudDeleteDialogConfirm")) != nullptr; }));
    shown<QPushButton>(QStringLiteral("cloudDeleteDialogConfirm"))->click();
    ASSERT_TRUE(waitFor([this, sent] { return server.requestCount() == sent + 2 && !model->busy(); }));
    page->rebuildNow();
    settleEvents();
    EXPECT_EQ(server.http.requests().back().target, "/v1/configs?model=ZW-TEST"); // from the first page
    EXPECT_EQ(cardIds(), std::vector<QString>{second});
}

TEST_F(CloudConfigPageViewTest, AnIncompatibleEntryCannotBeDownloadedAndNothingRunsWhileBusy)
{
    const QString fits = putStored(ConfigXmlCodec::encode(config));
    const QString other = putStored("x", Json{{"boardType", 4}});
    open();
    auto* download = shown<QPushButton>(QStringLiteral("cloudDownload_") + other);
    ASSERT_TRUE(download);
    EXPECT_FALSE(download->isEnabled());
    EXPECT_EQ(download->toolTip(), "This configuration is incompatible with the connected BMS model or board type");
    EXPECT_TRUE(shown<QPushButton>(QStringLiteral("cloudDownload_") + fits)->isEnabled());
    EXPECT_TRUE(shown<QPushButton>(QStringLiteral("cloudDelete_") + fits)->isEnabled());

    server.delayNext("/v1/configs", 400);
    auto running = model->load(std::nullopt, false, std::nullopt);
    page->rebuildNow();
    settleEvents();
    ASSERT_TRUE(shown(QStringLiteral("cloudProgress")));
    for (const char* name : {"cloudRefresh", "cloudUpload"})
        EXPECT_FALSE(shown<QPushButton>(QString::fromLatin1(name))->isEnabled()) << name;
    syncAwait(std::move(running));
}

TEST_F(CloudConfigPageViewTest, TheAdministratorsModelChoiceKeepsAModelTheListLacks)
{
    permissions.grant(allCloudFeatures() + QStringList{QStringLiteral("access.manage")}, QStringLiteral("u1"));
    putStored(ConfigXmlCodec::encode(config));
    model->setSelectedModel(QStringLiteral("GONE"));
    open();
    auto* models = shown<QComboBox>(QStringLiteral("cloudModelFilter"));
    ASSERT_TRUE(models);
    QStringList choices;
    for (int i = 0; i < models->count(); ++i)
        choices << models->itemText(i);
    EXPECT_EQ(choices, (QStringList{QStringLiteral("All models"), QStringLiteral("ZW-TEST"), QStringLiteral("GONE")}));
    EXPECT_EQ(models->currentText(), "GONE");
    EXPECT_EQ(server.http.requests().back().target, "/v1/configs?model=GONE");
    EXPECT_EQ(shown(QStringLiteral("cloudNotConnected")), nullptr);
}
