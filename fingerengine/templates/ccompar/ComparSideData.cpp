// Data derived per side after decoding: neighbour bit sets, slot lists and
// the density value.
#include <cstring>

#include "fingerengine/templates/ccompar/CCompar.h"

namespace dy6t {

void CCompar::BuildBitSets(ComparSideId which) { (void)which; }
void CCompar::BuildSlotLists(ComparSideId which) { (void)which; }
void CCompar::ComputeDensity() {}

}  // namespace dy6t
