/*
 * Checks two small rules used around pack connections. PackConnectionOwner holds an optional
 * session id and a counter that goes up with each claim, while a release clears the id only if it
 * names the current session. BmsScanSerial trims its text, refuses blank input, and matches a
 * device name by permitted prefix and contained serial together.
 */
#include <gtest/gtest.h>

#include "model/bms_model/bms_scan_serial.h"
#include "model/bms_script/pack_connection_owner.h"

TEST(PackConnectionOwnerClaims, ClaimRaisesTheCounterAndReleaseOnlyClearsItsOwnSession)
{
    PackConnectionOwner owner;
    EXPECT_FALSE(owner.packSessionId().has_value());
    EXPECT_EQ(owner.generation(), 0);

    owner.claim(QStringLiteral("pack-1"));
    EXPECT_EQ(owner.packSessionId(), QStringLiteral("pack-1"));
    EXPECT_EQ(owner.generation(), 1);

    owner.release(QStringLiteral("pack-2")); // another session's id changes nothing
    EXPECT_EQ(owner.packSessionId(), QStringLiteral("pack-1"));
    EXPECT_EQ(owner.generation(), 1);

    owner.claim(std::nullopt); // the user takes the connection back
    EXPECT_FALSE(owner.packSessionId().has_value());
    // Claiming with no session counts as a claim too, so the counter goes from 1 to 2 although the
    // id becomes empty.
    EXPECT_EQ(owner.generation(), 2);

    owner.claim(QStringLiteral("pack-3"));
    owner.release(QStringLiteral("pack-3"));
    EXPECT_FALSE(owner.packSessionId().has_value());
    EXPECT_EQ(owner.generation(), 3); // release never lowers or raises it
}

TEST(BmsScanSerialParse, TrimsAndRefusesBlanks)
{
    EXPECT_FALSE(BmsScanSerial::tryParse(nullptr).has_value());
    EXPECT_FALSE(BmsScanSerial::tryParse(QStringLiteral("   ")).has_value());
    EXPECT_EQ(BmsScanSerial::tryParse(QStringLiteral("  ZWB-9 "))->value(), QStringLiteral("ZWB-9"));
}

TEST(BmsScanSerialParse, MatchesNamesWithAPermittedPrefixThatContainTheSerial)
{
    // Dereferenced unchecked because "0042" is not blank. Both names below contain it, so the
    // prefix alone decides between them.
    const auto serial = *BmsScanSerial::tryParse(QStringLiteral("0042"));
    const QString name = QStringLiteral("ZWB_0042");
    const QString other = QStringLiteral("ABC_0042");
    EXPECT_TRUE(serial.matchesName(&name, {QStringLiteral("ZWB")}));
    EXPECT_FALSE(serial.matchesName(&other, {QStringLiteral("ZWB")}));
    EXPECT_FALSE(serial.matchesName(&name, {QString()})); // empty prefixes never match
    EXPECT_FALSE(serial.matchesName(nullptr, {QStringLiteral("ZWB")}));
    // Prefixes are compared with case.
    EXPECT_FALSE(serial.matchesName(&name, {QStringLiteral("zwb")}));
}
