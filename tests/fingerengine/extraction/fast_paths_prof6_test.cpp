// The ridge-distance profiles' sixth set of fast forms against the plain
// ones they stand for: the keys that leave out partners of no strength, and
// the unrolled first steps for every number of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "fingerengine/extraction/EngineMath.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/RidgeDistances.h"

#include "ridge_support.h"

using namespace dy6t;

TEST(RidgeProfileKeys, KeysAreAnglesWhereThereIsStrength) {
    // Odd counts, a count 4 more than a multiple of 8, counts around the
    // 16-pixel step; strengths of 0, 1 and 255; angles past 179 too, so that a
    // key is seen to copy the byte rather than to clamp it.
    const std::ptrdiff_t counts[] = {0, 1, 7, 15, 16, 17, 20, 31, 33, 44, 388, 3 * 388 + 5};
    std::mt19937 random(606);
    for (const std::ptrdiff_t n : counts)
        for (int kind = 0; kind < 3; ++kind) {
            std::vector<std::uint8_t> strength(static_cast<std::size_t>(n)), angle(static_cast<std::size_t>(n));
            for (std::ptrdiff_t i = 0; i < n; ++i) {
                static const int kStrengths[] = {0, 0, 1, 128, 254, 255};
                strength[i] = static_cast<std::uint8_t>(kind == 0   ? kStrengths[random() % 6]
                                                        : kind == 1 ? 0
                                                                    : 255);
                angle[i] = static_cast<std::uint8_t>(random() % 256);
            }
            std::vector<std::uint16_t> key(static_cast<std::size_t>(n) + 9, 0xABCD);
            std::vector<std::uint8_t> partner(static_cast<std::size_t>(n) + 9, 0xCD);
            profileKeys(strength.data(), angle.data(), n, key.data(), partner.data());
            for (std::ptrdiff_t i = 0; i < n; ++i) {
                ASSERT_EQ(key[i], strength[i] != 0 ? angle[i] : kNoPartner) << n << " " << kind << " " << i;
                ASSERT_EQ(partner[i], strength[i] != 0 ? strength[i] : kNoPartnerStrength) << n << " " << kind << " " << i;
            }
            for (std::ptrdiff_t i = n; i < n + 9; ++i) {
                ASSERT_EQ(key[i], 0xABCD) << n << " written past the end";
                ASSERT_EQ(partner[i], 0xCD) << n << " written past the end";
            }
        }
}

TEST(RidgeProfileKeys, NoPartnerProductLosesEveryMinimumAndStoresZero) {
    // A partner of no strength multiplies the no-partner cosine by 1..254
    // (its strength, 254, or the pixel's if lower). Every real product is
    // above all of those, so the minimum is the no-partner one; its weight
    // narrows to a 16-bit 0, while every real weight narrows to itself. Every
    // entry a no-partner key reaches holds the no-partner cosine.
    const ProfileCosines& c = profileCosines();
    for (int L = 1; L <= kNoPartnerStrength; ++L)
        ASSERT_EQ(static_cast<std::int16_t>(profileWeight(profileProduct(kNoPartnerCosine, L))), 0) << L;
    for (int d = 0; d < 359; ++d)
        for (int L = 0; L < 255; ++L) {
            const std::int64_t p = profileProduct(c.at[d], L);
            const int w = profileWeight(p);
            ASSERT_GT(p, profileProduct(kNoPartnerCosine, 1)) << d << " " << L;
            ASSERT_EQ(static_cast<std::int16_t>(w), w) << d << " " << L;
        }
    for (int a = 0; a < 180; ++a) ASSERT_EQ(c.at[kNoPartner + 179 - a], kNoPartnerCosine) << a;
}

namespace {

// A cell's votes read plainly: its pixels in order, every step tested,
// table weights, the later pixel winning an equal energy.
bool plainCellVotes(const std::vector<std::uint8_t>& strength, const std::vector<std::uint8_t>& angle, int width,
                    int height, const std::vector<LineOffset>& steps, int x0, int y0, int cell, int (&votes)[10]) {
    bool found = false;
    int best = 0;
    for (int i = 0; i < cell; ++i)
        for (int j = 0; j < cell; ++j) {
            const int cx = x0 + j, cy = y0 + i, g = strength[cy * width + cx];
            if (g == 0) continue;
            int profile[16] = {g};
            ridgetest::plainAcrossProfile(strength.data(), angle.data(), width, height, cx, cy, steps.data(),
                                          static_cast<int>(steps.size()), profile);
            const int energy = ridgetest::plainProfileEnergy(profile);
            if (energy < 0 || energy < best) continue;
            ridgetest::plainFillProfileGaps(profile);
            best = energy;
            found = true;
            std::copy(profile + 4, profile + 14, votes);
        }
    return found;
}

}  // namespace

TEST(RidgeProfileKeys, CellVotesForEveryNumberOfFirstSteps) {
    // Lines of 1..13 steps at distances 1..13 (every step the first at its
    // entry; the one 13 away at the entry no vote reads), walked outwards and
    // inwards, and the same with a step doubled at the end; planes whose pixels of no strength carry
    // angles, next to full strength and strength 1.
    struct Case {
        int width, height, cell;
    };
    const Case cases[] = {{44, 29, 2}, {37, 31, 4}};
    std::mt19937 random(6060);
    int cells = 0, found = 0;
    bool allFirsts[14] = {};
    for (const Case& c : cases) {
        std::vector<std::vector<LineOffset>> lines;
        for (int n = 1; n <= kAcrossSteps + 1; ++n)
            for (const bool doubled : {false, true}) {
                std::vector<LineOffset> steps;
                for (int k = 1; k <= n; ++k) steps.push_back({k, 0, k});
                if (doubled && n <= kAcrossSteps) steps.push_back({n, 0, n});
                // Some lines go up and across, so that rows matter too.
                if (n % 2 == 1)
                    for (auto& s : steps) {
                        s.dy = s.dx / 3;
                        s.offset = static_cast<std::ptrdiff_t>(s.dy) * c.width + s.dx;
                    }
                lines.push_back(steps);
                // And from the far end in: the last first step then reaches an entry that is read.
                std::reverse(lines.back().begin(), lines.back().end());
                lines.push_back(steps);
            }
        for (int kind = 0; kind < 3; ++kind) {
            const std::size_t size = static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height);
            std::vector<std::uint8_t> strength(size), angle(size);
            for (std::size_t i = 0; i < size; ++i) {
                static const int kStrengths[] = {0, 0, 1, 60, 254, 255, 255};
                strength[i] = static_cast<std::uint8_t>(kind == 0   ? random() % 256
                                                        : kind == 1 ? kStrengths[random() % 7]
                                                                    : (random() % 5 == 0 ? 0 : 255));
                angle[i] = static_cast<std::uint8_t>(kind == 2 ? (random() % 2) * 90 : random() % 180);
            }
            const ProfilePlanes planes{strength.data(), angle.data(), c.width, c.height};
            for (const auto& steps : lines) {
                ProfileLine line;
                prepareProfileLine(steps.data(), static_cast<int>(steps.size()), line);
                if (line.firsts == line.count) allFirsts[line.firsts] = true;
                for (int y0 = 0; y0 + c.cell <= c.height; y0 += 1 + y0 % 2)
                    for (int x0 = 0; x0 + c.cell <= c.width; ++x0) {
                        int expected[10] = {};
                        const bool want =
                            plainCellVotes(strength, angle, c.width, c.height, steps, x0, y0, c.cell, expected);
                        std::int16_t votes[kTally];
                        const bool got = c.cell == 2 ? bestProfileVotes<2>(planes, line, x0, y0, votes)
                                                     : bestProfileVotes<4>(planes, line, x0, y0, votes);
                        ++cells;
                        ASSERT_EQ(got, want) << c.width << " " << kind << " " << steps.size() << " " << x0 << " " << y0;
                        if (!got) continue;
                        ++found;
                        for (int k = 0; k < 10; ++k)
                            ASSERT_EQ(votes[k], expected[k])
                                << c.width << " " << kind << " " << steps.size() << " " << x0 << " " << y0 << " " << k;
                    }
            }
        }
    }
    for (int n = 1; n <= kAcrossSteps + 1; ++n) EXPECT_TRUE(allFirsts[n]) << n << " first steps never met";
    EXPECT_GT(found, cells / 4);
}
