// The engine context: search parameters from the settings store, message
// texts from the catalogue, and the bitmap file reader on committed files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fingerengine/extraction/SdkContext.h"
#include "platform/error_text.h"
#include "platform/registry.h"
#include "support/testdata.h"

namespace dy6t {
namespace {

const std::string kSource(SDK_SOURCE_DIR);
std::string fixture(const std::string& name) { return kSource + "/tests/fingerengine/extraction/fixtures/" + name; }
std::string catalogue() { return kSource + "/fingerengine/PellorErr.msg"; }

// Sets an environment variable for one scope (unset when `value` is null).
struct ScopedEnv {
    std::string name;
    // The third argument of `setenv` makes it overwrite any existing value. The destructor removes
    // the variable rather than restoring an earlier one.
    ScopedEnv(const char* n, const char* value) : name(n) {
        if (value) setenv(n, value, 1);
        else unsetenv(n);
    }
    ~ScopedEnv() { unsetenv(name.c_str()); }
};

struct ContextDeleter {
    // `Destroy` receives the address of the deleter's own copy of the pointer, so anything it
    // writes through that address changes only the copy.
    void operator()(SdkContext* c) const { SdkContext::Destroy(&c); }
};
using ContextPtr = std::unique_ptr<SdkContext, ContextDeleter>;

ContextPtr newContext() {
    // Starting at -1 lets the check catch a `Create` that never writes the code. `EXPECT` rather
    // than `ASSERT` lets a null context reach callers, which check it themselves.
    int code = -1;
    ContextPtr c(SdkContext::Create(&code));
    EXPECT_EQ(code, 0);
    return c;
}

// A context made with a settings file of the given text.
ContextPtr contextWithSettings(const std::string& text) {
    // The context is made while the variable still points at the file, because the returned
    // context is built before `env` is destroyed. A context made after this function returns no
    // longer sees the file.
    const std::string file = testdata::outputDir() + "/sdk_context_settings.reg";
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the context reads it.
    std::ofstream(file) << text;
    ScopedEnv env(platform::kRegistryFileVariable, file.c_str());
    return newContext();
}

TEST(SdkContext, SearchParametersFromTheSettingsStore) {
    struct Case {
        const char* text;
        int angle, displacement, pixels, speed;
    };
    // An absent key gives displacement 25, but a key with no values gives 10. Angle 10 rises to
    // 30, 200 falls to 180, and 65566 (65536 + 30) gives 30. Speed 7 gives 2 and -1 gives 0. The
    // pixel values equal displacement × 19.685 with the fraction dropped: 10 → 196.85 → 196, and
    // 25 → 492.
    const Case cases[] = {
        {"[Software\\Other]\nangle = 90\n", 180, 25, 492, 0},  // key absent
        {"[Software\\Pellor\\SDK]\n", 180, 10, 196, 0},        // key without values
        {"[Software\\Pellor\\SDK]\nangle = 10\ndisplacement = 1\nsearchSpeed = 7\n", 30, 2, 39, 2},
        {"[Software\\Pellor\\SDK]\nangle = 200\ndisplacement = 40\nsearchSpeed = -1\n", 180, 25, 492, 0},
        {"[Software\\Pellor\\SDK]\nangle = 65566\ndisplacement = 12\nsearchSpeed = 1\n", 30, 12, 236, 1},
    };
    for (const Case& c : cases) {
        ContextPtr ctx = contextWithSettings(c.text);
        ASSERT_TRUE(ctx);
        const SearchParameters* p = SdkContext::GetSearchParams(ctx.get());
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->angle, c.angle) << c.text;
        EXPECT_EQ(p->displacement, c.displacement) << c.text;
        EXPECT_EQ(ctx->displacementPixels(), c.pixels) << c.text;
        EXPECT_EQ(p->speed, c.speed) << c.text;
    }
    ContextPtr bare = contextWithSettings("[Software\\Pellor\\SDK]\n");
    EXPECT_EQ(bare->sensorNumber(), 0);
    EXPECT_EQ(bare->timeOut(), -1);
}

TEST(SdkContext, SetSearchParamsComparesUnsignedAndRefusesForeignContexts) {
    ContextPtr ctx = newContext();
    // The test name says negative values are compared as unsigned. They then act as too-large
    // values, so the result matches the clamped angle 200 / displacement 40 case.
    const SearchParameters negative{-5, -3, 1};
    ASSERT_EQ(SdkContext::SetSearchParams(ctx.get(), &negative), 0);
    const SearchParameters* p = SdkContext::GetSearchParams(ctx.get());
    EXPECT_EQ(p->angle, 180);
    EXPECT_EQ(p->displacement, 25);
    EXPECT_EQ(SdkContext::SetSearchParams(ctx.get(), nullptr), kContextNullPointer);
    EXPECT_EQ(SdkContext::SetSearchParams(nullptr, &negative), kContextInvalid);
    // The context check must reject 512 zero bytes that were never made by `Create`. Setters then
    // return `kContextInvalid`, and `GetSearchParams` returns null.
    std::vector<std::uint64_t> foreign(64, 0);
    auto* fake = reinterpret_cast<SdkContext*>(foreign.data());
    EXPECT_EQ(SdkContext::SetSearchParams(fake, &negative), kContextInvalid);
    EXPECT_EQ(SdkContext::GetSearchParams(fake), nullptr);
    std::uint8_t score = 0;
    EXPECT_EQ(SdkContext::MatchProbe(fake, reinterpret_cast<const std::uint8_t*>(foreign.data()), &score),
              kContextInvalid);
}

TEST(SdkContext, MessagesWithAndWithoutTheCatalogue) {
    {
        // Without a catalogue, `SetMessage` still reports success (1), but the text stays
        // `kNoMessageText`.
        ScopedEnv env(platform::kErrorTextFileVariable, (testdata::outputDir() + "/no-such-catalogue").c_str());
        ContextPtr ctx = newContext();
        EXPECT_EQ(ctx->message(), kNoMessageText);
        EXPECT_EQ(ctx->SetMessage(22000), 1);
        EXPECT_EQ(ctx->message(), kNoMessageText);
    }
    ScopedEnv env(platform::kErrorTextFileVariable, catalogue().c_str());
    ContextPtr ctx = newContext();
    EXPECT_EQ(ctx->message(), "The operation succeeded.");
    EXPECT_EQ(ctx->SetMessage(22000), 1);
    EXPECT_EQ(ctx->message(), "The file cannot be opened.");
    // Codes 3 and 1000 leave the message; unknown codes find no text.
    EXPECT_EQ(ctx->SetMessage(3), 1);
    EXPECT_EQ(ctx->message(), "The file cannot be opened.");
    // An unknown code returns 0 and empties the message, unlike code 3, which keeps it.
    EXPECT_EQ(ctx->SetMessage(12345), 0);
    EXPECT_EQ(ctx->message(), "");
    // The catalogue has a text for every code the context maps.
    for (int code : {0, 1, 2, 6, 8, 10, 12, 200, 1002, 1003, 1006, 1007, 1008, 1010, 1012, 1014, 2000, 2002, 2020,
                     2022, 2024, 10002, 12000, 12004, 22000, 22001, 22002}) {
        EXPECT_EQ(ctx->SetMessage(code), 1) << code;
        EXPECT_FALSE(ctx->message().empty()) << code;
        EXPECT_LE(ctx->message().size(), kMessageLength);
    }
}

TEST(SdkContext, CodeMaps) {
    // Unmapped codes give -1 from both maps and from `messageIdOf`.
    EXPECT_EQ(mapExtractionCode(-216), 2024);
    EXPECT_EQ(mapExtractionCode(-214), 2022);
    EXPECT_EQ(mapExtractionCode(0xFFFF), -1);
    EXPECT_EQ(mapMatcherCode(-418), 12004);
    EXPECT_EQ(mapMatcherCode(-410), 12000);
    EXPECT_EQ(mapMatcherCode(-416), -1);
    EXPECT_EQ(messageIdOf(12004), 122);
    EXPECT_EQ(messageIdOf(-1), -1);
}

std::vector<std::uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The count includes "." and ".." and the descriptor that `opendir` itself holds. Tests only
// compare two counts, so these constants cancel. If the directory cannot be opened, both counts
// are 0.
int openFiles() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

std::string writeFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = testdata::outputDir() + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

TEST(SdkContext, ReadsEightBitBitmapFiles) {
    ContextPtr ctx = newContext();
    for (const char* name : {"grey8_bottomup.bmp", "grey8_topdown.bmp"}) {
        const std::vector<std::uint8_t> file = fileBytes(fixture(name));
        // Both fixtures are 1178 bytes. The reader returns everything after the 14-byte file head,
        // so it needs 1164 bytes.
        ASSERT_EQ(file.size(), 1178u) << name;
        std::vector<std::uint8_t> out(2000, 0xEE);
        unsigned size = 1163;
        // One byte short gives `kContextBufferTooSmall` and leaves `size` at 1163 rather than
        // setting it to the size needed.
        EXPECT_EQ(SdkContext::ReadBitmap(ctx.get(), fixture(name).c_str(), &size, out.data()), kContextBufferTooSmall);
        EXPECT_EQ(size, 1163u);
        size = 1164;
        ASSERT_EQ(SdkContext::ReadBitmap(ctx.get(), fixture(name).c_str(), &size, out.data()), 0) << name;
        EXPECT_EQ(size, 1164u);
        // The file's own bytes after its 14-byte head; a resolution of 0 reads as 500 dpi.
        std::vector<std::uint8_t> expected(file.begin() + 14, file.end());
        // Output offsets 24 and 28 are the info header's horizontal and vertical resolution
        // fields. The bytes 0xE5 0x4C, read little-endian, are 19685 pixels per metre.
        for (int at : {24, 28}) {
            expected[at] = 0xE5;  // 19685
            expected[at + 1] = 0x4C;
        }
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin())) << name;
        // The sentinel just past 1164 bytes shows the reader wrote nothing beyond the image.
        EXPECT_EQ(out[1164], 0xEE);
    }
}

TEST(SdkContext, RefusesOtherBitmapsAndBrokenFiles) {
    ContextPtr ctx = newContext();
    std::vector<std::uint8_t> out(4096);
    unsigned size = 4096;
    // Every refusal below must also close its file, so the descriptor count is checked against
    // this snapshot after each call.
    const int before = openFiles();
    EXPECT_EQ(SdkContext::ReadBitmap(ctx.get(), fixture("rgb24.bmp").c_str(), &size, out.data()),
              kContextNotGreyBitmap);
    EXPECT_EQ(openFiles(), before);

    const std::vector<std::uint8_t> grey = fileBytes(fixture("grey8_bottomup.bmp"));
    ASSERT_GT(grey.size(), 1177u) << fixture("grey8_bottomup.bmp");
    struct Case {
        const char* name;
        std::size_t keep;  // bytes of the grey file kept
        int expected;
    };
    // Files cut at 0 or 13 bytes, which is less than the 14-byte head, fail outright. Longer cuts
    // fail as non-grey: 44 bytes stops inside the info header, 1054 stops before the full file,
    // and 1177 drops only the last byte.
    for (const Case& c : {Case{"empty.bmp", 0, kContextFileFailed}, Case{"head13.bmp", 13, kContextFileFailed},
                          Case{"head14.bmp", 14, kContextNotGreyBitmap}, Case{"info30.bmp", 44, kContextNotGreyBitmap},
                          Case{"nopalette.bmp", 14 + 40 + 1000, kContextNotGreyBitmap},
                          Case{"shortrows.bmp", 1177, kContextNotGreyBitmap}}) {
        // The cast gives the iterator offset a signed type.
        const std::string path = writeFile(c.name, {grey.begin(), grey.begin() + static_cast<long>(c.keep)});
        size = 4096;
        EXPECT_EQ(SdkContext::ReadBitmap(ctx.get(), path.c_str(), &size, out.data()), c.expected) << c.name;
        EXPECT_EQ(openFiles(), before) << c.name;
    }
    size = 4096;
    EXPECT_EQ(SdkContext::ReadBitmap(ctx.get(), (testdata::outputDir() + "/missing.bmp").c_str(), &size, out.data()),
              kContextCannotOpen);
    // A directory path gives `kContextFileFailed`, unlike the missing path's `kContextCannotOpen`.
    // A null output buffer gives `kContextNullPointer`.
    EXPECT_EQ(SdkContext::ReadBitmap(ctx.get(), testdata::outputDir().c_str(), &size, out.data()), kContextFileFailed);
    EXPECT_EQ(SdkContext::ReadBitmap(ctx.get(), fixture("rgb24.bmp").c_str(), &size, nullptr), kContextNullPointer);
    EXPECT_EQ(openFiles(), before);
}

}  // namespace
}  // namespace dy6t
