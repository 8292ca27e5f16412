// Every committed fuzz seed reaches its target whole: libFuzzer cuts an input
// to the target's -max_len (fuzz/TARGET.options, as scripts/fuzz reads it),
// and a seed cut short never reaches the path it was made for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(FuzzSeeds, EachFitsItsTargetsMaxLen) {
    const fs::path fuzz = fs::path(SDK_SOURCE_DIR) / "fuzz";
    int limited = 0;
    for (const auto& options : fs::directory_iterator(fuzz)) {
        if (options.path().extension() != ".options") continue;
        std::ifstream in(options.path());
        std::uintmax_t maxLen = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream words(line);
            for (std::string word; words >> word;)
                if (word.rfind("-max_len=", 0) == 0) maxLen = std::stoull(word.substr(9));
        }
        if (maxLen == 0) continue;
        ++limited;
        const fs::path corpus = fuzz / "corpus" / options.path().stem();
        EXPECT_TRUE(fs::is_directory(corpus)) << corpus;
        if (!fs::is_directory(corpus)) continue;
        for (const auto& seed : fs::recursive_directory_iterator(corpus)) {
            if (seed.is_regular_file()) {
                EXPECT_LE(seed.file_size(), maxLen) << seed.path() << " is cut to -max_len=" << maxLen;
            }
        }
    }
    // The image reader's five targets at least set one.
    EXPECT_GE(limited, 5);
}

}  // namespace
