// matcheval evaluate [folder...]   protocol and all-against-all of each set
//                                  (default: the four FVC2002 B sets)
// matcheval compare <a.iso> <b.iso>
//                                  raw score of a (gallery) against b (probe)
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tools/matcheval/MatchEvaluation.h"

namespace {

struct MatcherDeleter {
    void operator()(dy6t::NeighbourMatcher* m) const { dy6t::NeighbourMatcher::Destroy(m); }
};
using MatcherPtr = std::unique_ptr<dy6t::NeighbourMatcher, MatcherDeleter>;

int usage() {
    std::fprintf(stderr,
                 "usage: matcheval evaluate [set folder...]\n"
                 "       matcheval compare <a.iso> <b.iso>\n");
    return 2;
}

int evaluate(const std::vector<std::string>& folders) {
    MatcherPtr matcher(dy6t::NeighbourMatcher::Create());
    if (!matcher) {
        std::fprintf(stderr, "matcheval: no memory for the matcher\n");
        return 1;
    }
    int status = 0;
    for (const std::string& folder : folders) {
        const matcheval::RecordSet set = matcheval::loadSet(folder);
        if (!set.error.empty()) {
            std::fprintf(stderr, "matcheval: %s\n", set.error.c_str());
            status = 1;
            continue;
        }
        const matcheval::Scores protocol = matcheval::protocolScores(*matcher, set);
        const matcheval::Scores all = matcheval::allAgainstAllScores(*matcher, set);
        std::printf("%s", matcheval::summary(set.name + " protocol", protocol, matcheval::errorRates(protocol)).c_str());
        std::printf("%s", matcheval::distributions(protocol).c_str());
        std::printf("%s", matcheval::summary(set.name + " all-against-all", all, matcheval::errorRates(all)).c_str());
        std::printf("%s\n", matcheval::distributions(all).c_str());
    }
    return status;
}

int compare(const char* a, const char* b) {
    auto ra = std::make_unique<dy6t::DY5CTemplate>();
    auto rb = std::make_unique<dy6t::DY5CTemplate>();
    std::string error;
    if (!matcheval::loadIsoRecord(a, *ra, &error) || !matcheval::loadIsoRecord(b, *rb, &error)) {
        std::fprintf(stderr, "matcheval: %s\n", error.c_str());
        return 1;
    }
    MatcherPtr matcher(dy6t::NeighbourMatcher::Create());
    if (!matcher) {
        std::fprintf(stderr, "matcheval: no memory for the matcher\n");
        return 1;
    }
    std::int32_t raw = 0;
    const int rc = dy6t::matchDY5CRecords(ra.get(), rb.get(), &raw, matcher.get());
    if (rc != dy6t::kMatchOk) {
        std::fprintf(stderr, "matcheval: the matcher refused the records (code %d)\n", rc);
        return 1;
    }
    std::printf("%d\n", raw);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    if (std::strcmp(argv[1], "evaluate") == 0) {
        std::vector<std::string> folders(argv + 2, argv + argc);
        if (folders.empty())
            for (const char* db : {"DB1_B", "DB2_B", "DB3_B", "DB4_B"})
                folders.push_back(std::string(SDK_SHARED_DATA_DIR) + "/fingerprints/fvc2002/" + db);
        return evaluate(folders);
    }
    if (std::strcmp(argv[1], "compare") == 0 && argc == 4) return compare(argv[2], argv[3]);
    return usage();
}
