// The platform's central comes from the Bluetooth library beside the application library,
// made at its first use, and what the library's central reports reaches the transport
// through it.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "model/bms_model/communication/platform_ble_central.h"

TEST(PlatformBleCentral, MakesTheLibraryCentralAtFirstUseAndPassesItsReportsOn)
{
    // The three spies go on the wrapper while it has no library central yet, so their counts can
    // only come from signals the wrapper itself passes on.
    PlatformBleCentral central;
    EXPECT_EQ(central.findChild<BleCentral*>(), nullptr) << "nothing of Bluetooth before the first use";
    QSignalSpy scans(&central, &BleCentral::scanResult);
    QSignalSpy links(&central, &BleCentral::connectionChanged);
    QSignalSpy values(&central, &BleCentral::valueNotified);
    // Called only for its side effect: this is the first use, and it makes the child that
    // findChild then returns.
    central.adapterProblem();
    BleCentral* made = central.findChild<BleCentral*>();
    ASSERT_NE(made, nullptr);
    // The class is checked by its meta-object name, so this test needs no header of the library's
    // own central.
    EXPECT_STREQ(made->metaObject()->className(), "QtBleCentral");
    central.adapterProblem();
    EXPECT_EQ(central.findChildren<BleCentral*>().size(), 1) << "made once";

    const QUuid notify(QStringLiteral("{0000fff6-0000-1000-8000-00805f9b34fb}"));
    // Emitting directly on the child plays the library's part; each signal must then arrive once
    // at the wrapper with its arguments unchanged.
    Q_EMIT made->scanResult(BleAdvertisement{QStringLiteral("AA:01"), QStringLiteral("ZWB-1"), -60});
    Q_EMIT made->connectionChanged(QStringLiteral("AA:01"), true);
    Q_EMIT made->valueNotified(QStringLiteral("AA:01"), notify, Bytes{0x01, 0x02});
    ASSERT_EQ(scans.count(), 1);
    EXPECT_EQ(scans.at(0).at(0).value<BleAdvertisement>().name, QStringLiteral("ZWB-1"));
    ASSERT_EQ(links.count(), 1);
    EXPECT_TRUE(links.at(0).at(1).toBool());
    ASSERT_EQ(values.count(), 1);
    EXPECT_EQ(values.at(0).at(1).value<QUuid>(), notify);
    EXPECT_EQ(values.at(0).at(2).value<Bytes>(), (Bytes{0x01, 0x02}));
}
