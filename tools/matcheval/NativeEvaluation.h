#pragma once
// Native templates and their scores as a host gets them through the engine's
// exports: each image formatted as a bitmap and extracted by DY6TprocessDIB,
// each pair compared by DY6T_LITEmatch (neighbour matcher, CCompar at the
// handle's search speed, and their fused score).
//
// Header-only so that the evaluation program and the golden digests of the
// engine run the very same code.
#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "Dactyra6T.h"
#include "imageio/imageio.h"
#include "tools/matcheval/ComparEvaluation.h"

namespace matcheval {

// The native template of one image, a block of exactly the type's buffer
// size; empty when the image cannot be read or the engine refuses it. The
// image's size goes to *width and *height when asked for.
inline std::vector<std::uint8_t> nativeTemplate(EngineHandle* h, const std::string& path, int dpi,
                                                int* width = nullptr, int* height = nullptr) {
    const int nativeSize = DY6T_LITEallocateTemplateFmt(nullptr, nullptr, DY6T_NATIVE);
    std::vector<std::uint8_t> t(static_cast<std::size_t>(nativeSize), 0);
    int rc = DY6T_FAILED;
    try {
        const imageio::Image img = imageio::read(path, 1);
        if (width) *width = img.width;
        if (height) *height = img.height;
        std::vector<std::uint8_t> dib(std::size_t((img.width + 3) / 4 * 4) * img.height + 1064);
        int dibSize = static_cast<int>(dib.size());
        unsigned char quality = 0;
        int size = 0;
        rc = DY6T_LITEformatDIB(img.pixels.data(), img.width, img.height, dpi, &dibSize,
                                reinterpret_cast<GreyDib*>(dib.data()));
        if (rc == 0)
            rc = DY6TprocessDIB(h, reinterpret_cast<const GreyDib*>(dib.data()), img.width, img.height, dpi, 0, 0,
                                DY6T_NATIVE, t.data(), &size, &quality);
    } catch (const std::exception&) {
    }
    if (rc != 0) t.clear();
    return t;
}

// The native templates of a folder of NNN_k.tif images by finger and
// impression; a failed image leaves an empty template and is counted.
struct NativeSet {
    std::string name;
    int dpi = 0;
    std::vector<std::vector<std::vector<std::uint8_t>>> fingers;
    // Each image's width and height, as the templates are laid out.
    std::vector<std::vector<std::pair<int, int>>> sizes;
    std::string error;
    int failed = 0;
};

// `dpi` > 0 replaces the set's resolution.
inline NativeSet extractNativeSet(EngineHandle* h, const std::string& folder, int dpi = 0) {
    NativeSet set;
    const std::size_t slash = folder.find_last_of('/');
    set.name = slash == std::string::npos ? folder : folder.substr(slash + 1);
    set.dpi = setDpi(folder, dpi);
    const ImageFiles files = imageFiles(folder);
    if (files.empty()) set.error = "no finger images in " + folder;
    for (const auto& finger : files) {
        set.fingers.emplace_back();
        set.sizes.emplace_back();
        for (const auto& impression : finger.second) {
            std::pair<int, int> size{0, 0};
            set.fingers.back().push_back(nativeTemplate(h, impression.second, set.dpi, &size.first, &size.second));
            set.sizes.back().push_back(size);
            if (set.fingers.back().back().empty()) ++set.failed;
        }
    }
    return set;
}

// What DY6T_LITEmatch gives for gallery `a` and probe `b`: its code (-1 when
// a template is missing and no call is made), the CCompar (context) score,
// the neighbour matcher's raw score and the fused score.
struct ExportScores {
    int code = -1;
    int context = 0, raw = 0;
    float fused = 0;
};

// `type` names both templates' type (native unless said).
inline ExportScores exportMatch(EngineHandle* h, const std::vector<std::uint8_t>& a,
                                const std::vector<std::uint8_t>& b, int type = DY6T_NATIVE) {
    ExportScores s;
    if (a.empty() || b.empty()) return s;
    s.code = DY6T_LITEmatch(h, a.data(), static_cast<unsigned>(type), b.data(), static_cast<unsigned>(type),
                            &s.context, &s.raw, &s.fused);
    return s;
}

}  // namespace matcheval
