// enginedigest: golden digests of the finger engine's results.
//
//   enginedigest [--golden FILE] [--data DIR] --check SET_FOLDER...
//   enginedigest [--golden FILE] [--data DIR] --write SET_FOLDER...
//
// For every NNN_k.tif of each FVC-style SET folder (DB2_* at 569 dpi, others
// at 500) the image is extracted through the holder and a hash is taken of
// every plane at the end of each stage of both chains, of the singular-point
// list and of the native payload; for each set the scores of all pairs of its
// reference (.iso) records and of its extracted records are hashed per
// matcher, as are the CCompar and fused lists that DY6T_LITEmatch gives on
// the native templates the exports make of the set's images. The suite's
// selection of score lists (EngineDigest.h) is computed from the data folder
// (--data, SDK_SHARED_DATA or the build's data folder) every time.
//
// --check compares with the golden file (default: the one in the source tree)
// and names every image and list that differs, with the first stage whose
// planes differ; exit status 1 on any difference. --write replaces the lines
// of the given sets and the suite's and keeps the others.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "enginedigest/EngineDigest.h"
#include "tools/degrade/CommandLine.h"
#include "datafolder.h"

namespace {

const char kUsage[] =
    "usage: enginedigest [--golden FILE] [--data DIR] --check|--write SET_FOLDER...\n"
    "  Hashes every plane after each stage of both chains, the singular-point list and the native payload\n"
    "  of every NNN_k.tif of each set (DB2_* at 569 dpi), and the all-against-all score lists of the set's\n"
    "  reference and extracted records per matcher, and the lists of CCompar (speeds 0..2) and of the fused\n"
    "  score that DY6T_LITEmatch gives on native templates of the images; --check compares them with the\n"
    "  golden file and names what differs (exit 1), --write stores them there.\n";

std::string dataRoot(const std::string& given) {
    if (!given.empty()) return given;
    return datafolder::Default();
}

struct Run {
    enginedigest::Golden golden;
    enginedigest::Golden made;
    bool check = true;
    int differences = 0;

    void image(const std::string& name, const std::string& steps) {
        made.images[name] = steps;
        if (!check) return;
        const auto it = golden.images.find(name);
        if (it == golden.images.end()) {
            std::printf("  %s: not in the golden file\n", name.c_str());
            ++differences;
        } else if (it->second != steps) {
            std::printf("  %s: differs from stage %s on\n", name.c_str(), enginedigest::firstDifference(it->second, steps).c_str());
            ++differences;
        }
    }
    void scores(const std::string& key, const std::string& value) {
        made.scores[key] = value;
        if (!check) return;
        const auto it = golden.scores.find(key);
        if (it == golden.scores.end() || it->second != value) {
            std::printf("  scores %s: %s (golden %s)\n", key.c_str(), value.c_str(),
                        it == golden.scores.end() ? "none" : it->second.c_str());
            ++differences;
        }
    }
    void scoreLines(const std::vector<std::pair<std::string, std::string>>& lines) {
        for (const auto& l : lines) scores(l.first, l.second);
    }
};

}  // namespace

int run(int argc, char** argv) {
    std::string goldenFile = enginedigest::goldenPath(), data;
    std::vector<std::string> folders;
    int mode = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--check" || a == "--write") {
            mode = a == "--check";
        } else if ((a == "--golden" || a == "--data") && i + 1 < argc) {
            (a == "--golden" ? goldenFile : data) = argv[++i];
        } else if (!a.empty() && a[0] == '-') {
            std::fputs(kUsage, stderr);
            return 2;
        } else {
            folders.push_back(a);
        }
    }
    if (mode < 0 || folders.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Every set is there and holds prints named as fingers' impressions, and
    // the data folder holds the suite's sets, before any is digested.
    for (const std::string& folder : folders) {
        if (datafolder::SetFiles("enginedigest", folder, ".tif prints", datafolder::WithExtension(".tif")).empty())
            return 1;
        if (enginedigest::setImages(folder).empty()) {
            std::fprintf(stderr, "enginedigest: no finger images NNN_k.tif in %s\n", folder.c_str());
            return 1;
        }
    }
    if (!datafolder::Holds("enginedigest", dataRoot(data), datafolder::part::kFvc2002)) return 1;
    Run run;
    run.check = mode == 1;
    if (!enginedigest::readGolden(goldenFile, run.golden) && run.check) {
        std::fprintf(stderr, "enginedigest: cannot read %s\n", goldenFile.c_str());
        return 1;
    }
    run.made = run.golden;
    if (run.made.comments.empty())
        run.made.comments = {
            "# Golden digests of the finger engine (tools/enginedigest): per image the planes after each stage,",
            "# the singular-point list and the native payload; per record list the all-against-all scores.",
            "# An image line's digests follow the steps: " + [] {
                std::string o;
                for (const auto& s : enginedigest::stepOrder()) o += (o.empty() ? "" : " ") + s;
                return o;
            }(),
            "# Re-make with: enginedigest --write ../shared/data/fingerprints/fvc2002/DB{1,2,3,4}_B"};

    dy6t::ExtractionHolder holder;
    const enginedigest::ExportHandle exports(0);
    for (std::string folder : folders) {
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        const auto images = enginedigest::setImages(folder);
        const std::string set = images.front().first.substr(0, images.front().first.find('/'));
        const int dpi = matcheval::setDpi(set);
        const int before = run.differences;
        std::vector<enginedigest::NamedRecord> extracted;
        std::vector<std::vector<std::uint8_t>> natives;
        for (const auto& image : images) {
            const enginedigest::ImageDigest d = enginedigest::digestImage(holder, imageio::read(image.second, 1), dpi);
            run.image(image.first, d.line());
            extracted.push_back({image.first, d.record});
            natives.push_back(matcheval::nativeTemplate(exports.get(), image.second, dpi));
        }
        run.scoreLines(enginedigest::scoreLines(set + ".iso", enginedigest::setIsoRecords(folder)));
        run.scoreLines(enginedigest::scoreLines(set + ".images", extracted));
        run.scoreLines(enginedigest::exportScoreLines(set + ".images", natives));
        std::printf("%s: %zu images at %d dpi, %d differences\n", set.c_str(), images.size(), dpi,
                    run.differences - before);
    }

    // The suite's lists.
    run.scoreLines(enginedigest::suiteScoreLines(holder, dataRoot(data) + "/fingerprints/fvc2002/"));

    if (!run.check) {
        if (!enginedigest::writeGolden(goldenFile, run.made)) {
            std::fprintf(stderr, "enginedigest: cannot write %s\n", goldenFile.c_str());
            return 1;
        }
        std::printf("wrote %s\n", goldenFile.c_str());
        return 0;
    }
    if (run.differences == 0) std::printf("no difference\n");
    else std::printf("%d differences\n", run.differences);
    return run.differences == 0 ? 0 : 1;
}

// A print that cannot be read ends the run with its message (exit 1).
int main(int argc, char** argv) { return degrade::RunReporting("enginedigest", run, argc, argv); }
