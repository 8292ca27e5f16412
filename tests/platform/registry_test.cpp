/*
 * Tests of RegistryKey, which reads keys from a text file of bracketed sections and name = value
 * lines. The files are written to the test output directory, then opened directly or through the
 * file named by kRegistryFileVariable. Numbers and strings are queried from them, and malformed,
 * out-of-range or misplaced values come back absent.
 */
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "support/testdata.h"

namespace {

// Writes the text to a named file in the output directory and returns its path; the temporary
// stream closes at the end of the statement, before any test reads the file.
std::string writeFile(const std::string& name, const std::string& text) {
    std::string p = testdata::outputDir() + "/" + name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
}

const char* kKey = "Software\\Vendor\\SDK";

TEST(Registry, MissingFileOrKeyOpensNothing) {
    EXPECT_FALSE(platform::RegistryKey::openFromFile("/nonexistent/registry.txt", kKey));
    std::string p = writeFile("reg_other.txt", "[Software\\Other]\nangle=5\n");
    // A file without the wanted section opens no key.
    EXPECT_FALSE(platform::RegistryKey::openFromFile(p, kKey));
}

TEST(Registry, EnvironmentVariableNamesTheFile) {
    // Here the section carries an HKEY_LOCAL_MACHINE prefix and still matches.
    std::string p = writeFile("reg_env.txt", "[HKEY_LOCAL_MACHINE\\Software\\Vendor\\SDK]\nangle=90\n");
    ::unsetenv(platform::kRegistryFileVariable);
    EXPECT_FALSE(platform::RegistryKey::openLocalMachine(kKey));
    ::setenv(platform::kRegistryFileVariable, p.c_str(), 1);
    auto key = platform::RegistryKey::openLocalMachine(kKey);
    ::unsetenv(platform::kRegistryFileVariable);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->queryDword("angle"), 90u);
}

TEST(Registry, KeyWithoutValuesOpensAndEveryValueIsAbsent) {
    // Section names match whatever their case and with / in place of backslashes, and a line
    // starting with ; does not stop the parse.
    std::string p = writeFile("reg_empty.txt", "; nothing set\n[software/vendor/sdk]\n");
    auto key = platform::RegistryKey::openFromFile(p, kKey);
    ASSERT_TRUE(key);
    EXPECT_FALSE(key->queryDword("angle"));
    EXPECT_FALSE(key->queryString("angle"));
}

TEST(Registry, ValueForms) {
    std::string long300(300, '7');
    std::string p = writeFile("reg_values.txt",
                              "[Software\\Vendor\\SDK]\n"
                              "Angle = 90 ; trailing comment\n"
                              "hex = 0x1E\n"
                              "dw = dword:0001001e\n"
                              "negative = -1\n"
                              "mostNegative = -2147483648\n"
                              "tooBig = 4294967296\n"
                              "tooNegative = -2147483649\n"
                              "word = abc\n"
                              "quoted = \"a;b\"\n"
                              "dwTooLong = dword:123456789\n"
                              "long = " + long300 + "\n"
                              "no equals sign here\n"
                              "= 5\n"
                              "[Software\\Vendor\\SDK\\Sub]\n"
                              "sub = 1\n");
    auto key = platform::RegistryKey::openFromFile(p, kKey);
    ASSERT_TRUE(key);
    // Names match without regard to case, and decimal, 0x hex and dword: hex values parse.
    // Negatives down to -2147483648 wrap to their 32-bit two's-complement value. Values past 32
    // bits, words, quoted text, nine hex digits, the 300-character value, names from the Sub
    // section and missing names all give nothing.
    struct Case {
        const char* name;
        std::optional<std::uint32_t> dword;
    } cases[] = {
        {"angle", 90u},          {"ANGLE", 90u},
        {"hex", 30u},            {"dw", 0x1001Eu},
        {"negative", 0xFFFFFFFFu}, {"mostNegative", 0x80000000u},
        {"tooBig", std::nullopt}, {"tooNegative", std::nullopt},
        {"word", std::nullopt},  {"quoted", std::nullopt},
        {"dwTooLong", std::nullopt}, {"long", std::nullopt},
        {"sub", std::nullopt},   {"missing", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(key->queryDword(c.name), c.dword) << c.name;
    // Quotes let ; stand inside a string value and are removed, while the 300-character value is
    // refused even as a string.
    EXPECT_EQ(key->queryString("quoted"), std::string("a;b"));
    EXPECT_EQ(key->queryString("word"), std::string("abc"));
    EXPECT_FALSE(key->queryString("long"));
}

TEST(Registry, BinaryGarbageIsNotACrash) {
    std::string garbage;
    // The bytes step through all 256 values, newlines and brackets included, and appear both
    // before and after the real section.
    for (int i = 0; i < 5000; ++i) garbage += static_cast<char>((i * 131) & 0xFF);
    std::string p = writeFile("reg_garbage.txt", garbage + "\n[Software\\Vendor\\SDK]\nangle=3\n" + garbage);
    auto key = platform::RegistryKey::openFromFile(p, kKey);
    ASSERT_TRUE(key);
    // angle still reads 3 even though garbage follows it directly.
    EXPECT_EQ(key->queryDword("angle"), 3u);
}

}  // namespace
