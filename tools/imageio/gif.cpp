#include <cstring>
#include <memory>

#include <gif_lib.h>

#include "imageio/reader_common.h"

namespace imageio::detail {
namespace {

struct GifSource {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
};

int gifRead(GifFileType* gif, GifByteType* buffer, int n) {
    auto* s = static_cast<GifSource*>(gif->UserData);
    const std::size_t count = std::min(static_cast<std::size_t>(std::max(n, 0)), s->size - s->at);
    std::memcpy(buffer, s->data + s->at, count);
    s->at += count;
    return static_cast<int>(count);
}

// The bytes of LZW codes in the sub-blocks that start at `at`: all a
// frame's pixels come from. Comments, other frames and padding hold none of
// them, and counting them would let padding stand for image data.
std::uint64_t gifCodeBytes(const std::uint8_t* data, std::size_t size, std::size_t at) {
    std::uint64_t bytes = 0;
    while (at < size && data[at] != 0) {
        bytes += std::min<std::size_t>(data[at], size - at - 1);
        at += 1 + static_cast<std::size_t>(data[at]);
    }
    return bytes;
}

}  // namespace

// The first frame at its own size (the logical screen around it is not
// drawn). The frame's size is checked against its own codes before its rows
// are read, and its rows are kept as they are decoded; later frames and
// extensions are read through without keeping them (nor giflib's record of
// each frame), so that a file cut short anywhere is refused.
Image readGif(const std::uint8_t* data, std::size_t size, const std::string& path, std::uint64_t maxPixels) {
    GifSource source{data, size};
    int error = 0;
    GifFileType* gif = DGifOpen(&source, gifRead, &error);
    if (!gif) throw Error(path + ": not a readable GIF");
    std::unique_ptr<GifFileType, void (*)(GifFileType*)> guard(gif, [](GifFileType* g) {
        int e = 0;
        DGifCloseFile(g, &e);
    });
    const auto corrupt = [&] {
        const char* why = GifErrorString(gif->Error);
        return Error(path + ": corrupt GIF" + (why ? std::string(" (") + why + ")" : ""));
    };
    // The frame's palette indices, rows in the order the file gives them.
    std::vector<GifPixelType> indices;
    std::vector<GifColorType> colours;
    bool first = true, interlaced = false;
    int w = 0, h = 0;
    GifRecordType record;
    do {
        if (DGifGetRecordType(gif, &record) != GIF_OK) throw corrupt();
        if (record == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) != GIF_OK) throw corrupt();
            // giflib keeps a record of every frame (and a copy of its
            // palette) for a whole-file read; a reader of one frame needs none.
            GifFreeSavedImages(gif);
            gif->ImageCount = 0;
            if (first) {
                first = false;
                w = gif->Image.Width;
                h = gif->Image.Height;
                interlaced = gif->Image.Interlace;
                // giflib has read the frame's code size: its sub-blocks follow.
                checkClaim(path, maxPixels, w, h, gifCodeBytes(data, size, source.at));
                const ColorMapObject* map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
                if (!map) throw Error(path + ": GIF without palette");
                colours.assign(map->Colors, map->Colors + map->ColorCount);
                const std::size_t total = static_cast<std::size_t>(w) * h;
                for (int y = 0; y < h; ++y) {
                    growTo(indices, static_cast<std::size_t>(y + 1) * w, total);
                    if (DGifGetLine(gif, indices.data() + static_cast<std::size_t>(y) * w, w) != GIF_OK)
                        throw corrupt();
                }
            } else {
                int codeSize = 0;
                GifByteType* block = nullptr;
                if (DGifGetCode(gif, &codeSize, &block) != GIF_OK) throw corrupt();
                while (block)
                    if (DGifGetCodeNext(gif, &block) != GIF_OK) throw corrupt();
            }
        } else if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) != GIF_OK) throw corrupt();
            while (block)
                if (DGifGetExtensionNext(gif, &block) != GIF_OK) throw corrupt();
        }
    } while (record != TERMINATE_RECORD_TYPE);
    if (first) throw Error(path + ": GIF without an image");
    // Interlaced rows come in four passes: row y is the file's row order[y].
    std::vector<std::size_t> order(static_cast<std::size_t>(h));
    static const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
    std::size_t k = 0;
    for (int pass = 0; pass < (interlaced ? 4 : 1); ++pass)
        for (int y = interlaced ? start[pass] : 0; y < h; y += interlaced ? step[pass] : 1)
            order[static_cast<std::size_t>(y)] = k++;
    Image img;
    img.width = w;
    img.height = h;
    img.channels = 3;
    img.pixels.resize(indices.size() * 3);
    for (int y = 0; y < h; ++y) {
        const GifPixelType* from = indices.data() + order[static_cast<std::size_t>(y)] * w;
        std::uint8_t* to = img.row(y);
        for (int x = 0; x < w; ++x) {
            const GifColorType c = from[x] < colours.size() ? colours[from[x]] : GifColorType{0, 0, 0};
            to[3 * x] = c.Red;
            to[3 * x + 1] = c.Green;
            to[3 * x + 2] = c.Blue;
        }
    }
    return greyWhenEveryPixelIs(std::move(img));
}

}  // namespace imageio::detail
