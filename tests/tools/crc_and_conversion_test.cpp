/*
 * Checks the CRC with worked values and its padding, then the evaluation of conversion formulas on
 * raw integers.
 */
#include <gtest/gtest.h>

#include "tools/crc.h"
#include "tools/data_conversion.h"

TEST(Crc32, WorkedValues)
{
    // With no input the start value comes back unchanged, so no final inversion takes place.
    EXPECT_EQ(CRC::crc32({}), 0xFFFFFFFFu);
    EXPECT_EQ(CRC::crc32({0x01, 0x02, 0x03, 0x04}), 0x1DABE74Fu);
    const Bytes digits{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(CRC::crc32(digits), 0xD9020D98u);
}

TEST(Crc32, PaddingRules)
{
    // Input is filled with 0xFF up to a multiple of four bytes. Three bytes gain one, four bytes
    // gain none.
    EXPECT_NE(CRC::crc32({1, 2, 3, 4}), CRC::crc32({1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(CRC::crc32({1, 2, 3}), CRC::crc32({1, 2, 3, 0xFF}));
    Bytes data{9, 8, 7};
    CRC::crc32(data);
    EXPECT_EQ(data, (Bytes{9, 8, 7})) << "the caller's data is not changed";
}

TEST(DataConversion, Expressions)
{
    struct Case {
        const char* expression;
        std::int64_t raw;
        std::int64_t expected;
    };
    // In the long case, -2147483647 + 29101 = -2147454546, and a twelfth of that is -178954545.5,
    // which rounds to -178954546. An unusable formula gives 0.
    const Case cases[] = {
        {"num", 1234, 1234},
        {"num", -7, -7},
        {"num/2", 5, 3},        // 2.5 rounds away from zero
        {"-num/2", 5, -3},      // -2.5 likewise
        {"num*0.1-40", 650, 25},
        {"(num+29101)/12", -2147483647, -178954546}, // an exact half after offset and division
        {"(num-2731)/10", 2736, 1},
        {"(num+1)^2", 3, 16},
        {"sqrt(num)", 16, 4},
        {"", 5, 0},             // empty
        {"num*", 5, 0},         // malformed
        {"foo(num)", 5, 0},     // unknown function
        {"num + x", 5, 0},      // unknown variable
    };
    for (const auto& c : cases)
        EXPECT_EQ(DataConversion::mathExpressions(QString::fromUtf8(c.expression), c.raw), c.expected) << c.expression;
}

TEST(DataConversion, NonFiniteAndOutOfRangeResultsAreErrors)
{
    // The three results are infinity, not a number, and a value beyond 64 bits. They throw, unlike
    // a malformed formula, which gives 0.
    EXPECT_THROW(DataConversion::mathExpressions(QStringLiteral("num/0"), 1), ConversionError);
    EXPECT_THROW(DataConversion::mathExpressions(QStringLiteral("0/0"), 1), ConversionError);
    EXPECT_THROW(DataConversion::mathExpressions(QStringLiteral("num*1e30"), 1), ConversionError);
}
