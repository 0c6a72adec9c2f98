/*
 * Drives a single PackConnectionOwner through claims and releases in a fixed order, so each
 * expectation builds on the session id and counter left by the step before.
 */
#include <gtest/gtest.h>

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
    EXPECT_EQ(owner.generation(), 2);

    // Claiming nullopt counted as a claim too, so this one takes the counter from 2 to 3.
    owner.claim(QStringLiteral("pack-3"));
    owner.release(QStringLiteral("pack-3"));
    EXPECT_FALSE(owner.packSessionId().has_value());
    EXPECT_EQ(owner.generation(), 3); // release never lowers or raises it
}
