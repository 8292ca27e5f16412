// Checks that every kVemloCodes entry prints as itself through codeText, in decimal, and that 99
// reads as unlisted.
#define main facefinder_host_main
#include "facefinder_host.cpp"
#undef main

#include "status_lookup.h"

TEST(FacefinderHostStatuses, EveryStatusReadsAsItsOwnEntry) {
    hoststatus::expectEveryEntryReadsAsItself(
        kVemloCodes, [](long long v) { return codeText(static_cast<HvnVemloCode>(v)); }, false, 99);
}
