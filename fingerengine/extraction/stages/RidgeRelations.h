#pragma once
// Helpers of the ridge-relation stage, visible for tests.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace dy6t {

class Codex;
struct Level;
struct EngineRecord;

// The steps of side-ridge lines over level-0 planes of one width, by line
// vector, each made once when first needed and kept between runs: a line's
// step count, then the offset of each pixel it steps on from the one it
// starts at. Vectors reach at most kReach along each axis; longer lines are
// not kept.
struct SideLineTable {
    static constexpr int kReach = 31;
    static constexpr int kSide = 2 * kReach + 1;
    std::ptrdiff_t width = -1;
    std::vector<std::int32_t> start;  // index into steps by vector; -1 until made
    std::vector<std::int32_t> steps;

    // Readies the table for planes of width w (forgets its lines when the
    // width changes).
    void useWidth(std::ptrdiff_t w);
    // Whether the vector (dx, dy) is kept, and its place among the kept.
    static bool keeps(int dx, int dy) { return dx >= -kReach && dx <= kReach && dy >= -kReach && dy <= kReach; }
    static std::size_t vectorIndex(int dx, int dy) {
        return std::size_t(dy + kReach) * kSide + std::size_t(dx + kReach);
    }
    // The line of vector (dx, dy) as above (count, then offsets); null when
    // the vector reaches too far. Valid until the next call.
    const std::int32_t* line(int dx, int dy) {
        return keeps(dx, dy) ? steps.data() + lineAt(vectorIndex(dx, dy), dx, dy) : nullptr;
    }
    // Where the steps of the kept vector at index i start.
    std::int32_t lineAt(std::size_t i, int dx, int dy) {
        const std::int32_t at = start[i];
        return at < 0 ? make(dx, dy) : at;  // before the steps are looked at: making moves them
    }

    // Kept vectors met so far: startSearch forgets them all, meet tells
    // whether the vector at index i is met for the first time since.
    void startSearch() {
        if (met.empty()) met.assign(std::size_t(kSide) * kSide, 0);
        if (++stamp == 0) {
            std::fill(met.begin(), met.end(), std::uint16_t{0});
            stamp = 1;
        }
    }
    bool meet(std::size_t i) {
        if (met[i] == stamp) return false;
        met[i] = stamp;
        return true;
    }

    // The fans of the side-ridge search, by direction and shortest length:
    // the lines it tries in its order, each vector once, as far as a search
    // has gone. Fans do not depend on the width.
    static constexpr std::uint16_t kFar = 0xFFFF;  // vector index of a line not kept
    static constexpr int kKeptFanLengths = 12;      // fans of shorter lengths are kept
    struct FanLine {
        std::int16_t dx, dy;
        std::uint16_t vector;  // vectorIndex, or kFar
        std::uint8_t length;   // the length the vector was looked up at
        std::uint8_t fan;      // which line of the fan
    };
    struct Fan {
        std::vector<FanLine> lines;
        int made = 0;  // of the search's lengths times fan lines, how many are in lines
    };
    // The fan in direction a (0..359) from the shortest length L0 > 0; for
    // L0 of kKeptFanLengths or more, an empty fan of its own each call.
    Fan& fan(int a, int L0) {
        if (L0 >= kKeptFanLengths) {
            scratch.lines.clear();
            scratch.made = 0;
            return scratch;
        }
        if (fans.empty()) fans.resize(std::size_t(360) * kKeptFanLengths);
        return fans[std::size_t(a) * kKeptFanLengths + std::size_t(L0)];
    }

private:
    std::vector<std::uint16_t> met;
    std::uint16_t stamp = 0;
    std::vector<Fan> fans;
    Fan scratch;
    std::int32_t make(int dx, int dy);
};

// A section that does not fit its plane fails the run.
constexpr int kSectionDoesNotFit = -218;

// The relation section's bit writer: values go in lowest bit first; a byte is
// cleared when its first bit is written and bytes beyond the last are left
// as they are. A value that would pass the capacity (bytes) throws
// kSectionDoesNotFit and writes nothing.
struct BitSink {
    std::uint8_t* data;
    std::int64_t capacity;
    std::int64_t bit = 0;
    void put(std::uint32_t value, int width);  // width 0..32
    int bytes() const { return static_cast<int>((bit + 7) / 8); }
};

// Puts the n minutiae into the stage's chain order: from the first, each next
// is the one left with the least sum of its distance to the last placed and
// its least distance to the nine placed before that (capped at 10000;
// the first such on ties). `distances` is a work area.
void chainOrder(EngineRecord* m, int n, std::vector<std::int32_t>& distances);

// Index of the minutia closest to (x, y) among those whose index modulo 128
// is `label` (any when label is -1); the first wins ties; -1 when none.
int nearestMinutia(Codex& e, int x, int y, int label);
// lineFindsEnd7 at level 0 with its stop rule inlined: the same walker,
// companions, save slot and walk state after it.
bool lineFindsSeven(Codex& e, int t, int L);
// Whether that line from (x, y), pixel p, finds a ridge pixel; nothing of the
// engine is moved or set.
bool sideLineFindsSeven(const Codex& e, int t, int L, int x, int y, std::uint8_t* p);
// The same for the line of vector (dx, dy), by the table where the line has a
// row there and cannot leave the level, else stepped as it goes. The table
// must be set to the level's width.
bool sideLineFindsByTable(SideLineTable& table, const Level& lv, int dx, int dy, int x, int y,
                          const std::uint8_t* p);
// The relation stage's side-ridge search from (x, y) at level 0 in direction
// a: lines across the ridges fanned out by up to 48 degrees, over 0.9 to 1.8
// times the period class at level 1, until one meets a ridge pixel. Returns
// whether one does; the walker (skeleton and labels) is left on that pixel,
// or where the last line tried leaves it, and the walk state and the saved
// cursor as the line walk of the found or last line leaves them. The line
// table must be set to the level's width.
bool findSideRidgeAt(Codex& e, std::uint8_t* skeleton, std::uint8_t* labels, const std::uint8_t* period, int x, int y,
                     int a);
// Whether any of the n codes is a marked branch code (20..23).
bool holdsMarkedBranchCode(const std::uint8_t* p, int n);
// Check of the branch tracing: the label under the walker belongs to the
// minutia being encoded.
bool isCurrentMinutia(Codex& e, int label);

}  // namespace dy6t
