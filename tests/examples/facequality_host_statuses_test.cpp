// Checks that every kQualityCodes entry prints as itself through host::describe, in decimal, with
// 1 unlisted.
#define main facequality_host_main
#include "facequality_host.cpp"
#undef main

#include "status_lookup.h"

TEST(FacequalityHostStatuses, EveryStatusReadsAsItsOwnEntry) {
    hoststatus::expectEveryEntryReadsAsItself(
        kQualityCodes, [](long long v) { return host::describe(v, kQualityCodes); }, false, 1);
}
