/*
 * A fixed table maps each plane key, alone or as an inclusive range, to a short name for file
 * names, the levels it appears on and a line of description. Each lookup scans the table in order
 * and takes the first entry whose range holds the key. For a range entry the number shown is
 * numberBase + key - first: it is appended to the name and put in place of the first " N" of the
 * meaning. A key outside every entry falls back to "plane" and "not in the catalogue".
 * printCatalogue prints every entry as an aligned table.
 */
#pragma once
// What the extraction engine's planes hold, by key: a short name for file names
// and a line for people. Shared by the finger-engine tools.
#include <cstdio>
#include <string>

namespace planedump {

struct PlaneInfo {
    // Both ends are inclusive; an entry with first == last is a single key and gets no number.
    int first, last;      // keys first..last share one entry
    // Example: distance-vote covers 64..73 with base 3, so key 68 shows as 3 + 68 - 64 = 7,
    // "distance-vote-7".
    int numberBase;       // shown after the name of a multi-key entry: base + key - first
    // Free text such as "1..3" or "any", only printed and never checked against the levels where a
    // plane really exists.
    const char* levels;
    // Used in output file names, so it holds no spaces or slashes.
    const char* name;
    // For a range entry, the first " N" is the place where the number goes.
    const char* meaning;
};

// Singular-point chain and feature chain planes, by key.
inline const PlaneInfo kPlaneCatalogue[] = {
    {0, 0, 0, "0", "working", "working grey image from the intake (contrast stretched)"},
    {1, 1, 0, "0", "grey", "copy of the working image that the later stages read"},
    {3, 3, 0, "0", "ridge-map", "ridge map: 3 ridge, 128 valley, 255 outside; skeleton codes after thinning"},
    {4, 4, 0, "0", "ridge-map-2", "second ridge map of the same kind"},
    {5, 5, 0, "0", "band-pass", "band-pass response (127 = 0)"},
    {6, 6, 0, "0", "rank-smoothed", "ridge-directed rank smoothing"},
    {9, 9, 0, "0", "gradient-vertical", "vertical derivative, contrast normalised (127 = no change)"},
    {10, 10, 0, "0", "gradient-antidiagonal", "anti-diagonal derivative, contrast normalised (127 = no change)"},
    {11, 11, 0, "0", "gradient-horizontal", "horizontal derivative, contrast normalised (127 = no change)"},
    {12, 12, 0, "0", "gradient-diagonal", "diagonal derivative, contrast normalised (127 = no change)"},
    {32, 32, 0, "3", "block-orientation", "block ridge orientation, degrees 0..179"},
    {33, 33, 0, "3", "fitted-orientation", "block orientation fitted to the neighbours' votes, degrees 0..179"},
    {34, 34, 0, "1..3", "vector-orientation", "orientation of the smoothed orientation vector, degrees 0..179"},
    {35, 35, 0, "3", "smoothed-orientation", "smoothed block orientation, degrees 0..179"},
    {36, 36, 0, "1..3", "refined-orientation", "orientation refined from pixel gradients, degrees 0..179"},
    {37, 37, 0, "1..3", "singular-direction", "direction of a singular point, 2-degree units"},
    {38, 41, 0, "3", "axis-angle", "best angle measured along gradient axis N"},
    {48, 48, 0, "1..3", "polarity", "side of the ridge flow: perpendicular direction (2-degree units) or deviation side"},
    {49, 49, 0, "1..3", "deviation", "orientation deviation 0..180 (0 = rejected)"},
    {56, 56, 0, "1..3", "period-class", "ridge period class 3..12"},
    {57, 57, 0, "1..3", "period-filter-mean", "mean period filter index of the 8 neighbours"},
    {64, 73, 3, "1..3", "distance-vote", "votes for a ridge distance of N pixels"},
    {96, 105, 3, "3", "suppressed-vote", "votes for a ridge distance of N pixels, harmonics suppressed"},
    {112, 112, 0, "3", "block-strength", "strength of the block orientation"},
    {113, 113, 0, "3", "fitted-strength", "strength of the fitted orientation"},
    {114, 114, 0, "3", "clipped-strength", "block strength with isolated peaks clipped"},
    {115, 115, 0, "3", "agreement-strength", "block strength weighted by the pixel gradients' agreement"},
    {116, 116, 0, "3", "period-vote", "largest ridge period vote"},
    {117, 117, 0, "3", "orientation-disagreement", "orientation disagreement 0..90"},
    {118, 118, 0, "3", "period-uncertainty", "ridge period uncertainty 0..90 (0 = sharp)"},
    {119, 122, 0, "3", "axis-strength", "strength of the best angle along gradient axis N"},
    {128, 128, 0, "0..3", "block-flags",
     "block flags: 0x01 background, 0x02 and 0x04 reliable region, 0x08 scored, 0x10 singular region, "
     "0x20 usable, 0x40 unreliable"},
    {129, 129, 0, "1..3", "singular-mark", "singular point: 1 whorl, 2 core, 8 delta; 64 or type | 0x80 next to one"},
    {130, 130, 0, "1", "singular-chain-level1", "left by the singular-point chain for segmentation and enhancement"},
    {144, 144, 0, "1..3", "vector-magnitude", "magnitude of the smoothed orientation vector"},
    {145, 145, 0, "1..3", "ridge-reliability", "ridge reliability (127 = 0)"},
    {147, 147, 0, "1..3", "ridge-quality", "ridge quality 0..63"},
    {152, 152, 0, "1..3", "singular-number", "number of the singular block, 0..239 (255 none)"},
    {160, 160, 0, "3", "block-state", "block state: 0 regular, 1 whorl, 2 core, 8 delta, 128 excluded"},
    {161, 161, 0, "1..3", "pixel-class", "pixel class 2, 8 or 16, bit 0x01 = finished"},
    {162, 162, 0, "1..3", "skeleton-present", "255 where the pixel holds skeleton pixels"},
    {163, 163, 0, "1", "smoothing-budget", "smoothing budget 0..4"},
    {164, 164, 0, "1", "end-near-frame", "ridge end near the frame: 8 drop, 4 flag, 2 keep"},
    {176, 176, 0, "1", "minutia-list", "minutia list (14-byte records)"},
    {179, 179, 0, "1", "ridge-relations", "bit-packed ridge-relation section"},
    {240, 243, 0, "any", "scratch", "scratch plane N of the running stage"},
    {256, 259, 0, "3", "first-round-axis-angle", "best angle along gradient axis N after the first round"},
    {261, 264, 0, "3", "first-round-axis-strength", "strength along gradient axis N after the first round"},
    {272, 272, 0, "0", "gradient-angle", "pixel gradient angle / 2"},
    {273, 273, 0, "0", "gradient-magnitude", "pixel gradient magnitude / 4 (low eight bits)"},
};

// A linear scan that returns the first match. The listed ranges do not overlap, so at most one
// entry fits. Keys in the gaps, such as 42 or 260, give nullptr.
inline const PlaneInfo* findPlane(int key) {
    for (const PlaneInfo& p : kPlaneCatalogue)
        if (key >= p.first && key <= p.last) return &p;
    return nullptr;
}

// "distance-vote-5", "block-orientation", or "plane" for a key not listed.
inline std::string planeName(int key) {
    const PlaneInfo* p = findPlane(key);
    // Callers build file names from this, so an unknown key still yields a usable stem.
    if (!p) return "plane";
    if (p->first == p->last) return p->name;
    // Example: key 96 in suppressed-vote (96..105, base 3) gives "suppressed-vote-3".
    return std::string(p->name) + "-" + std::to_string(p->numberBase + key - p->first);
}

// The meaning with N filled in for a multi-key entry.
inline std::string planeMeaning(int key) {
    const PlaneInfo* p = findPlane(key);
    if (!p) return "not in the catalogue";
    std::string text = p->meaning;
    // Only the first occurrence is found, and the match is case-sensitive. A meaning without " N"
    // is returned unchanged even for a range entry.
    const std::string::size_type n = text.find(" N");
    // The replacement starts one past the space, so only the letter N is swapped. Example: key 40
    // in axis-angle (38..41, base 0) reads "... along gradient axis 2".
    if (p->first != p->last && n != std::string::npos)
        text.replace(n + 1, 1, std::to_string(p->numberBase + key - p->first));
    return text;
}

inline void printCatalogue(std::FILE* out) {
    // The header uses the same widths as the rows below, so the columns line up unless a name is
    // longer than 26 characters.
    std::fprintf(out, "%-9s %-6s %-26s %s\n", "key", "levels", "name", "content");
    for (const PlaneInfo& p : kPlaneCatalogue) {
        // A range is printed as "38..41" and a single key as "38".
        const std::string keys =
            p.first == p.last ? std::to_string(p.first) : std::to_string(p.first) + ".." + std::to_string(p.last);
        std::string name = p.name;
        // "-N" stands for the number that planeName appends to each key of the range.
        if (p.first != p.last) name += "-N";
        std::fprintf(out, "%-9s %-6s %-26s %s\n", keys.c_str(), p.levels, name.c_str(), p.meaning);
    }
}

}  // namespace planedump
