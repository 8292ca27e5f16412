#pragma once
// Helpers of the ridge-relation stage, visible for tests.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace dy6t {

class Codex;
struct Level;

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
    // The line of vector (dx, dy) as above (count, then offsets); null when
    // the vector reaches too far. Valid until the next call.
    const std::int32_t* line(int dx, int dy) {
        if (dx < -kReach || dx > kReach || dy < -kReach || dy > kReach) return nullptr;
        std::int32_t at = start[std::size_t(dy + kReach) * kSide + std::size_t(dx + kReach)];
        if (at < 0) at = make(dx, dy);  // before the steps are looked at: making moves them
        return steps.data() + at;
    }

private:
    std::int32_t make(int dx, int dy);
};

// A section that does not fit its plane fails the run.
constexpr int kSectionDoesNotFit = -218;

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
// Whether any of the n codes is a marked branch code (20..23).
bool holdsMarkedBranchCode(const std::uint8_t* p, int n);
// Check of the branch tracing: the label under the walker belongs to the
// minutia being encoded.
bool isCurrentMinutia(Codex& e, int label);

}  // namespace dy6t
