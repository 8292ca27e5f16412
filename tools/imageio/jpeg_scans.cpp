#include "imageio/jpeg_scans.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

#include <jpeglib.h>

namespace imageio::detail {
namespace {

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

}  // namespace

void JpegScans::walk(const std::uint8_t* d, std::size_t n) {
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

void JpegScans::segment(std::uint8_t marker, const std::uint8_t* b, std::size_t n) {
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
std::uint64_t JpegScans::scan(const std::uint8_t* head, std::size_t headBytes, const std::uint8_t* d,
                              std::size_t from, std::size_t n) {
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

JpegScans jpegScans(const std::uint8_t* d, std::size_t n) {
    JpegScans scans;
    scans.walk(d, n);
    return scans;
}

}  // namespace imageio::detail
