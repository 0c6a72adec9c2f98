/*
 * Drives the privacy card and its consent dialogs with clicks and keys on a virtual clock, over a
 * key-value store in memory. The fixture installs the store, load() puts a stored choice in it and
 * builds the card, and the click helper moves time on so that the dialogs and prefs can react.
 * Tests then compare the card's texts and switches with what prefs and the store hold.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QTest>

#include "core/key_value_store.h"
#include "fakes/fake_consent_switches.h"
#include "fakes/memory_key_value_store.h"
#include "privacy/privacy_preferences.h"
#include "support/capture_into.h"
#include "support/virtual_clock.h"
#include "view/privacy_consent_dialogs.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_snack_bar.h"
#include "view/widgets/privacy_controls.h"

namespace {
const QString kCloudKey = QString::fromLatin1(PrivacyPreferences::kCloudUploadConsentKey);

class PrivacyControlsTest : public ::testing::Test {
protected:
    PrivacyControlsTest()
    {
        // Done before a test loads prefs, so that their reads and writes go to this store.
        KeyValueStore::setInstance(&store);
        host.resize(900, 800);
    }
    ~PrivacyControlsTest() override
    {
        delete card;
        // The store is a member and about to be destroyed, so the shared pointer to it is cleared
        // first.
        KeyValueStore::setInstance(nullptr);
    }

    // Without a value the key stays absent, which stands for a user who has not decided yet; that
    // differs from a stored false.
    void load(std::optional<bool> upload)
    {
        if (upload)
            store.values[kCloudKey] = QStringLiteral(R"({"version":1,"enabled":%1})").arg(*upload ? "true" : "false");
        vc.clock.run(prefs.initialize());
        card = new PrivacyControls(prefs, &host);
        host.show();
        settle();
    }
    // Moves virtual time, so delays pass without real waiting.
    void settle(Millis d = Millis(20)) { vc.clock.advance(d); }
    QWidget* shown(const QString& name)
    {
        // Several widgets may carry the name; a hidden one is passed over, so null means that none
        // is on screen.
        for (QWidget* w : host.findChildren<QWidget*>(name))
            if (w->isVisible())
                return w;
        return nullptr;
    }
    void click(const QString& name)
    {
        auto* button = qobject_cast<QAbstractButton*>(shown(name));
        // A missing button ends only this helper; the test goes on and its next checks fail too.
        ASSERT_TRUE(button) << name.toStdString();
        // A switch reacts on its indicator and label, at its left.
        const QPoint at = qobject_cast<QCheckBox*>(button) ? QPoint(8, button->height() / 2) : button->rect().center();
        QTest::mouseClick(button, Qt::LeftButton, {}, at);
        settle();
    }
    QString snackText()
    {
        auto* bar = AppSnackBarHost::of(&host).current();
        return bar ? bar->message() : QString();
    }

    ScopedVirtualClock vc;
    MemoryKeyValueStore store;
    PrivacyPreferences prefs;
    QWidget host;
    PrivacyControls* card = nullptr;
};
} // namespace

TEST_F(PrivacyControlsTest, UploadDialogNeedsAnAnswerAndStoresARefusal)
{
    load(std::nullopt);
    std::optional<bool> answer;
    // The dialog stays open while this task is held. The answer remains empty until the user has
    // chosen and the task is run to its end.
    auto asking = captureInto(showCloudConsentDialog(&host, &prefs), &answer);
    settle();
    ASSERT_TRUE(shown(QStringLiteral("cloudConsentDialog")));
    QTest::keyClick(shown(QStringLiteral("cloudConsentDialog")), Qt::Key_Escape);
    settle();
    EXPECT_TRUE(shown(QStringLiteral("cloudConsentDialog"))) << "Escape does not close it";

    click(QStringLiteral("cloudConsentDisagree"));
    vc.clock.run(std::move(asking));
    EXPECT_EQ(answer, false);
    EXPECT_TRUE(prefs.hasCloudUploadDecision());
    EXPECT_TRUE(store.values[kCloudKey].contains(QStringLiteral("\"enabled\":false")));
}

TEST_F(PrivacyControlsTest, AnAgreementThatCannotBeStoredReturnsFalseWithTheFailureNote)
{
    load(std::nullopt);
    store.failWrites = true;
    std::optional<bool> answer;
    auto asking = captureInto(showCloudConsentDialog(&host, &prefs), &answer);
    click(QStringLiteral("cloudConsentAgree"));
    vc.clock.run(std::move(asking));
    // The result tells whether consent is in force, not which button was pressed: agreeing without
    // a successful write counts as no.
    EXPECT_EQ(answer, false);
    EXPECT_FALSE(prefs.cloudUploadEnabled());
    EXPECT_EQ(snackText(), privacySettingsFailureText());
}

TEST_F(PrivacyControlsTest, WithdrawalAsksFirstAndCancellingChangesNothing)
{
    load(true);
    EXPECT_EQ(card->statusLabel()->text(), "BMS data upload: Consent granted");
    EXPECT_EQ(card->uploadButton()->text(), "Withdraw Consent and Disconnect BMS");

    // Both ways out are tried in turn. Unlike the upload dialog, this one does close on Escape,
    // and that counts as cancelling.
    for (const char* answer : {"withdrawalCancel", "escape"}) {
        SCOPED_TRACE(answer);
        click(QStringLiteral("privacyUploadButton"));
        ASSERT_TRUE(shown(QStringLiteral("withdrawalDialog")));
        if (QString::fromLatin1(answer) == QLatin1String("withdrawalCancel"))
            click(QStringLiteral("withdrawalCancel"));
        else
            QTest::keyClick(shown(QStringLiteral("withdrawalDialog")), Qt::Key_Escape);
        settle();
        EXPECT_FALSE(shown(QStringLiteral("withdrawalDialog")));
        EXPECT_TRUE(prefs.cloudUploadEnabled());
    }

    click(QStringLiteral("privacyUploadButton"));
    click(QStringLiteral("withdrawalConfirm"));
    // Allows more time than the 20 ms within a click, as the withdrawal has further work to finish
    // after the dialog closes.
    settle(Millis(100));
    EXPECT_FALSE(prefs.cloudUploadEnabled());
    EXPECT_EQ(card->statusLabel()->text(), "BMS data upload: No consent; connection unavailable");
    EXPECT_EQ(card->uploadButton()->text(), "Review and Consent to BMS Upload");

    // Without consent the same button opens the upload dialog.
    click(QStringLiteral("privacyUploadButton"));
    EXPECT_TRUE(shown(QStringLiteral("cloudConsentDialog")));
    click(QStringLiteral("cloudConsentAgree"));
    EXPECT_TRUE(prefs.cloudUploadEnabled());
}

TEST_F(PrivacyControlsTest, DiagnosticsSwitchTurnsOnOnlyByAgreementAndOffWithoutAsking)
{
    load(true);
    QCheckBox* sw = card->diagnosticsSwitch();
    click(QStringLiteral("privacyDiagnosticsSwitch"));
    ASSERT_TRUE(shown(QStringLiteral("diagnosticsConsentDialog")));
    EXPECT_FALSE(sw->isChecked()) << "on only once the agreement is stored";
    click(QStringLiteral("diagnosticsConsentDisagree"));
    EXPECT_FALSE(sw->isChecked());
    // A refusal is kept as a decision, just like an agreement, though the switch stays off.
    EXPECT_TRUE(prefs.hasDiagnosticsDecision());

    click(QStringLiteral("privacyDiagnosticsSwitch"));
    click(QStringLiteral("diagnosticsConsentAgree"));
    EXPECT_TRUE(sw->isChecked());

    // This click turns the switch off, and for that no dialog may appear.
    click(QStringLiteral("privacyDiagnosticsSwitch"));
    EXPECT_FALSE(shown(QStringLiteral("diagnosticsConsentDialog")));
    EXPECT_FALSE(sw->isChecked());
    EXPECT_FALSE(prefs.diagnosticsEnabled());
}

TEST_F(PrivacyControlsTest, EverythingIsDisabledUntilLoadedAndWhileBusy)
{
    // Built without load(), so the card is seen before prefs have read the store.
    card = new PrivacyControls(prefs, &host);
    host.show();
    EXPECT_EQ(card->statusLabel()->text(), "BMS data upload: No consent; connection unavailable");
    EXPECT_EQ(card->uploadButton()->text(), "Review and Consent to BMS Upload");
    EXPECT_FALSE(card->uploadButton()->isEnabled());
    EXPECT_FALSE(card->diagnosticsSwitch()->isEnabled());

    vc.clock.run(prefs.initialize());
    EXPECT_TRUE(card->uploadButton()->isEnabled());
    EventLog log;
    FakeDiagnosticsSwitch diagnostics(log);
    // The delay keeps the change unfinished after the call returns, so the busy state can be
    // checked before the clock is run.
    diagnostics.delay = Millis(100);
    prefs.setDiagnosticsSwitch(&diagnostics);
    auto storing = prefs.setDiagnosticsEnabled(true);
    EXPECT_FALSE(card->uploadButton()->isEnabled()) << "busy while a choice is stored";
    vc.clock.run(std::move(storing));
    EXPECT_TRUE(card->uploadButton()->isEnabled());
    // The fake is local and is destroyed before prefs, so prefs must let go of it here.
    prefs.setDiagnosticsSwitch(nullptr);
}
