#pragma once
// Evaluation of the CCompar matcher on folders of finger images: every image
// extracted by the engine into a native payload, each gallery payload loaded
// as finger 1 through the context's holder and each probe matched against it
// at one search speed, with the protocols and rates of MatchEvaluation.h.
//
// Header-only so that the evaluation program and the test that guards the
// measured figures run the very same code.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fingerengine/extraction/ExtractionHolder.h"
#include "imageio/imageio.h"
#include "planedump/extractimage.h"
#include "tools/matcheval/ComparScorer.h"
#include "tools/matcheval/MatchEvaluation.h"

namespace matcheval {

// The native payloads of one folder of NNN_k.tif images: fingers[f][k].
struct PayloadSet {
    std::string name;
    int dpi = 0;
    std::vector<int> fingerIds;
    std::vector<std::vector<Payload>> fingers;
    int failed = 0;
    std::string error;  // empty when read
};

// The resolution the engine is told for a set: `forced` when positive, else
// 569 dpi for FVC2002 DB2 (scanned at that resolution) and 500 for the others.
inline int setDpi(const std::string& path, int forced = 0) {
    if (forced > 0) return forced;
    const std::size_t at = path.find("DB2_");
    return at != std::string::npos && (at == 0 || path[at - 1] == '/') ? 569 : 500;
}

// How a set's resolution is reported: the stated one and what the engine
// reads back from the exports' bitmap.
inline std::string dpiText(int dpi) {
    return std::to_string(dpi) + " dpi (the engine reads " + std::to_string(planedump::readBackDpi(dpi)) + ")";
}

// One image's native payload, trimmed to its length; empty when the engine
// refuses the image.
inline Payload extractPayload(dy6t::ExtractionHolder& holder, const std::string& path, int dpi) {
    try {
        const planedump::Extracted x = planedump::extractImage(holder, imageio::read(path, 1), dpi);
        if (x.code != 0 || !x.contents) return {};
        const std::uint8_t* p = x.payload.data();
        const std::size_t size = p[0] | p[1] << 8 | p[2] << 16 | std::size_t(p[3]) << 24;
        return Payload(x.payload.begin(), x.payload.begin() + static_cast<std::ptrdiff_t>(size));
    } catch (const std::exception&) {
        return {};
    }
}

// The NNN_k.tif images of a folder by finger NNN and impression k.
using ImageFiles = std::map<int, std::map<int, std::string>>;
inline ImageFiles imageFiles(const std::string& folder) {
    ImageFiles files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        int finger = 0, impression = 0;
        char tail[8] = {};
        const std::string name = e.path().filename().string();
        if (std::sscanf(name.c_str(), "%d_%d.%7s", &finger, &impression, tail) == 3 && std::string(tail) == "tif")
            files[finger][impression] = e.path().string();
    }
    return files;
}

// Every image of a folder; `limit` > 0 keeps only the first `limit` fingers;
// `dpi` > 0 replaces the set's resolution.
inline PayloadSet extractPayloadSet(const std::string& folder, int limit = 0, int dpi = 0) {
    PayloadSet set;
    const std::size_t slash = folder.find_last_of('/');
    set.name = slash == std::string::npos ? folder : folder.substr(slash + 1);
    const ImageFiles files = imageFiles(folder);
    if (files.empty()) {
        set.error = "no finger images in " + folder;
        return set;
    }
    dy6t::ExtractionHolder holder;
    set.dpi = setDpi(folder, dpi);
    for (const auto& finger : files) {
        if (limit > 0 && static_cast<int>(set.fingers.size()) == limit) break;
        set.fingerIds.push_back(finger.first);
        set.fingers.emplace_back();
        for (const auto& impression : finger.second) {
            set.fingers.back().push_back(extractPayload(holder, impression.second, set.dpi));
            if (set.fingers.back().back().empty()) ++set.failed;
        }
    }
    return set;
}

// Bins for scores of 0..160.
inline const std::vector<int>& comparEdges() {
    static const std::vector<int> edges = {0, 1, 20, 40, 50, 60, 80, 100, 120, 140, 160};
    return edges;
}

}  // namespace matcheval
