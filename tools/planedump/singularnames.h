#pragma once
// Names for the engine's singular-point kinds and pattern classes, printed
// beside the numbers by the finger-engine tools. Loop sides are as the image
// shows the print: a right loop opens towards the image's right edge (its
// delta lies to the left of its core).
#include <string>

#include "fingerengine/extraction/SingularPointList.h"
#include "fingerengine/extraction/stages/Votes.h"

namespace planedump {

// "core", "delta", "whorl", "reference point", with ", rejected" for bit 0x80.
inline std::string kindName(int kind) {
    std::string name;
    switch (kind & 0x7F) {
        case dy6t::kWhorl: name = "whorl"; break;
        case dy6t::kCore: name = "core"; break;
        case dy6t::kDelta: name = "delta"; break;
        case dy6t::kReferencePoint: name = "reference point"; break;
        default: name = "kind " + std::to_string(kind & 0x7F); break;
    }
    if (kind & dy6t::kRejected) name += ", rejected";
    return name;
}

namespace detail {
struct BitName {
    int bits;
    const char* name;
};
inline std::string joinBits(int value, const BitName* names, int count) {
    std::string text;
    int named = 0;
    for (int i = 0; i < count; ++i)
        if ((value & names[i].bits) == names[i].bits) {
            if (!text.empty()) text += " or ";
            text += names[i].name;
            named |= names[i].bits;
        }
    if (value & ~named) text += (text.empty() ? "" : " or ") + std::string("unnamed bits");
    return text;
}
}  // namespace detail

// The pattern class: one name, or the names of its bits joined by "or" (the
// classifier sets several bits where the points fit more than one pattern).
inline std::string patternClassName(int patternClass) {
    namespace p = dy6t::pattern;
    switch (patternClass) {
        case p::kTwoCoresApart: return "two cores apart";
        case p::kTwinCores: return "twin cores";
        case p::kUnclassifiable: return "unclassifiable";
        default: break;
    }
    static const detail::BitName kNames[] = {
        {p::kPlain, "arch"},           {p::kTented, "tented arch"},
        {p::kLoopSideA, "right loop"}, {p::kLoopSideB, "left loop"},
        {p::kWhorlSideA, "whorl leaning right"}, {p::kWhorlSideB, "whorl leaning left"},
        {p::kUndecided, "undecided"},
    };
    return patternClass == 0 ? "none" : detail::joinBits(patternClass, kNames, 7);
}

// The flags byte: the class's low byte, 0x80 standing for any class bit above.
inline std::string patternFlagsName(int flags) {
    namespace p = dy6t::pattern;
    static const detail::BitName kNames[] = {
        {p::kPlain, "arch"},      {p::kTented, "tented arch"}, {p::kLoopSideA, "right loop"},
        {p::kLoopSideB, "left loop"}, {p::kUndecided, "undecided"},
        {0x80, "whorl, two cores or unclassifiable"},
    };
    return flags == 0 ? "none" : detail::joinBits(flags, kNames, 6);
}

}  // namespace planedump
