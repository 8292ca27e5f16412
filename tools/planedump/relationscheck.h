#pragma once
// Checks what the CCompar matcher's unpacker reads from a native payload
// against what the engine wrote: the template read back by the engine's own
// reader, and the ridge-relation section read bit by bit here (an
// independent reader of the writer's layout).
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fingerengine/extraction/EngineTemplate.h"
#include "fingerengine/templates/ccompar/ComparTemplateUnpacker.h"

namespace planedump {

struct RelationSlot {
    int code = 0;  // as written: 0, or g + 4 b, or 4 o + 3
    int flag = 0;
    int neighbour = -1;
};

// A ridge-relation section (`section`, `length` bytes) written for minutiae
// of the given kinds (1: ridge end, else junction) with kernel size K, one
// list of slots per minutia; false when it does not follow the layout.
inline bool readRelationSlots(const std::uint8_t* section, std::size_t length, const std::vector<int>& kinds, int K,
                              std::vector<std::vector<RelationSlot>>& out) {
    out.clear();
    if (length == 0) return true;
    std::uint64_t bit = 0;
    bool bad = false;
    auto get = [&](int w) {
        std::uint64_t v = 0;
        for (int b = 0; b < w; ++b, ++bit) {
            if ((bit >> 3) >= length) {
                bad = true;
                return std::uint64_t(0);
            }
            v |= std::uint64_t((section[bit >> 3] >> (bit & 7)) & 1u) << b;
        }
        return v;
    };
    for (int want : {4, 3, 2, 1})
        if (int(get(4)) != want) return false;
    const int wBase = int(get(4)), wWidth = int(get(4));
    for (std::size_t i = 0; i < kinds.size() && !bad; ++i) {
        std::vector<RelationSlot> slots(std::size_t(kinds[i] == 1 ? 2 * K - 1 : 2 * K + 1));
        for (RelationSlot& s : slots) {
            const int g = int(get(2));
            if (g == 3) {
                s.code = 3 + 4 * int(get(2));
                s.flag = int(get(1));
            } else if (g != 0) {
                s.code = g + 4 * int(get(1));
            }
        }
        const int base = int(get(wBase)), w = int(get(wWidth));
        for (RelationSlot& s : slots)
            if (s.code != 0) s.neighbour = base + int(get(w));
        out.push_back(std::move(slots));
    }
    return !bad && (bit + 7) / 8 == length;
}

// The ridge-relation section of `t` (at `section`, `length` bytes).
inline bool readRelationSlots(const std::uint8_t* section, std::size_t length, const dy6t::EngineTemplateContents& t,
                              std::vector<std::vector<RelationSlot>>& out) {
    std::vector<int> kinds;
    for (int i = 0; i < t.minutiaCount; ++i) kinds.push_back(t.minutiae[i].kind);
    return readRelationSlots(section, length, kinds, t.kernelSize, out);
}

// Number of differences between the unpacker's records after a successful
// Unpack of `payload` (mask in `mask`) and what the engine wrote; the first
// few are described in `notes`.
inline int relationDifferences(const dy6t::ComparTemplateUnpacker& u, const std::uint8_t* mask,
                               const std::uint8_t* payload, std::string* notes) {
    int differences = 0;
    auto differ = [&](const char* what, int index, long wrote, long read) {
        if (wrote == read) return;
        if (++differences <= 5 && notes) {
            char line[160];
            std::snprintf(line, sizeof line, "%s %d: wrote %ld, read %ld\n", what, index, wrote, read);
            *notes += line;
        }
    };
    const std::uint32_t size = payload[0] | payload[1] << 8 | payload[2] << 16 | std::uint32_t(payload[3]) << 24;
    auto t = std::make_unique<dy6t::EngineTemplateContents>();
    if (size < 21 || dy6t::readEngineTemplate(payload + 21, size - 21, t.get()) != 0) {
        if (notes) *notes += "the engine's reader refuses the template\n";
        return 1;
    }
    differ("minutia count", 0, t->minutiaCount, u.minutiaCount);
    differ("singular count", 0, t->singularCount, u.singularCount);
    for (int i = 0; i < t->singularCount && i < u.singularCount; ++i) {
        const dy6t::EngineRecord& w = t->singular[i];
        const dy6t::ComparSingularRecord& r = u.singular[i];
        differ("singular x", i, w.x, r.x);
        differ("singular y", i, w.y, r.y);
        differ("singular kind", i, w.kind, r.kind);
        differ("singular strength", i, w.value, r.strength);
        differ("singular quality", i, w.quality, r.quality);
        differ("singular direction", i, w.direction, r.direction);
    }
    std::vector<std::vector<RelationSlot>> slots;
    const std::uint8_t* e = payload + 21;
    if (!readRelationSlots(e + t->sectionOffset[dy6t::kSectionRidgeRelations],
                           t->sectionLength[dy6t::kSectionRidgeRelations], *t, slots)) {
        if (notes) *notes += "the ridge-relation section does not follow the layout\n";
        return differences + 1;
    }
    for (int i = 0; i < t->minutiaCount && i < u.minutiaCount; ++i) {
        const dy6t::EngineRecord& w = t->minutiae[i];
        const dy6t::ComparMinutiaRecord& r = u.minutiae[i];
        differ("minutia x", i, w.x, r.x);
        differ("minutia y", i, w.y, r.y);
        differ("minutia kind", i, w.kind, r.type);
        differ("minutia quality byte", i, w.quality, r.qualityByte);
        differ("minutia direction", i, w.direction, r.direction);
        const std::vector<RelationSlot>* mine = std::size_t(i) < slots.size() ? &slots[std::size_t(i)] : nullptr;
        differ("slot count", i, mine ? long(mine->size()) : 0L, r.slotCount);
        for (int k = 0; k < dy6t::kComparSlots; ++k) {
            const RelationSlot s = mine && std::size_t(k) < mine->size() ? (*mine)[std::size_t(k)] : RelationSlot{};
            int code = s.code;
            if (code != 0 && s.neighbour >= 0 && s.neighbour < t->minutiaCount && t->minutiae[s.neighbour].kind == 1)
                code |= 8;
            differ("neighbour code", i * 100 + k, code, r.neighbourCode[k]);
            differ("neighbour flag", i * 100 + k, s.flag, r.neighbourFlag[k]);
            if (s.code != 0) differ("neighbour index", i * 100 + k, s.neighbour, r.neighbourIndex[k]);
        }
    }
    differ("mask width", 0, t->maskWidth, u.maskWidth);
    differ("mask height", 0, t->maskHeight, u.maskHeight);
    if (t->maskWidth == u.maskWidth && t->maskHeight == u.maskHeight)
        for (int c = 0; c < t->maskWidth * t->maskHeight; ++c)
            differ("mask cell", c, t->mask[c] ? dy6t::kComparMaskForeground : dy6t::kComparMaskBackground, mask[c]);
    return differences;
}

}  // namespace planedump
