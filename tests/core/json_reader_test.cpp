#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "core/json_tree_builder.h"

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

std::string nestedText(const std::string& open, const std::string& close, std::size_t depth, const std::string& inner)
{
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
        text += open;
    text += inner;
    for (std::size_t i = 0; i < depth; ++i)
        text += close;
    return text;
}

// Values nest at most kMaxDepth deep: deeper text is refused whole (copying or printing a
// value 100,000 deep ran out of stack), and the tree builder keeps the root object's other
// members without the ones that nest too deep.
TEST(JsonReader, RefusesTextNestedPastItsDepth)
{
    constexpr std::size_t kMax = JsonTreeBuilder::kMaxDepth;
    struct Case {
        const char* name;
        std::string text;
        JsonTreeBuilder::Outcome outcome;
        std::vector<std::string> dropped = {};
        std::vector<std::string> kept = {};
    };
    using Outcome = JsonTreeBuilder::Outcome;
    const Case cases[] = {
        {"arrays at the limit", nestedText("[", "]", kMax, ""), Outcome::parsed},
        {"arrays one past it", nestedText("[", "]", kMax + 1, ""), Outcome::tooDeep},
        {"objects at the limit", nestedText("{\"a\":", "}", kMax - 1, "{}"), Outcome::parsed},
        {"objects one past it", nestedText("{\"a\":", "}", kMax, "{}"), Outcome::tooDeep, {"a"}},
        {"arrays 100,000 deep", nestedText("[", "]", 100000, "1"), Outcome::tooDeep},
        {"never closed", nestedText("[", "", 400000, ""), Outcome::malformed},
        {"a member too deep", "{\"a\": 1, \"deep\": " + nestedText("[", "]", 100000, "2") + ", \"b\": [3]}",
         Outcome::tooDeep, {"deep"}, {"a", "b"}},
        {"two members too deep, one twice",
         "{\"x\": " + nestedText("{\"k\":", "}", kMax, "0") + ", \"y\": " + nestedText("[", "]", kMax, "0")
             + ", \"x\": " + nestedText("[", "]", kMax + 5, "0") + ", \"z\": true}",
         Outcome::tooDeep, {"x", "y"}, {"z"}},
        {"a member too deep, then a fault", "{\"deep\": " + nestedText("[", "]", kMax + 1, "") + ", }", Outcome::malformed},
        {"brackets inside a text", "[\"" + std::string(5000, '[') + "\"]", Outcome::parsed},
    };
    for (const Case& c : cases) {
        JsonTreeBuilder builder;
        EXPECT_EQ(builder.parse(c.text), c.outcome) << c.name;
        const Json read = parseJsonOrDiscard(std::string_view(c.text));
        EXPECT_EQ(read.is_discarded(), c.outcome != Outcome::parsed) << c.name;
        if (c.outcome == Outcome::parsed)
            EXPECT_EQ(read, Json::parse(c.text)) << c.name;
        if (c.outcome != Outcome::tooDeep)
            continue;
        EXPECT_EQ(builder.tooDeepMembers(), c.dropped) << c.name;
        for (const std::string& key : c.dropped)
            EXPECT_FALSE(builder.tree().contains(key)) << c.name << ": " << key;
        for (const std::string& key : c.kept)
            EXPECT_TRUE(builder.tree().contains(key)) << c.name << ": " << key;
        (void)builder.tree().dump(); // what is left stays within the depth
    }
}

} // namespace

namespace {
// A builder given a bound of values stops reading past it, whatever the values and however
// deep (those too deep count as well), and reads everything up to it as without one.
TEST(JsonReader, StopsAtItsBoundOfValues)
{
    using Outcome = JsonTreeBuilder::Outcome;
    const struct {
        const char* name;
        std::string text;
        Outcome outcome;
    } cases[] = {
        {"at the bound", "[{},{},[]]", Outcome::parsed},
        {"one past it", "[{},{},[],1]", Outcome::tooManyValues},
        {"keys are no values", "{\"a\":1,\"b\":{\"c\":null}}", Outcome::parsed},
        {"past it in a member", "{\"a\":[1,2,3,4]}", Outcome::tooManyValues},
        {"past it below the depth", nestedText("[", "]", JsonTreeBuilder::kMaxDepth + 3, ""), Outcome::tooManyValues},
        {"past it, malformed later", "[1,2,3,4,5,", Outcome::tooManyValues},
        {"malformed before it", "[1,", Outcome::malformed},
    };
    for (const auto& c : cases) {
        JsonTreeBuilder builder(4);
        EXPECT_EQ(builder.parse(c.text), c.outcome) << c.name;
        if (c.outcome == Outcome::parsed)
            EXPECT_EQ(builder.tree(), Json::parse(c.text)) << c.name;
    }
}
} // namespace
