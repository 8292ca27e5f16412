#include "imageio/imageio.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdarg>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>

#include <gif_lib.h>
#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <tiffio.h>

namespace imageio {
namespace {


// a * b, or the largest value when it does not fit: a claim that large is
// refused as any too large.
std::uint64_t product(std::uint64_t a, std::uint64_t b) {
    std::uint64_t p = 0;
    return __builtin_mul_overflow(a, b, &p) ? std::numeric_limits<std::uint64_t>::max() : p;
}

// Refuses, before anything is decoded, a size of no pixels or of more pixels
// than the caller takes (`maxPixels`, at most kMostPixels).
void checkSize(std::int64_t w, std::int64_t h, const std::string& path, std::uint64_t maxPixels) {
    if (w <= 0 || h <= 0) throw Error(path + ": unsupported image size");
    const std::uint64_t limit = std::min<std::uint64_t>(maxPixels, kMostPixels);
    if (product(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h)) > limit)
        throw Error(path + ": " + std::to_string(w) + " x " + std::to_string(h) + " image: more than the limit of " +
                    std::to_string(limit) + " pixels");
}

// The most bytes a coding gives per byte of its input: `num / den`.
struct Ratio {
    std::uint64_t num, den;
};
// Deflate codes a 258-byte match in two bits at best; an LZW code of 12 bits
// stands for at most 4,096 bytes (narrower codes for fewer); PackBits repeats
// one byte 128 times for two.
constexpr Ratio kStored{1, 1}, kPackBits{64, 1}, kDeflate{1032, 1}, kLzw{4096 * 8, 12};
// Every 8 x 8 block of a JPEG's full-resolution samples takes at least one
// bit: pixels per byte of file.
constexpr std::uint64_t kJpegPixelsPerByte = 512;
// Whatever the coding, no file is read as more pixels than this per byte of
// it: deflate's limit at 8 bits a pixel. Real photos and prints lie far below
// (`imagecheck scan` reports a folder's highest); codings without a small
// limit of their own (arithmetic-coded JPEG, fax, LZW at one bit a pixel)
// would otherwise let a few kilobytes ask for gigabytes.
constexpr std::uint64_t kMostPixelsPerByte = 1032;
// Nor as more decoded bytes than that many pixels of four 16-bit samples:
// the bound for codings of no ratio of their own, whose samples per pixel the
// file states freely.
constexpr Ratio kMostDecoded{8 * kMostPixelsPerByte, 1};

// Refuses, before anything is allocated for the pixels, an image the file's
// `fileBytes` cannot hold: more than `pixelsPerByte` pixels a byte, or, where
// the coding's `ratio` is known, more than the `decoded` bytes its decoder
// must produce at the least.
void checkClaim(const std::string& what, std::uint64_t maxPixels, std::int64_t w, std::int64_t h,
                std::size_t fileBytes, std::uint64_t pixelsPerByte = kMostPixelsPerByte, std::uint64_t decoded = 0,
                Ratio ratio = {0, 1}) {
    checkSize(w, h, what, maxPixels);
    const std::uint64_t pixels = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
    if (pixels > product(pixelsPerByte, fileBytes) || product(decoded, ratio.den) > product(ratio.num, fileBytes))
        throw Error(what + ": " + std::to_string(w) + " x " + std::to_string(h) + " image in " +
                    std::to_string(fileBytes) + " bytes: more than the file can hold");
}

// Makes `pixels` `bytes` long on the way to `total`, growing its storage by
// doubling: a reader that fills rows as its decoder gives them has allocated
// about what the file truly decoded to when it stops on bad data, and no more
// than `total` once it is whole.
void growTo(std::vector<std::uint8_t>& pixels, std::size_t bytes, std::size_t total) {
    if (bytes > pixels.capacity())
        pixels.reserve(std::min(total, std::max({bytes, 2 * pixels.capacity(), std::size_t{1} << 20})));
    if (bytes > pixels.size()) pixels.resize(bytes);
}

// A 16-bit sample as the nearest 8-bit value: stored as v x 257, it reads v.
unsigned nearest8(unsigned v) { return (v * 255u + 32767u) / 65535u; }

// An image of palette colours reads as grey when every pixel's colour is
// grey.
Image greyWhenEveryPixelIs(Image img) {
    for (std::size_t i = 0; i < img.pixels.size(); i += 3)
        if (img.pixels[i] != img.pixels[i + 1] || img.pixels[i + 1] != img.pixels[i + 2]) return img;
    return toGrey(img);
}

std::string extension(const std::string& path) {
    auto dot = path.find_last_of('.');
    if (dot == std::string::npos) return "";
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

enum class Format { Unknown, Tiff, Jpeg, Png, Gif, Pnm };

Format formatOf(const std::uint8_t* data, std::size_t size) {
    const auto starts = [&](std::initializer_list<int> bytes) {
        if (size < bytes.size()) return false;
        std::size_t i = 0;
        for (int b : bytes)
            if (data[i++] != b) return false;
        return true;
    };
    if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42})) return Format::Tiff;
    if (starts({0xFF, 0xD8})) return Format::Jpeg;
    if (starts({0x89, 'P', 'N', 'G'})) return Format::Png;
    if (starts({'G', 'I', 'F'})) return Format::Gif;
    if (starts({'P', '2'}) || starts({'P', '3'}) || starts({'P', '5'}) || starts({'P', '6'})) return Format::Pnm;
    return Format::Unknown;
}

std::string printed(const char* format, va_list args) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    return text;
}

// ---- JPEG scans ----------------------------------------------------------

// Real encoders write a handful of scans: libjpeg's progressive script 6 for
// grey and 10 for colour, optimising encoders' searched scripts rarely more
// than 20. Spectral selection with successive approximation allows some 900
// in one file, and every scan costs libjpeg a pass over all the blocks of its
// components, however few bytes code it (one end-of-band run covers 32,767
// blocks): 64 scans bound a decode to 64 such passes.
constexpr std::uint64_t kMostJpegScans = 64;

// A Huffman table as libjpeg decodes with it: the largest code of each
// length (-1: none) and where that length's values start.
struct HuffmanTable {
    bool defined = false;
    std::int32_t maxcode[18] = {};
    std::int32_t valoffset[18] = {};
    std::uint8_t values[256] = {};
};

// From a DHT's 16 counts and its values; false where libjpeg refuses the
// table (more than 256 codes, codes that do not fit their lengths, a DC
// category past 15).
bool makeHuffmanTable(HuffmanTable& t, const std::uint8_t* counts, const std::uint8_t* values, std::size_t n,
                      bool dc) {
    std::size_t total = 0;
    for (int l = 0; l < 16; ++l) total += counts[l];
    if (total > 256 || total > n) return false;
    std::int32_t code = 0, p = 0;
    for (int l = 1; l <= 16; ++l) {
        t.maxcode[l] = -1;
        if (counts[l - 1]) {
            t.valoffset[l] = p - code;
            code += counts[l - 1];
            p += counts[l - 1];
            t.maxcode[l] = code - 1;
            if (code >= (std::int32_t{1} << l)) return false;
        }
        code <<= 1;
    }
    t.maxcode[17] = std::numeric_limits<std::int32_t>::max();
    for (std::size_t i = 0; i < total; ++i) {
        if (dc && values[i] > 15) return false;
        t.values[i] = values[i];
    }
    t.defined = true;
    return true;
}

// libjpeg's standard tables (DC and AC, luminance and chrominance), which it
// takes for a scan whose file defines none, as motion-JPEG frames have it.
const HuffmanTable& standardHuffmanTable(bool dc, int index) {
    static const auto tables = [] {
        std::array<HuffmanTable, 4> t;
        jpeg_compress_struct info;
        jpeg_error_mgr err;
        info.err = jpeg_std_error(&err);
        jpeg_create_compress(&info);
        info.in_color_space = JCS_RGB;
        info.input_components = 3;
        jpeg_set_defaults(&info);
        for (int i = 0; i < 4; ++i) {
            const JHUFF_TBL* h = i < 2 ? info.dc_huff_tbl_ptrs[i] : info.ac_huff_tbl_ptrs[i - 2];
            makeHuffmanTable(t[static_cast<std::size_t>(i)], h->bits + 1, h->huffval, 256, i < 2);
        }
        jpeg_destroy_compress(&info);
        return t;
    }();
    return tables[static_cast<std::size_t>((dc ? 0 : 2) + (index & 1))];
}

// Entropy-coded bits as libjpeg's Huffman decoder takes them: a stuffed
// 0xFF 0x00 is the byte 0xFF, whatever number of fill bytes 0xFF stand
// between the two (`fill` counts them: they code nothing), and a marker ends
// the data.
struct JpegBits {
    const std::uint8_t* d;
    std::size_t n, at;
    unsigned byte = 0;
    int left = 0;
    std::uint64_t fill = 0;

    bool bit(unsigned& b) {
        if (left == 0) {
            if (at >= n) return false;
            unsigned c = d[at];
            if (c == 0xFF) {
                std::size_t k = at + 1;
                while (k < n && d[k] == 0xFF) ++k;
                if (k >= n || d[k] != 0) return false;
                fill += k - at - 1;
                at = k + 1;
            } else {
                ++at;
            }
            byte = c;
            left = 8;
        }
        b = (byte >> --left) & 1;
        return true;
    }
    bool skip(unsigned bits) {
        unsigned b = 0;
        for (unsigned i = 0; i < bits; ++i)
            if (!bit(b)) return false;
        return true;
    }
    // The value of the next code; false on a code the table does not hold.
    bool decode(const HuffmanTable& t, unsigned& value) {
        std::int32_t code = 0;
        for (int l = 1; l <= 16; ++l) {
            unsigned b = 0;
            if (!bit(b)) return false;
            code = code << 1 | static_cast<std::int32_t>(b);
            if (code <= t.maxcode[l]) {
                value = t.values[code + t.valoffset[l]];
                return true;
            }
        }
        return false;
    }
};

// A JPEG stream's scans. `bytes` counts every byte from each scan's header
// to the next marker; `coded` only those that libjpeg's Huffman decoder
// takes for the scans that code every block in at least one bit (sequential
// scans and progressive DC first scans), walked code by code as libjpeg
// decodes them: bytes it skips before a marker, fill bytes 0xFF (before a
// marker or inside a stuffed 0xFF 0x00), scans of AC coefficients (one
// end-of-band run covers 32,767 blocks), components left unscanned and
// scans of components already coded code no block. Every Huffman-coded
// file that codes a full-resolution component has at least a bit per 8 x 8
// block of the image there.
struct JpegScans {
    std::uint64_t count = 0, bytes = 0, coded = 0;
    bool arithmetic = false, frame = false;

    // Reads the segments of a stream (or of a TIFF's JPEG tables, then of a
    // strip that uses them) from after its start marker, which sets the
    // restart interval back to none as libjpeg does (tables carry over).
    void walk(const std::uint8_t* d, std::size_t n) {
        restartInterval = 0;
        std::size_t at = 2;
        while (at < n) {
            if (d[at] != 0xFF) {
                ++at;
                continue;
            }
            while (at < n && d[at] == 0xFF) ++at;
            if (at >= n) break;
            const std::uint8_t marker = d[at++];
            if (marker == 0xD9) break;
            if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;
            if (n - at < 2) break;
            const std::size_t length = std::max<std::size_t>(2, static_cast<std::size_t>(d[at] << 8 | d[at + 1]));
            const std::uint8_t* body = d + at + 2;
            const std::size_t bodyBytes = std::min(length, n - at) - 2;
            segment(marker, body, bodyBytes);
            at += std::min(length, n - at);
            if (marker != 0xDA) continue;
            ++count;
            const std::size_t from = at;
            while (at + 1 < n && !(d[at] == 0xFF && d[at + 1] != 0x00 && (d[at + 1] < 0xD0 || d[at + 1] > 0xD7)))
                ++at;
            if (at + 1 >= n) at = n;
            bytes += at - from;
            coded += scan(body, bodyBytes, d, from, n);
        }
    }

   private:
    struct Component {
        int id, h, v;
        bool coded = false;  // by an earlier scan that codes every block
    };
    std::vector<Component> components;
    std::uint32_t width = 0, height = 0;
    bool progressive = false;
    unsigned restartInterval = 0;
    HuffmanTable dcTables[4], acTables[4];

    void segment(std::uint8_t marker, const std::uint8_t* b, std::size_t n) {
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            // SOF9..11 and SOF13..15 code arithmetically.
            if (marker >= 0xC9) arithmetic = true;
            progressive = marker == 0xC2;
            frame = true;
            components.clear();
            if (n < 6) return;
            height = static_cast<std::uint32_t>(b[1] << 8 | b[2]);
            width = static_cast<std::uint32_t>(b[3] << 8 | b[4]);
            for (std::size_t i = 0; i < b[5] && 6 + 3 * i + 2 < n; ++i)
                components.push_back({b[6 + 3 * i], b[7 + 3 * i] >> 4, b[7 + 3 * i] & 15, false});
        } else if (marker == 0xC4) {
            for (std::size_t at = 0; at + 17 <= n;) {
                const unsigned index = b[at];
                const bool dc = (index & 0x10) == 0;
                if ((index & 0x0F) > 3) return;
                HuffmanTable& t = (dc ? dcTables : acTables)[index & 3];
                if (!makeHuffmanTable(t, b + at + 1, b + at + 17, n - at - 17, dc)) {
                    t.defined = false;
                    return;
                }
                std::size_t total = 0;
                for (int l = 1; l <= 16; ++l) total += b[at + static_cast<std::size_t>(l)];
                at += 17 + total;
            }
        } else if (marker == 0xDD && n >= 2) {
            restartInterval = static_cast<unsigned>(b[0] << 8 | b[1]);
        }
    }

    // The bytes of the scan whose header is `head` and whose data starts at
    // d[from] that its blocks take, for a scan that codes each block in a
    // bit or more; 0 for any other, and for one whose every component an
    // earlier such scan coded (libjpeg takes a component's blocks again,
    // but they hold no more pixels). A walk that fails (a code no table
    // holds, data that meets a marker early: libjpeg then refuses the file)
    // counts what it walked.
    std::uint64_t scan(const std::uint8_t* head, std::size_t headBytes, const std::uint8_t* d, std::size_t from,
                       std::size_t n) {
        if (arithmetic || headBytes < 1 || components.empty() || width == 0 || height == 0) return 0;
        const std::size_t ns = head[0];
        if (ns < 1 || ns > 4 || headBytes < 1 + 2 * ns + 3) return 0;
        const std::uint8_t ss = head[1 + 2 * ns], ah = head[3 + 2 * ns] >> 4;
        if (progressive && (ss != 0 || ah != 0)) return 0;
        int maxH = 1, maxV = 1;
        for (const Component& c : components) maxH = std::max(maxH, c.h), maxV = std::max(maxV, c.v);
        // Each block of the scan's components, an MCU at a time.
        struct Member {
            const HuffmanTable *dc, *ac;
            int blocks;
        };
        std::vector<Member> members;
        std::uint64_t across = 0, down = 0;
        std::vector<Component*> fresh;
        for (std::size_t i = 0; i < ns; ++i) {
            const auto c = std::find_if(components.begin(), components.end(),
                                        [&](const Component& k) { return k.id == head[1 + 2 * i]; });
            if (c == components.end() || c->h < 1 || c->v < 1) return 0;
            if (!c->coded) fresh.push_back(&*c);
            const unsigned td = head[2 + 2 * i] >> 4, ta = head[2 + 2 * i] & 15;
            if (td > 3 || ta > 3) return 0;
            const HuffmanTable& dc = dcTables[td].defined ? dcTables[td] : standardHuffmanTable(true, static_cast<int>(td));
            const HuffmanTable& ac = acTables[ta].defined ? acTables[ta] : standardHuffmanTable(false, static_cast<int>(ta));
            members.push_back({&dc, progressive ? nullptr : &ac, ns == 1 ? 1 : c->h * c->v});
            if (ns == 1) {
                across = (std::uint64_t{width} * c->h + 8u * maxH - 1) / (8u * maxH);
                down = (std::uint64_t{height} * c->v + 8u * maxV - 1) / (8u * maxV);
            }
        }
        if (ns > 1) {
            across = (width + 8u * maxH - 1) / (8u * maxH);
            down = (height + 8u * maxV - 1) / (8u * maxV);
        }
        if (fresh.empty()) return 0;
        for (Component* c : fresh) c->coded = true;
        JpegBits bits{d, n, from};
        std::uint64_t skipped = 0;
        unsigned restart = 0;
        const auto walked = [&] { return bits.at - from - skipped - bits.fill; };
        for (std::uint64_t mcu = 0, mcus = across * down; mcu < mcus; ++mcu) {
            if (restartInterval && mcu > 0 && mcu % restartInterval == 0) {
                // The rest of the byte is dropped; bytes before the restart
                // marker, its fill bytes among them, are skipped as libjpeg
                // skips them. The marker's own two bytes count.
                bits.left = 0;
                std::size_t k = bits.at;
                for (;;) {
                    while (k < n && d[k] != 0xFF) ++k;
                    while (k < n && d[k] == 0xFF) ++k;
                    if (k >= n) return walked();
                    if (d[k] != 0) break;
                    ++k;
                }
                if (d[k] != 0xD0 + restart) return walked();
                skipped += k - 1 - bits.at;
                bits.at = k + 1;
                restart = (restart + 1) & 7;
            }
            for (const Member& m : members)
                for (int b = 0; b < m.blocks; ++b) {
                    unsigned s = 0;
                    if (!bits.decode(*m.dc, s) || !bits.skip(s)) return walked();
                    if (!m.ac) continue;
                    for (int k = 1; k < 64; ++k) {
                        unsigned rs = 0;
                        if (!bits.decode(*m.ac, rs)) return walked();
                        const unsigned r = rs >> 4, size = rs & 15;
                        if (size) {
                            k += static_cast<int>(r);
                            if (!bits.skip(size)) return walked();
                        } else if (r == 15) {
                            k += 15;
                        } else {
                            break;
                        }
                    }
                }
        }
        return walked();
    }
};

JpegScans jpegScans(const std::uint8_t* d, std::size_t n) {
    JpegScans scans;
    scans.walk(d, n);
    return scans;
}

// ---- TIFF -----------------------------------------------------------------

// The file's bytes as libtiff's client file, mapped so that strips are read in
// place.
struct TiffSource {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
};

tmsize_t tiffRead(thandle_t h, void* buffer, tmsize_t n) {
    auto* s = static_cast<TiffSource*>(h);
    if (n <= 0 || s->at >= s->size) return 0;
    const std::size_t count = std::min(static_cast<std::size_t>(n), s->size - s->at);
    std::memcpy(buffer, s->data + s->at, count);
    s->at += count;
    return static_cast<tmsize_t>(count);
}
tmsize_t tiffWrite(thandle_t, void*, tmsize_t) { return 0; }
toff_t tiffSeek(thandle_t h, toff_t offset, int whence) {
    auto* s = static_cast<TiffSource*>(h);
    // Offsets from the current place or the end may be negative, as unsigned.
    const toff_t to = (whence == SEEK_CUR ? s->at : whence == SEEK_END ? s->size : 0) + offset;
    if (to > static_cast<toff_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<toff_t>(-1);
    s->at = static_cast<std::size_t>(to);  // past the end reads nothing
    return to;
}
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t h) { return static_cast<TiffSource*>(h)->size; }
int tiffMap(thandle_t h, void** base, toff_t* size) {
    auto* s = static_cast<TiffSource*>(h);
    *base = const_cast<std::uint8_t*>(s->data);
    *size = s->size;
    return 1;
}
void tiffUnmap(thandle_t, void*, toff_t) {}

// libtiff's messages for one file. Warnings while the directory is read are
// about tags and are let be; once pixels are read, a warning means libtiff
// made up data it could not decode (a fax line cut short, a JPEG strip
// libjpeg warned about), so it refuses the file as an error does.
struct TiffMessages {
    bool readingPixels = false;
    std::string first;
};

int tiffError(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* m = static_cast<TiffMessages*>(user);
    if (m->first.empty()) m->first = std::string(module ? module : "libtiff") + ": " + printed(format, args);
    return 1;
}

int tiffWarning(TIFF* tif, void* user, const char* module, const char* format, va_list args) {
    // Old-style LZW (codes least significant bit first, from libtiff's
    // early versions) is decoded whole, and so is a progressive JPEG strip
    // (held to a JPEG file's scans): libtiff only tells of other readers.
    if (std::strstr(format, "Old-style LZW codes") || std::strstr(format, "encoded with progressive mode")) return 1;
    if (static_cast<TiffMessages*>(user)->readingPixels) tiffError(tif, user, module, format, args);
    return 1;
}

// The bytes of the file that the strips or tiles (`count` of them) truly
// hold: each one's declared range cut to the file, ranges that overlap
// counted once. Anything else in the file (tags, gaps, bytes past the
// declared ranges) is no image data and holds no pixels.
std::uint64_t codedBytes(TIFF* tif, std::uint32_t count, std::size_t size) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    ranges.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t at = TIFFGetStrileOffset(tif, i), n = TIFFGetStrileByteCount(tif, i);
        if (at < size && n > 0) ranges.emplace_back(at, at + std::min<std::uint64_t>(n, size - at));
    }
    std::sort(ranges.begin(), ranges.end());
    std::uint64_t total = 0, end = 0;
    for (const auto& [from, to] : ranges) {
        if (to <= end) continue;
        total += to - std::max(from, end);
        end = to;
    }
    return total;
}

// 8-bit samples of one stored row: grey, palette indices or colour, 1 to 16
// bits each (16-bit samples and palette entries read as the nearest 8-bit
// value, the rest are scaled to 0..255 except palette indices). `plane` is
// the one sample a separate plane holds, or -1 for all `spp` of a contiguous
// row. A grey pixel is the first of its `spp` samples (the others are extra
// samples such as alpha, dropped).
struct TiffRows {
    std::uint32_t width;
    int bps, spp;
    bool grey, minIsWhite;
    const std::uint16_t* map[3];  // palette, or null
    bool map8;                    // the palette's entries are 8-bit already

    unsigned sample(const std::uint8_t* row, std::size_t i) const {
        if (bps == 8) return row[i];
        if (bps == 16) {
            std::uint16_t v;
            std::memcpy(&v, row + 2 * i, 2);
            return nearest8(v);
        }
        const std::size_t bit = i * static_cast<std::size_t>(bps);
        const unsigned v = (row[bit / 8] >> (8 - bps - bit % 8)) & ((1u << bps) - 1);
        return map[0] ? v : v * 255 / ((1u << bps) - 1);
    }

    // Puts `n` pixels of the stored `row` at x0 of the image row `out`
    // (channels: 1 for grey, else 3).
    void put(const std::uint8_t* row, std::uint32_t x0, std::uint32_t n, int plane, std::uint8_t* out) const {
        if (map[0]) {
            for (std::uint32_t x = 0; x < n; ++x) {
                const unsigned v = sample(row, x);
                for (int c = 0; c < 3; ++c)
                    out[3 * (x0 + x) + c] = static_cast<std::uint8_t>(map8 ? map[c][v] : nearest8(map[c][v]));
            }
        } else if (grey && spp == 1 && bps < 8) {
            // Bilevel and few-level grey, a byte of the row at a time.
            std::uint8_t level[16];
            const unsigned most = (1u << bps) - 1;
            for (unsigned v = 0; v <= most; ++v)
                level[v] = static_cast<std::uint8_t>(minIsWhite ? 255 - v * 255 / most : v * 255 / most);
            const unsigned perByte = 8 / static_cast<unsigned>(bps);
            for (std::uint32_t x = 0; x < n; x += perByte) {
                unsigned byte = row[x / perByte];
                const std::uint32_t end = std::min<std::uint32_t>(n, x + perByte);
                for (std::uint32_t i = x; i < end; ++i, byte <<= bps) out[x0 + i] = level[(byte >> (8 - bps)) & most];
            }
        } else if (grey) {
            for (std::uint32_t x = 0; x < n; ++x) {
                const unsigned v = sample(row, std::size_t{x} * spp);
                out[x0 + x] = static_cast<std::uint8_t>(minIsWhite ? 255 - v : v);
            }
        } else if (plane >= 0) {
            for (std::uint32_t x = 0; x < n; ++x) out[3 * (x0 + x) + plane] = static_cast<std::uint8_t>(sample(row, x));
        } else {
            for (std::uint32_t x = 0; x < n; ++x)
                for (int c = 0; c < 3; ++c)
                    out[3 * (x0 + x) + c] = static_cast<std::uint8_t>(sample(row, std::size_t{x} * spp + c));
        }
    }
};

Image readTiff(const std::uint8_t* data, std::size_t size, const std::string& path, std::uint64_t maxPixels) {
    TiffSource source{data, size};
    TiffMessages messages;
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(),
                                                                         TIFFOpenOptionsFree);
    if (!options) throw Error(path + ": out of memory");
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), tiffError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), tiffWarning, &messages);
    // "c": a single stored strip stays one strip, as the file declares it
    // (libtiff would cut it into strips of its own, as many as the declared
    // length asks, whatever the file holds); rows are read one by one anyway.
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(
        TIFFClientOpenExt(path.c_str(), "rc", &source, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, tiffMap,
                          tiffUnmap, options.get()),
        TIFFClose);
    if (!tif) throw Error(path + ": not a readable TIFF" + (messages.first.empty() ? "" : " (" + messages.first + ")"));
    TIFF* t = tif.get();
    const auto refuseOnMessage = [&] {
        if (!messages.first.empty()) throw Error(path + ": corrupt TIFF (" + messages.first + ")");
    };
    std::uint32_t w = 0, h = 0;
    std::uint16_t spp = 1, bps = 8, photometric = PHOTOMETRIC_MINISBLACK, config = PLANARCONFIG_CONTIG;
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &config);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    checkSize(w, h, path, maxPixels);
    // Samples are read as unsigned integers; others have no 8-bit form here.
    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    if (sampleFormat == SAMPLEFORMAT_INT) throw Error(path + ": unsupported TIFF (signed samples)");
    if (sampleFormat != SAMPLEFORMAT_UINT && sampleFormat != SAMPLEFORMAT_VOID)
        throw Error(path + ": unsupported TIFF (" +
                    (sampleFormat == SAMPLEFORMAT_IEEEFP ? std::string("floating-point") : std::string("complex")) +
                    " samples)");
    const bool tiled = TIFFIsTiled(t);
    // JPEG data in YCbCr is handed over as RGB by libjpeg itself.
    if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR) {
        TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        photometric = PHOTOMETRIC_RGB;
    }
    // Grey (1..16 bits, bilevel included, with or without extra samples
    // such as alpha), palette (1..8 bits) and RGB (8 or 16 bits) are read row
    // by row as stored; other layouts through libtiff's RGBA reader.
    std::uint16_t extra = 0;
    std::uint16_t* extraTypes = nullptr;
    TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &extra, &extraTypes);
    std::uint16_t* maps[3] = {nullptr, nullptr, nullptr};
    const bool grey = (spp == 1 || spp == extra + 1) &&
                      (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) &&
                      (bps == 1 || bps == 2 || bps == 4 || bps == 8 || bps == 16);
    const bool palette = spp == 1 && photometric == PHOTOMETRIC_PALETTE &&
                         (bps == 1 || bps == 2 || bps == 4 || bps == 8) &&
                         TIFFGetField(t, TIFFTAG_COLORMAP, &maps[0], &maps[1], &maps[2]);
    const bool rgb = spp == 3 && photometric == PHOTOMETRIC_RGB && (bps == 8 || bps == 16);
    const bool rowByRow = grey || palette || rgb;
    // Tiles: a tile's rows are coded whole, so a tile wider than the image
    // costs its whole width for every row of the image (and libtiff's RGBA
    // reader decodes whole tiles, rows past the image too). What the tiles
    // decode to is held to the image: at most 8 times its pixels padded to
    // whole 256 x 256 tiles, so that any image in tiles of 256 (what tiffcp
    // writes), however narrow or small, reads.
    std::uint32_t tw = 0, tl = 0;
    if (tiled) {
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &tl);
        if (tw == 0 || tl == 0) throw Error(path + ": bad tile size");
        const std::uint64_t across = product((w + std::uint64_t{tw} - 1) / tw, tw);
        const std::uint64_t down = rowByRow ? h : product((h + std::uint64_t{tl} - 1) / tl, tl);
        const auto padded = [](std::uint64_t side) { return (side + 255) / 256 * 256; };
        if (product(across, down) > 8 * padded(w) * padded(h))
            throw Error(path + ": " + std::to_string(w) + " x " + std::to_string(h) + " image in tiles of " +
                        std::to_string(tw) + " x " + std::to_string(tl) + ": more than the image needs");
    }
    // What the decoder must produce: whole tiles, or the image's rows of
    // strips (subsampled colour counted as libtiff stores it).
    std::uint64_t decoded = 0;
    if (tiled)
        decoded = product(TIFFNumberOfTiles(t), TIFFTileSize64(t));
    else
        decoded = product(TIFFVStripSize64(t, h), config == PLANARCONFIG_SEPARATE ? spp : 1);
    // Each strip or tile takes an offset in the file; more than it could
    // list are refused before they are walked.
    const std::uint32_t striles = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    if (striles > size / 2) throw Error(path + ": more strips or tiles than the file can hold");
    refuseOnMessage();
    // Only the strips' and tiles' own bytes hold pixels: padding, comments
    // and unused space elsewhere in the file are no capacity.
    const std::uint64_t coded = codedBytes(t, striles, size);
    refuseOnMessage();
    // A JPEG strip or tile is a JPEG stream of its own (after the file's
    // JPEG tables), held to a JPEG file's limit of scans, and only what its
    // scans truly code counts (JpegScans), as in a JPEG file.
    std::uint64_t room = coded;
    if (compression == COMPRESSION_JPEG) {
        std::uint32_t tablesBytes = 0;
        const std::uint8_t* tables = nullptr;
        if (!TIFFGetField(t, TIFFTAG_JPEGTABLES, &tablesBytes, &tables)) tables = nullptr;
        std::uint64_t scanned = 0;
        for (std::uint32_t i = 0; i < striles; ++i) {
            const std::uint64_t at = TIFFGetStrileOffset(t, i), n = TIFFGetStrileByteCount(t, i);
            if (at >= size || n == 0) continue;
            const std::size_t bytes = static_cast<std::size_t>(std::min<std::uint64_t>(n, size - at));
            JpegScans scans;
            if (tables && tablesBytes >= 2) scans.walk(tables, tablesBytes);
            scans.walk(data + at, bytes);
            if (scans.count > kMostJpegScans)
                throw Error(path + ": JPEG " + (tiled ? "tile" : "strip") + " of " + std::to_string(scans.count) +
                            " scans: more than the limit of " + std::to_string(kMostJpegScans));
            scanned += scans.frame && !scans.arithmetic ? scans.coded : bytes;
        }
        refuseOnMessage();
        // Strips that share bytes still count them once.
        room = std::min(room, scanned);
    }
    const auto claim = [&](std::uint64_t pixelsPerByte, Ratio ratio) {
        checkClaim(path, maxPixels, w, h, static_cast<std::size_t>(room), pixelsPerByte, decoded, ratio);
    };
    switch (compression) {
        case COMPRESSION_NONE: claim(kMostPixelsPerByte, kStored); break;
        case COMPRESSION_PACKBITS: claim(kMostPixelsPerByte, kPackBits); break;
        case COMPRESSION_LZW: claim(kMostPixelsPerByte, kLzw); break;
        case COMPRESSION_DEFLATE:
        case COMPRESSION_ADOBE_DEFLATE: claim(kMostPixelsPerByte, kDeflate); break;
        case COMPRESSION_JPEG:
        case COMPRESSION_OJPEG: claim(kJpegPixelsPerByte, kMostDecoded); break;
        default: claim(kMostPixelsPerByte, kMostDecoded);
    }
    messages.readingPixels = true;
    Image img;
    img.width = static_cast<int>(w);
    img.height = static_cast<int>(h);

    // Decodes the first `rows` rows of tile `index` into `tile`. A large
    // tile is decoded first in part, then in parts four times longer, so
    // that its buffer follows what its data truly gives.
    const auto decodeTile = [&](std::uint32_t index, std::uint32_t rows, std::vector<std::uint8_t>& tile) {
        const std::uint64_t tileRow = TIFFTileRowSize64(t), tileBytes = TIFFTileSize64(t);
        if (tileRow == 0 || tileBytes < product(tileRow, tl)) throw Error(path + ": bad tile size");
        constexpr std::uint64_t kFirstPart = std::uint64_t{1} << 22;
        std::uint64_t part = std::min<std::uint64_t>(rows, std::max<std::uint64_t>(1, kFirstPart / tileRow));
        for (;;) {
            tile.resize(static_cast<std::size_t>(part * tileRow));
            const bool read = TIFFReadEncodedTile(t, index, tile.data(), static_cast<tmsize_t>(tile.size())) >= 0;
            refuseOnMessage();
            if (!read) throw Error(path + ": read error");
            if (part == rows) return;
            part = std::min<std::uint64_t>(rows, 4 * part);
        }
    };

    // Row by row, the first stored row on top; the image grows with the rows
    // decoded, so that a file whose data breaks off early has allocated
    // little.
    if (rowByRow) {
        TiffRows rows{w, bps, spp, grey, photometric == PHOTOMETRIC_MINISWHITE,
                      {nullptr, nullptr, nullptr}, false};
        if (palette) {
            // As libtiff's own reader: a map whose entries all fit 8 bits was
            // written as 8-bit.
            rows.map8 = true;
            for (int c = 0; c < 3; ++c) {
                rows.map[c] = maps[c];
                for (unsigned i = 0; i < (1u << bps); ++i) rows.map8 = rows.map8 && maps[c][i] < 256;
            }
        }
        img.channels = grey ? 1 : 3;
        const std::size_t rowBytes = static_cast<std::size_t>(w) * img.channels;
        const std::size_t total = rowBytes * h;
        // Separate planes hold a sample each: colour reads all three, grey
        // its first only.
        const bool separate = config == PLANARCONFIG_SEPARATE && spp > 1;
        if (separate) rows.spp = 1;
        const int planes = separate && !grey ? spp : 1;
        const auto fail = [&]() -> Error {
            refuseOnMessage();
            return Error(path + ": read error");
        };
        if (!tiled) {
            const std::uint64_t lineBytes = TIFFScanlineSize64(t);
            if (lineBytes < (static_cast<std::uint64_t>(w) * bps * (separate ? 1 : spp) + 7) / 8)
                throw Error(path + ": bad scanline");
            std::vector<std::uint8_t> line(static_cast<std::size_t>(lineBytes));
            for (int plane = 0; plane < planes; ++plane)
                for (std::uint32_t y = 0; y < h; ++y) {
                    if (TIFFReadScanline(t, line.data(), y, static_cast<std::uint16_t>(plane)) < 0) throw fail();
                    refuseOnMessage();
                    if (plane == 0) growTo(img.pixels, rowBytes * (y + 1), total);
                    rows.put(line.data(), 0, w, planes > 1 ? plane : -1, img.row(static_cast<int>(y)));
                }
        } else {
            const std::uint64_t tileRow = TIFFTileRowSize64(t);
            std::vector<std::uint8_t> tile;
            for (int plane = 0; plane < planes; ++plane)
                for (std::uint32_t ty = 0; ty < h; ty += tl) {
                    // Only the tile's rows that lie in the image are decoded.
                    const std::uint32_t down = std::min(tl, h - ty);
                    for (std::uint32_t tx = 0; tx < w; tx += tw) {
                        decodeTile(TIFFComputeTile(t, tx, ty, 0, static_cast<std::uint16_t>(plane)), down, tile);
                        // The rows grow once a tile of them has decoded.
                        if (plane == 0) growTo(img.pixels, rowBytes * (ty + down), total);
                        const std::uint32_t across = std::min(tw, w - tx);
                        for (std::uint32_t y = 0; y < down; ++y)
                            rows.put(tile.data() + y * tileRow, tx, across, planes > 1 ? plane : -1,
                                     img.row(static_cast<int>(ty + y)));
                    }
                }
        }
        return img;
    }

    // Other layouts (CMYK, YCbCr, colour with extra
    // samples...) through libtiff's RGBA reader, told the rows are stored top
    // first so that it too leaves the Orientation tag aside. It is handed
    // bands of rows, each twice the last, so that its raster and the image
    // grow with what the file decodes to; a band read again from its strip's
    // start costs at most as much once more.
    //
    // libtiff's reader takes a buffer of a whole strip or tile before it
    // decodes any of it, so the data is first decoded once through, a row or
    // a part of a tile at a time: data that breaks off is refused before that
    // buffer is taken, at twice the cost of a plain decode for these rare
    // layouts.
    if (!tiled) {
        std::vector<std::uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize64(t)));
        const int planes = config == PLANARCONFIG_SEPARATE ? spp : 1;
        for (int plane = 0; plane < planes; ++plane)
            for (std::uint32_t y = 0; y < h; ++y) {
                const bool read = TIFFReadScanline(t, line.data(), y, static_cast<std::uint16_t>(plane)) >= 0;
                refuseOnMessage();
                if (!read) throw Error(path + ": read error");
            }
    } else {
        std::vector<std::uint8_t> tile;
        for (std::uint32_t index = 0; index < striles; ++index) decodeTile(index, tl, tile);
    }
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    char why[1024] = "";
    TIFFRGBAImage rgba;
    if (!TIFFRGBAImageOK(t, why) || !TIFFRGBAImageBegin(&rgba, t, 1, why)) {
        refuseOnMessage();
        throw Error(path + ": unsupported TIFF layout (" + why + ")");
    }
    std::unique_ptr<TIFFRGBAImage, void (*)(TIFFRGBAImage*)> end(&rgba, TIFFRGBAImageEnd);
    rgba.req_orientation = ORIENTATION_TOPLEFT;
    img.channels = 3;
    const std::size_t rowBytes = static_cast<std::size_t>(w) * 3;
    std::vector<std::uint32_t> band;
    std::uint32_t rows = std::max<std::uint32_t>(1, (std::uint32_t{1} << 20) / w);
    for (std::uint32_t y = 0; y < h; y += rows, rows = rows > h / 2 ? h : 2 * rows) {
        const std::uint32_t n = std::min(rows, h - y);
        band.resize(static_cast<std::size_t>(w) * n);
        rgba.row_offset = static_cast<int>(y);
        rgba.col_offset = 0;
        const bool read = TIFFRGBAImageGet(&rgba, band.data(), w, n);
        refuseOnMessage();
        if (!read) throw Error(path + ": unsupported TIFF layout");
        growTo(img.pixels, rowBytes * (y + n), rowBytes * h);
        std::uint8_t* out = img.row(static_cast<int>(y));
        for (std::size_t i = 0; i < band.size(); ++i) {
            out[3 * i] = static_cast<std::uint8_t>(TIFFGetR(band[i]));
            out[3 * i + 1] = static_cast<std::uint8_t>(TIFFGetG(band[i]));
            out[3 * i + 2] = static_cast<std::uint8_t>(TIFFGetB(band[i]));
        }
    }
    return img;
}

// ---- JPEG -----------------------------------------------------------------

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = "";
    int code = 0;
};

void jpegFail(j_common_ptr info) {
    auto* err = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, err->message);
    err->code = info->err->msg_code;
    std::longjmp(err->jump, 1);
}

// libjpeg warns about data it cannot decode (a file cut short, a bad code, a
// marker inside a scan, a progression out of order) and fills what it lost
// with grey: such a file is refused. Warnings that lose nothing are let be:
// labels it does not know, stray bytes it skipped between segments or after a
// scan's data (it found the marker after them and every block was decoded
// whole), and a sequential scan whose unused progression fields are not 0.
void jpegMessage(j_common_ptr info, int level) {
    if (level >= 0) return;
    switch (info->err->msg_code) {
        case JWRN_JFIF_MAJOR:
        case JWRN_ADOBE_XFORM:
        case JWRN_BOGUS_ICC:
        case JWRN_EXTRANEOUS_DATA:
        case JWRN_NOT_SEQUENTIAL: return;
        default: jpegFail(info);
    }
}

// Decompresses `bytes`; `what` names the input in errors.
Image decompressJpeg(const std::string& what, const std::uint8_t* bytes, std::size_t size,
                     std::uint64_t maxPixels = kMostPixels) {
    jpeg_decompress_struct info;
    JpegError err;
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegFail;
    err.mgr.emit_message = jpegMessage;
    volatile bool created = false;
    Image img;
    if (setjmp(err.jump)) {
        // Features libjpeg does not have (a colour space it cannot convert,
        // lossless or hierarchical coding, samples of other than 8 bits, a
        // height given by a DNL marker after the scan, sampling factors
        // that are no multiples of each other, sides past 65,500, more than
        // 10 components) are not damage.
        const bool unsupported = err.code == JERR_CONVERSION_NOTIMPL || err.code == JERR_NOTIMPL ||
                                 err.code == JERR_SOF_UNSUPPORTED || err.code == JERR_BAD_PRECISION ||
                                 err.code == JERR_FRACT_SAMPLE_NOTIMPL || err.code == JERR_IMAGE_TOO_BIG ||
                                 err.code == JERR_COMPONENT_COUNT || err.code == JERR_WIDTH_OVERFLOW ||
                                 err.code == JERR_ARITH_NOTIMPL || err.code == JERR_NOT_COMPILED ||
                                 (err.code == JERR_EMPTY_IMAGE && info.image_height == 0 && info.image_width > 0);
        if (created) jpeg_destroy_decompress(&info);
        throw Error(what + (unsupported ? ": unsupported JPEG" : ": corrupt JPEG") +
                    (err.message[0] ? std::string(" (") + err.message + ")" : ""));
    }
    jpeg_create_decompress(&info);
    created = true;
    jpeg_mem_src(&info, bytes, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    // The whole claim is checked before libjpeg sets up for it: a file in
    // several scans has all its coefficients held at once. Only the scans'
    // own bytes count: comments and other segments hold no pixels. Huffman
    // coding takes at least a bit for every 8 x 8 block; arithmetic coding
    // has no such floor and is held to the limit of any coding.
    try {
        checkSize(info.image_width, info.image_height, what, maxPixels);
        if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK)
            throw Error(what + ": unsupported JPEG (CMYK colour)");
        const JpegScans scans = jpegScans(bytes, size);
        if (scans.count > kMostJpegScans)
            throw Error(what + ": JPEG of " + std::to_string(scans.count) + " scans: more than the limit of " +
                        std::to_string(kMostJpegScans));
        // Arithmetic coding has no floor of its own: every byte of its scans
        // counts, as for any coding. Huffman coding is held to the bytes
        // that code its blocks.
        if (scans.arithmetic)
            checkClaim(what, maxPixels, info.image_width, info.image_height, static_cast<std::size_t>(scans.bytes));
        else
            checkClaim(what, maxPixels, info.image_width, info.image_height, static_cast<std::size_t>(scans.coded),
                       kJpegPixelsPerByte);
    } catch (const Error&) {
        jpeg_destroy_decompress(&info);
        throw;
    }
    info.out_color_space = info.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&info);
    if (info.output_width == 0 || info.output_height == 0 ||
        static_cast<std::uint64_t>(info.output_width) * info.output_height > kMostPixels)
        longjmp(err.jump, 1);
    img.width = static_cast<int>(info.output_width);
    img.height = static_cast<int>(info.output_height);
    img.channels = info.output_components;
    // The rows grow as libjpeg gives them: a scan that breaks off early stops
    // the read with what was decoded allocated.
    const std::size_t rowBytes = static_cast<std::size_t>(img.width) * img.channels;
    while (info.output_scanline < info.output_height) {
        growTo(img.pixels, rowBytes * (info.output_scanline + 1), rowBytes * img.height);
        JSAMPROW row = img.row(static_cast<int>(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return img;
}

// ---- PNG ------------------------------------------------------------------

// The bytes of a PNG's image data: its first run of IDAT chunks, all that
// libpng inflates. Text, profiles and other chunks hold no pixels, and
// counting them would let padding stand for image data.
std::uint64_t pngImageDataBytes(const std::uint8_t* data, std::size_t size) {
    std::uint64_t bytes = 0;
    bool inRun = false;
    for (std::size_t at = 8; at + 8 <= size;) {
        const std::size_t length = static_cast<std::size_t>(data[at]) << 24 | data[at + 1] << 16 | data[at + 2] << 8 | data[at + 3];
        const bool idat = std::memcmp(data + at + 4, "IDAT", 4) == 0;
        if (!idat && inRun) break;
        inRun = idat;
        if (idat) bytes += std::min(length, size - at - 8);
        if (length > size - at - 8) break;
        at += 12 + length;
    }
    return bytes;
}

// The file's bytes as libpng's input, and libpng's first error.
struct PngSource {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool cutShort = false;
    char message[256] = "";
};

void pngFail(png_structp png, png_const_charp message) {
    auto* s = static_cast<PngSource*>(png_get_error_ptr(png));
    if (!s->message[0]) std::snprintf(s->message, sizeof s->message, "%s", message);
    png_longjmp(png, 1);
}

// Warnings (a damaged ancillary chunk, data past the last row) tell of
// nothing lost from the pixels.
void pngWarn(png_structp, png_const_charp) {}

void pngRead(png_structp png, png_bytep out, png_size_t n) {
    auto* s = static_cast<PngSource*>(png_get_io_ptr(png));
    if (n > s->size - s->at) {
        s->cutShort = true;
        png_error(png, "file cut short");
    }
    std::memcpy(out, s->data + s->at, n);
    s->at += n;
}

// The functions below hold no object of their own with a destructor: libpng
// leaves them by longjmp on an error.

// Reads the chunks up to the image data and sets libpng to hand over stored
// values: only the chunks that make the pixels are read (IHDR, PLTE, IDAT,
// IEND); every other chunk, compressed text and colour profiles included, is
// skipped unread, so that it costs no memory and no time but its CRC's. No
// gamma, colour profile, transparency or significant-bits chunk changes a
// sample. False on an error (its message in the source).
bool pngHeader(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    // libpng's own limit of a million pixels a side gives way to the
    // reader's, on the pixels in all (checkSize).
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    static const png_byte transparency[] = {'t', 'R', 'N', 'S', 0};
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, transparency, 1);
    png_read_info(png, info);
    const int type = png_get_color_type(png, info);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (type & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
    return true;
}

// Decodes the rows into `rows`, grown as they come: an interlaced image's
// seven passes one after the other, each as libpng gives it (a small image
// of its own), then the chunks to the end. Sets the samples a pixel has and
// the bytes a sample takes as libpng hands them over. libpng writes a whole
// row of the image's width whatever the pass: `row` takes it. False on an
// error.
bool pngRows(png_structp png, png_infop info, std::vector<std::uint8_t>& rows, std::vector<std::uint8_t>& row,
             int& channels, int& sampleBytes) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_update_info(png, info);
    channels = png_get_channels(png, info);
    sampleBytes = png_get_bit_depth(png, info) == 16 ? 2 : 1;
    if (channels != 1 && channels != 3) png_error(png, "unsupported layout");
    const std::size_t pixelBytes = static_cast<std::size_t>(channels) * sampleBytes;
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    const bool interlaced = png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7;
    const std::size_t total = static_cast<std::size_t>(w) * h * pixelBytes;
    row.resize(png_get_rowbytes(png, info));
    for (int pass = 0; pass < (interlaced ? 7 : 1); ++pass) {
        const png_uint_32 cols = interlaced ? PNG_PASS_COLS(w, pass) : w;
        const png_uint_32 passRows = interlaced ? PNG_PASS_ROWS(h, pass) : h;
        if (cols == 0) continue;  // libpng skips a pass of no columns
        for (png_uint_32 y = 0; y < passRows; ++y) {
            png_read_row(png, row.data(), nullptr);
            const std::size_t at = rows.size();
            growTo(rows, at + cols * pixelBytes, total);
            std::memcpy(rows.data() + at, row.data(), cols * pixelBytes);
        }
    }
    png_read_end(png, nullptr);
    return true;
}

Image readPng(const std::uint8_t* data, std::size_t size, const std::string& path, std::uint64_t maxPixels) {
    if (size < 33 || std::memcmp(data + 12, "IHDR", 4) != 0) throw Error(path + ": not a readable PNG");
    PngSource source{data, size};
    struct Structs {
        png_structp png = nullptr;
        png_infop info = nullptr;
        ~Structs() { png_destroy_read_struct(&png, &info, nullptr); }
    } structs;
    structs.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, pngFail, pngWarn);
    if (structs.png) structs.info = png_create_info_struct(structs.png);
    png_structp png = structs.png;
    png_infop info = structs.info;
    if (!png || !info) throw Error(path + ": out of memory");
    png_set_read_fn(png, &source, pngRead);
    if (!pngHeader(png, info))
        throw Error(path + (source.cutShort ? ": truncated PNG" : ": not a readable PNG (" + std::string(source.message) + ")"));
    // The header's bit depth, colour type and interlacing give the least the
    // image data must inflate to (samples, and a filter byte a row when not
    // interlaced); only the image data's own bytes can hold it.
    const std::uint64_t width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    const std::uint64_t depth = png_get_bit_depth(png, info), colourType = png_get_color_type(png, info);
    const bool interlaced = png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7;
    const std::uint64_t samples = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    const std::uint64_t rowBits = width * samples * depth;
    const std::uint64_t decoded = interlaced ? (rowBits * height + 7) / 8 : height * (1 + (rowBits + 7) / 8);
    checkClaim(path, maxPixels, static_cast<std::int64_t>(width), static_cast<std::int64_t>(height),
               pngImageDataBytes(data, size), kMostPixelsPerByte, decoded, kDeflate);
    std::vector<std::uint8_t> rows, row;
    int channels = 0, sampleBytes = 1;
    if (!pngRows(png, info, rows, row, channels, sampleBytes))
        throw Error(path + (source.cutShort ? ": truncated PNG" : ": corrupt PNG (" + std::string(source.message) + ")"));
    Image img;
    img.width = static_cast<int>(width);
    img.height = static_cast<int>(height);
    img.channels = channels;
    const std::size_t pixelSamples = static_cast<std::size_t>(width) * height * channels;
    const auto sample = [&](std::size_t i) {
        return sampleBytes == 1 ? rows[i] : static_cast<std::uint8_t>(nearest8(rows[2 * i] << 8 | rows[2 * i + 1]));
    };
    if (!interlaced && sampleBytes == 1) {
        img.pixels = std::move(rows);
    } else if (!interlaced) {
        img.pixels.resize(pixelSamples);
        for (std::size_t i = 0; i < pixelSamples; ++i) img.pixels[i] = sample(i);
    } else {
        img.pixels.resize(pixelSamples);
        std::size_t i = 0;
        for (int pass = 0; pass < 7; ++pass) {
            const png_uint_32 cols = PNG_PASS_COLS(width, pass), passRows = PNG_PASS_ROWS(height, pass);
            if (cols == 0) continue;
            for (png_uint_32 y = 0; y < passRows; ++y)
                for (png_uint_32 x = 0; x < cols; ++x)
                    for (int c = 0; c < channels; ++c)
                        img.row(static_cast<int>(PNG_ROW_FROM_PASS_ROW(y, pass)))[PNG_COL_FROM_PASS_COL(x, pass) * channels + c] =
                            sample(i++);
        }
    }
    return colourType == PNG_COLOR_TYPE_PALETTE ? greyWhenEveryPixelIs(std::move(img)) : img;
}

// ---- GIF ------------------------------------------------------------------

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

// ---- PGM / PPM ------------------------------------------------------------

// Binary (P5 grey, P6 colour) and plain (P2, P3: decimal samples) PGM/PPM.
// The header's claims are checked against the file's length before anything
// is allocated for the pixels.
Image readPnm(const std::uint8_t* f, std::size_t size, const std::string& path, std::uint64_t maxPixels) {
    std::size_t at = 0;
    const auto isSpace = [](int c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    // Skips whitespace and comments ('#' to the end of the line).
    const auto skip = [&]() {
        while (at < size) {
            if (f[at] == '#') {
                while (at < size && f[at] != '\n') ++at;
            } else if (isSpace(f[at])) {
                ++at;
            } else {
                break;
            }
        }
    };
    // A decimal number of at most `limit`, after whitespace and comments.
    const auto number = [&](long limit, const char* what) {
        skip();
        if (at >= size || f[at] < '0' || f[at] > '9') throw Error(path + ": bad PNM " + what);
        long v = 0;
        for (; at < size && f[at] >= '0' && f[at] <= '9'; ++at) {
            v = v * 10 + (f[at] - '0');
            if (v > limit) throw Error(path + ": bad PNM " + what);
        }
        return v;
    };
    if (size < 2 || f[0] != 'P' || (f[1] != '2' && f[1] != '3' && f[1] != '5' && f[1] != '6'))
        throw Error(path + ": unsupported PNM kind");
    if (size > 2 && !isSpace(f[2]) && f[2] != '#') throw Error(path + ": bad PNM header");
    const bool plain = f[1] == '2' || f[1] == '3';
    at = 2;
    const long w = number(static_cast<long>(kMostPixels), "header"), h = number(static_cast<long>(kMostPixels), "header");
    const long maxval = number(65535, "header");
    checkSize(w, h, path, maxPixels);
    if (maxval < 1) throw Error(path + ": bad PNM maximum");
    Image img;
    img.width = static_cast<int>(w);
    img.height = static_cast<int>(h);
    img.channels = f[1] == '2' || f[1] == '5' ? 1 : 3;
    const std::size_t samples = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * img.channels;
    const auto scaled = [&](long v) { return static_cast<std::uint8_t>((v * 255 + maxval / 2) / maxval); };
    if (plain) {
        // Every sample takes a digit and every one but the last a separator.
        if (size - at < 2 * samples - 1) throw Error(path + ": truncated PNM");
        img.pixels.resize(samples);
        for (std::size_t i = 0; i < samples; ++i) {
            skip();
            if (at >= size) throw Error(path + ": truncated PNM");
            img.pixels[i] = scaled(number(maxval, "sample"));
            if (at < size && !isSpace(f[at]) && f[at] != '#') throw Error(path + ": bad PNM sample");
        }
        return img;
    }
    // One whitespace byte ends the header of a binary file.
    if (at >= size || !isSpace(f[at])) throw Error(path + ": bad PNM header");
    ++at;
    const std::size_t bytes = maxval > 255 ? 2 : 1;
    if (size - at < samples * bytes) throw Error(path + ": truncated PNM");
    img.pixels.resize(samples);
    const std::uint8_t* raw = f + at;
    for (std::size_t i = 0; i < samples; ++i) {
        const long v = bytes == 2 ? (raw[2 * i] << 8) | raw[2 * i + 1] : raw[i];
        img.pixels[i] = scaled(std::min(v, maxval));
    }
    return img;
}

}  // namespace

Image toGrey(const Image& image) {
    if (image.channels == 1) return image;
    Image g;
    g.width = image.width;
    g.height = image.height;
    g.channels = 1;
    std::size_t n = static_cast<std::size_t>(image.width) * image.height;
    g.pixels.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* p = &image.pixels[3 * i];
        g.pixels[i] = static_cast<std::uint8_t>((77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8);
    }
    return g;
}

Image toRgb(const Image& image) {
    if (image.channels == 3) return image;
    Image c;
    c.width = image.width;
    c.height = image.height;
    c.channels = 3;
    c.pixels.resize(image.pixels.size() * 3);
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        c.pixels[3 * i] = c.pixels[3 * i + 1] = c.pixels[3 * i + 2] = image.pixels[i];
    return c;
}

Image decode(const std::uint8_t* data, std::size_t size, const std::string& name, int channels,
             std::uint64_t maxPixels) {
    Image img;
    switch (formatOf(data, size)) {
        case Format::Tiff: img = readTiff(data, size, name, maxPixels); break;
        case Format::Jpeg: img = decompressJpeg(name, data, size, maxPixels); break;
        case Format::Png: img = readPng(data, size, name, maxPixels); break;
        case Format::Gif: img = readGif(data, size, name, maxPixels); break;
        case Format::Pnm: img = readPnm(data, size, name, maxPixels); break;
        default: throw Error(name + ": unknown image format (." + extension(name) + ")");
    }
    if (channels == 1) return toGrey(img);
    if (channels == 3) return toRgb(img);
    return img;
}

Image read(const std::string& path, int channels, std::uint64_t maxPixels) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw Error(path + ": cannot open");
    const std::streamoff length = in.tellg();
    if (length < 0 || !in.seekg(0)) throw Error(path + ": cannot read");
    // The first bytes tell the format; a file of none is not read whole.
    // Exactly the file's bytes are kept, so that a read past them is a fault
    // the sanitizers see.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min<std::streamoff>(length, 8)));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        throw Error(path + ": cannot read");
    const std::streamoff head = static_cast<std::streamoff>(bytes.size());
    if (formatOf(bytes.data(), bytes.size()) != Format::Unknown && length > head) {
        bytes.resize(static_cast<std::size_t>(length));
        if (!in.read(reinterpret_cast<char*>(bytes.data() + head), length - head))
            throw Error(path + ": cannot read");
    }
    return decode(bytes.data(), bytes.size(), path, channels, maxPixels);
}

bool hasImageExtension(const std::string& path) {
    const std::string::size_type slash = path.find_last_of('/');
    const std::string ext = extension(slash == std::string::npos ? path : path.substr(slash + 1));
    for (const char* known : {"tif", "tiff", "jpg", "jpeg", "png", "gif", "pgm", "ppm"})
        if (ext == known) return true;
    return false;
}

void writePng(const std::string& path, const Image& image) {
    if (image.channels != 1 && image.channels != 3) throw Error(path + ": PNG needs 1 or 3 channels");
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = image.channels == 1 ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), 0, nullptr))
        throw Error(path + ": cannot write PNG");
}

Image decodeJpeg(const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty()) throw Error("JPEG bytes: empty");
    return decompressJpeg("JPEG bytes", bytes.data(), bytes.size());
}

std::vector<std::uint8_t> encodeJpeg(const Image& image, int quality, JpegCoding coding) {
    if ((image.channels != 1 && image.channels != 3) || image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * image.channels)
        throw Error("JPEG encoding: unsupported image");
    jpeg_compress_struct info;
    JpegError err;
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegFail;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        throw Error("JPEG encoding failed");
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = image.channels;
    info.in_color_space = image.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, std::clamp(quality, 1, 100), TRUE);
    if (coding == JpegCoding::Progressive) jpeg_simple_progression(&info);
    if (coding == JpegCoding::Arithmetic) info.arith_code = TRUE;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.row(static_cast<int>(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<std::uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

void writePnm(const std::string& path, const Image& image) {
    std::ofstream out(path, std::ios::binary);
    if (!out) throw Error(path + ": cannot write");
    out << (image.channels == 1 ? "P5\n" : "P6\n") << image.width << ' ' << image.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(image.pixels.data()), static_cast<std::streamsize>(image.pixels.size()));
    if (!out) throw Error(path + ": write error");
}

}  // namespace imageio
