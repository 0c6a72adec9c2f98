/*
 * Checks the host's logic inside the test process, with no window, socket or second program:
 * command-line decoding, UTF-8 validation, the title bar choice and the single-instance message
 * format. The tests pass literal inputs to free functions and compare the results, so they share
 * no state and can run in any order. Bad input is expected back as a value: an empty text, false
 * or an empty optional.
 */
#include <gtest/gtest.h>

#include "command_line.h"
#include "deep_link/single_instance_protocol.h"
#include "title_bar_theme.h"

TEST(CommandLine, ArgumentsBecomeUtf8TextsAndInvalidOnesBecomeEmpty)
{
    std::string program = "quorvane";
    std::string link = "quorvane://connect?serial=SN1";
    std::string loneSurrogate = "\xED\xA0\x80"; // U+D800 encoded: not valid text
    std::string chinese = "电池";
    {
        char* argv[] = {program.data(), nullptr};
        EXPECT_TRUE(host::commandLineToUtf8(1, argv).empty());
    }
    char* argv[] = {program.data(), link.data(), loneSurrogate.data(), chinese.data(), nullptr};
    // Four entries give three texts: the program name is dropped, and the invalid argument becomes
    // "" instead of vanishing, so the one after it keeps its position.
    EXPECT_EQ(host::commandLineToUtf8(4, argv), (std::vector<std::string>{link, "", chinese}));
}

TEST(CommandLine, Utf8Validation)
{
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain", true},
        {"\xC3\xA9", true},            // é
        {"\xF0\x9F\x94\x8B", true},    // battery emoji
        {"\xC3", false},               // cut off
        {"\xC0\xAF", false},           // overlong "/"
        {"\xED\xBF\xBF", false},       // surrogate
        {"\xF4\x90\x80\x80", false},   // beyond U+10FFFF
        {"\xFF", false},
        {"ab\x80", false},             // stray continuation byte
    };
    for (const auto& c : cases)
        EXPECT_EQ(host::isValidUtf8(c.text), c.valid) << c.text;
}

TEST(TitleBarTheme, DarkOnlyForZeroAndNothingWhenUnreadable)
{
    EXPECT_EQ(host::darkTitleBarFor(0u), std::optional<bool>(true));
    EXPECT_EQ(host::darkTitleBarFor(1u), std::optional<bool>(false));
    EXPECT_EQ(host::darkTitleBarFor(std::nullopt), std::nullopt);
}

TEST(SingleInstanceProtocol, RoundTripAndRejections)
{
    const std::vector<std::string> args{"quorvane://connect?serial=A+B", "", "x"};
    const std::string message = single_instance::encodeMessage(args);
    EXPECT_EQ(single_instance::decodeMessage(message), args);
    // An empty list must come back as an optional holding an empty vector, which differs from the
    // empty optional of a rejected message.
    EXPECT_EQ(single_instance::decodeMessage(single_instance::encodeMessage({})), std::vector<std::string>{});

    EXPECT_FALSE(single_instance::decodeMessage("GARBAGE!"));
    // The length must match exactly: one byte short is refused here, one byte extra below.
    EXPECT_FALSE(single_instance::decodeMessage(message.substr(0, message.size() - 1)));
    EXPECT_FALSE(single_instance::decodeMessage(message + "x"));
    std::string oversized = single_instance::encodeMessage({std::string(single_instance::kMaxPayload + 1, 'a')});
    // The first 8 bytes alone must be enough to refuse the size, before any payload is read.
    EXPECT_FALSE(single_instance::expectedMessageSize(oversized.substr(0, 8)));
    EXPECT_FALSE(single_instance::decodeMessage(oversized));
}
