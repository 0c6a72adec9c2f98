#include <gtest/gtest.h>

#include <string>

#include "core/json.h"

namespace {

// The reader of outside JSON reads every text as the library's own reader does.
TEST(JsonReader, ReadsEveryTextAsTheLibraryDoes)
{
    const char* const texts[] = {
        R"({"b": 1, "a": [true, null, -0.0, 25.0, 1e-7, 18446744073709551615, -9223372036854775808]})",
        R"({"a": 1, "b": 2, "a": 3})", // a repeated key keeps its first place and takes the last value
        R"({"outer": {"x": {"x": {"x": []}}, "x": "y"}})",
        R"("text with \u00e9 and \ud83d\ude00")",
        R"([[], {}, [{}], ""])",
        "  42  ",
        "{\"a\": 1} trailing",
        "{\"a\": 1,}",
        "[1, 2",
        "1e999",
        "\xEF\xBB\xBF{\"bom\": true}",
        "\"\xC3\x28\"", // not UTF-8
        "",
        "nul",
    };
    for (const char* text : texts) {
        const Json expected = Json::parse(text, nullptr, false);
        const Json read = parseJsonOrDiscard(std::string_view(text));
        EXPECT_EQ(read.is_discarded(), expected.is_discarded()) << text;
        if (!expected.is_discarded()) {
            EXPECT_EQ(read, expected) << text;
            EXPECT_EQ(read.dump(), expected.dump()) << text; // the same order of keys
        }
        // A text the reader is given as a QString (which cannot hold text that is not UTF-8).
        if (QString::fromUtf8(text).toUtf8() == QByteArray(text))
            EXPECT_EQ(parseJsonOrDiscard(QString::fromUtf8(text)).dump(), read.dump()) << text;
    }
}

// An object of 200,000 keys (2 MiB, the largest answer the cloud configuration service may
// give) reads whole and in order; the library's own reader took minutes over it.
TEST(JsonReader, ReadsAnObjectOfManyKeysInOrder)
{
    constexpr int kKeys = 200000;
    std::string text = "{";
    for (int i = 0; i < kKeys; ++i)
        text += (i ? ",\"" : "\"") + std::to_string(kKeys - i) + "\":" + std::to_string(i);
    text += "}";
    const Json read = parseJsonOrDiscard(std::string_view(text));
    ASSERT_TRUE(read.is_object());
    ASSERT_EQ(read.size(), std::size_t(kKeys));
    EXPECT_EQ(read.begin().key(), std::to_string(kKeys));
    EXPECT_EQ(read.at("1"), kKeys - 1);
    EXPECT_EQ((--read.end()).key(), "1");
}

} // namespace
