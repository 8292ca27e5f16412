/*
 * Builds the byte payloads that the CCompar tests hand to the matcher. Synth::build packs the
 * singular-point, minutia and neighbour sections bit by bit through BitWriter and takes the raw
 * fourth and mask sections as given. It lays the sections after a 67-byte head, at offset 21 in a
 * zero-filled kPayloadBytes buffer, then writes the offsets, sizes and header fields that describe
 * them. plainMask supplies the default mask. suitePayloads instead extracts real payloads from
 * suite images, once per program.
 */
#include "ComparFixtures.h"

#include <algorithm>
#include <string>

#include "extraction/singular_support.h"
#include "fingerengine/extraction/EngineTemplate.h"
#include "fingerengine/extraction/ExtractionHolder.h"
#include "imageio/imageio.h"
#include "planedump/extractimage.h"
#include "support/testdata.h"

namespace compar_test {

// Bits go out least significant first. A zero byte is appended whenever the cursor reaches a byte
// not yet stored, so bytes always holds exactly the bytes touched; put(5, 3) at bit 0 gives 0x05.
void BitWriter::put(std::uint64_t value, int width) {
    for (int b = 0; b < width; ++b, ++bit) {
        if ((bit >> 3) >= bytes.size()) bytes.push_back(0);
        if ((value >> b) & 1u) bytes[bit >> 3] = static_cast<std::uint8_t>(bytes[bit >> 3] | (1u << (bit & 7)));
    }
}

// Width and height are little-endian 16-bit words. Runs then alternate background and foreground,
// each at most 255, with 0-length runs joining longer stretches. A 20×15 grid of 300 cells becomes
// 0, 255, 0, 45.
std::vector<std::uint8_t> plainMask(int gridW, int gridH) {
    std::vector<std::uint8_t> s = {std::uint8_t(gridW), std::uint8_t(gridW >> 8), std::uint8_t(gridH),
                                   std::uint8_t(gridH >> 8)};
    // Background run of 0, then the whole grid as foreground.
    int n = gridW * gridH;
    s.push_back(0);
    while (n > 255) {
        s.push_back(255);
        s.push_back(0);
        n -= 255;
    }
    s.push_back(std::uint8_t(n));
    return s;
}

namespace {

void put16(std::vector<std::uint8_t>& d, std::size_t at, int v) {
    d[at] = std::uint8_t(v);
    d[at + 1] = std::uint8_t(v >> 8);
}
void put32(std::vector<std::uint8_t>& d, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + i] = std::uint8_t(v >> (8 * i));
}

// Returns the smallest b with 2^b greater than m, which is the bit count needed to hold m:
// bitsFor(7) is 3, bitsFor(32) is 6, and bitsFor(0) is 0.
int bitsFor(int m) {
    int b = 0;
    while (m > 0 && (1 << b) <= m) ++b;
    return b;
}

}  // namespace

std::vector<std::uint8_t> Synth::build() const {
    // Sections.
    std::vector<std::uint8_t> singular;
    if (!points.empty()) {
        BitWriter w;
        // All eight field widths, as the engine writes them.
        w.put(std::uint64_t(12) | std::uint64_t(12) << 4 | std::uint64_t(5) << 8 | std::uint64_t(8) << 12 |
                  std::uint64_t(6) << 16 | std::uint64_t(8) << 20,
              32);
        for (const SynthPoint& p : points) {
            w.put(std::uint64_t(p.x), 12);
            w.put(std::uint64_t(p.y), 12);
            w.put(std::uint64_t(p.kind), 5);
            // Strength is stored less 24, so the default 40 is written as 16.
            w.put(std::uint64_t(p.strength - 24), 8);
            w.put(std::uint64_t(p.quality), 6);
            w.put(std::uint64_t(p.direction), 8);
        }
        singular = w.done();
    }
    std::vector<std::uint8_t> minutia;
    if (!minutiae.empty()) {
        BitWriter w;
        // The header nibbles carry widthX, widthY, 1, widthValue, 8 and 8, the same widths the
        // record loop below uses, so changing a Synth width keeps header and records in step.
        w.put(std::uint64_t(widthX) | std::uint64_t(widthY) << 4 | std::uint64_t(1) << 8 | std::uint64_t(widthValue) << 12 |
                  std::uint64_t(8) << 16 | std::uint64_t(8) << 20,
              32);
        for (const SynthMinutia& m : minutiae) {
            w.put(std::uint64_t(m.x), widthX);
            w.put(std::uint64_t(m.y), widthY);
            w.put(std::uint64_t(m.type), 1);
            w.put(std::uint64_t(m.value), widthValue);
            w.put(std::uint64_t(m.qualityByte), 8);
            w.put(std::uint64_t(m.direction), 8);
        }
        minutia = w.done();
        // minutiaPad zero bytes enlarge the section, and so the size the head reports for it.
        minutia.insert(minutia.end(), std::size_t(minutiaPad), 0);
    }
    std::vector<std::uint8_t> ridge;
    if (!minutiae.empty()) {
        const int n = int(minutiae.size());
        // wn is the width of each minutia's base index, enough to hold n, so 5 minutiae give 3. ww
        // is bitsFor(32), which is 6, so the width field can carry widths up to 32.
        const int wn = bitsFor(n), ww = bitsFor(wn > 0 ? 32 : 0);
        BitWriter w;
        w.put(std::uint64_t(wn) << 16 | std::uint64_t(ww) << 20, 24);
        for (const SynthMinutia& m : minutiae) {
            // Ridge ends get 2*kernel-1 slots and junctions 2*kernel+1, so 9 or 11 at kernel 5.
            // Slots past m.slots are written empty.
            const int count = m.type == 1 ? 2 * kernel - 1 : 2 * kernel + 1;
            int low = 1 << 20, high = -1;
            for (int k = 0; k < count; ++k) {
                const SynthMinutia::Slot s = std::size_t(k) < m.slots.size() ? m.slots[std::size_t(k)]
                                                                            : SynthMinutia::Slot{};
                // Code 0 takes 2 bits. Codes whose low two bits are 3 take 4 bits plus a flag bit.
                // Any other code takes 3 bits.
                if (s.code == 0) {
                    w.put(0, 2);
                } else if ((s.code & 3) == 3) {
                    w.put(std::uint64_t(s.code), 4);
                    w.put(std::uint64_t(s.flag), 1);
                } else {
                    w.put(std::uint64_t(s.code), 3);
                }
                if (s.code) {
                    low = std::min(low, s.neighbour);
                    high = std::max(high, s.neighbour);
                }
            }
            // With no occupied slot the base and width are both 0. Otherwise neighbours 3 and 10
            // give base 3 and width bitsFor(7), which is 3. Each override replaces its value.
            if (high < 0) low = 0;
            if (baseOverride >= 0) low = baseOverride;
            const int width = offsetWidthOverride >= 0 ? offsetWidthOverride : (high < 0 ? 0 : bitsFor(high - low));
            w.put(std::uint64_t(low), wn);
            w.put(std::uint64_t(width), ww);
            // Offsets follow only for occupied slots, each relative to the base and written in at
            // most 32 bits.
            for (const SynthMinutia::Slot& s : m.slots)
                if (s.code) w.put(std::uint64_t(s.neighbour - low), std::min(width, 32));
        }
        ridge = w.done();
        ridge.insert(ridge.end(), std::size_t(ridgePad), 0);
    }
    // The mask grid counts 8-pixel cells, rounded up, so 160×120 gives 20×15.
    const std::vector<std::uint8_t> maskBytes = noMask ? std::vector<std::uint8_t>{} : mask.empty() ? plainMask((width + 7) / 8, (height + 7) / 8) : mask;

    // Head and layout: sections in template order after the 67-byte head.
    std::vector<std::uint8_t> d(kPayloadBytes, 0);
    // The template starts at 21. The outer head before it holds the total length at 0, a 1 at 4,
    // the minutia count at 11 and the quality at 14.
    const std::size_t e = 21;
    // The third slot has no section, but its offset word is still written and equals the fourth
    // section's offset. Offsets count from the template start, beginning at 67.
    const std::vector<std::uint8_t>* sections[6] = {&singular, &minutia, nullptr, &fourth, &maskBytes, &ridge};
    std::uint32_t at = 67;
    for (int s = 0; s < 6; ++s) {
        put32(d, e + 35 + 4 * std::size_t(s), at);
        if (sections[s]) {
            std::copy(sections[s]->begin(), sections[s]->end(), d.begin() + std::ptrdiff_t(e + at));
            at += std::uint32_t(sections[s]->size());
        }
    }
    put32(d, e + 59, at);
    // Without lengthOverride, the size is the end offset plus one. It is written at the template
    // start and at e+63, and the outer length adds the 21 head bytes.
    const std::uint32_t size = lengthOverride ? std::uint32_t(lengthOverride) : at + 1;
    put32(d, e + 0, size);
    put32(d, e + 63, size);
    d[e + 4] = std::uint8_t(format);
    d[e + 10] = std::uint8_t(quality);
    d[e + 11] = std::uint8_t(spacing);
    d[e + 13] = std::uint8_t(scan);
    d[e + 17] = std::uint8_t(kernel);
    d[e + 18] = std::uint8_t(singular.size());
    put16(d, e + 19, int(minutia.size()));
    put16(d, e + 23, int(fourth.size()));
    put16(d, e + 25, int(maskBytes.size()));
    put32(d, e + 27, std::uint32_t(ridge.size()));
    put16(d, e + 31, width);
    put16(d, e + 33, height);
    put32(d, 0, 21 + size);
    d[4] = 1;
    put16(d, 11, int(minutiae.size()));
    d[14] = std::uint8_t(quality);
    return d;
}

const std::vector<std::vector<std::uint8_t>>& suitePayloads() {
    static const std::vector<std::vector<std::uint8_t>> payloads = [] {
        std::vector<std::vector<std::uint8_t>> out;
        dy6t::ExtractionHolder holder;
        const std::vector<std::string> suite = sptest::fvcSuite();
        // One image of each data base keeps the suite quick.
        for (std::size_t i = 0; i < suite.size() && out.size() < 4; i += std::max<std::size_t>(1, suite.size() / 4)) {
            const imageio::Image grey = imageio::read(testdata::path(suite[i]), 1);
            planedump::Extracted x = planedump::extractImage(holder, grey, sptest::fvcDpi(suite[i]));
            // Images whose extraction returns a nonzero code are dropped, so fewer than four
            // payloads may come back.
            if (x.code == 0) out.push_back(std::move(x.payload));
        }
        return out;
    }();
    return payloads;
}

}  // namespace compar_test
