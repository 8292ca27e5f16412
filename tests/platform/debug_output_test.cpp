/*
 * Tests that debug text reaches a replaceable sink as UTF-8. Each test installs a capturing sink,
 * then puts back the previous sink that setDebugSink returned. Without a sink installed, text goes
 * to stderr with a newline added.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/debug_output.h"

namespace {

TEST(DebugOutput, SinkReceivesNarrowAndWideTextAsUtf8) {
    std::vector<std::string> seen;
    auto previous = platform::setDebugSink([&](const std::string& s) { seen.push_back(s); });
    platform::debugOutput(std::string("plain"));
    platform::debugOutput(std::wstring(L"caf\u00e9 \u20ac"));
    platform::setDebugSink(previous);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "plain");
    // é takes two UTF-8 bytes and € takes three, so the expected string is 9 bytes long.
    EXPECT_EQ(seen[1], "caf\xC3\xA9 \xE2\x82\xAC");
}

TEST(DebugOutput, InvalidWideCharactersBecomeReplacementCharacters) {
    std::string seen;
    auto previous = platform::setDebugSink([&](const std::string& s) { seen = s; });
    std::wstring bad;
    // 0xD800 is a lone surrogate and 0x7FFFFFFF lies beyond U+10FFFF; each must become one U+FFFD,
    // the three bytes EF BF BD.
    bad += static_cast<wchar_t>(0xD800);
    bad += static_cast<wchar_t>(0x7FFFFFFF);
    platform::debugOutput(bad);
    platform::setDebugSink(previous);
    EXPECT_EQ(seen, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(DebugOutput, DefaultSinkWritesToStderr) {
    testing::internal::CaptureStderr();
    // This relies on the earlier tests having restored the previous sink; the trailing newline
    // comes from the default sink.
    platform::debugOutput(std::string("to stderr"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr\n");
}

}  // namespace
