// Checks kEngineCodes through statusText and kInitCodes through host::describe: each entry must
// print as itself in decimal, and -99 reads as unlisted in both.
#define main fingerengine_host_main
#include "fingerengine_host.cpp"
#undef main

#include "status_lookup.h"

TEST(FingerengineHostStatuses, EveryStatusReadsAsItsOwnEntry) {
    hoststatus::expectEveryEntryReadsAsItself(
        kEngineCodes, [](long long v) { return statusText(static_cast<int>(v)); }, false, -99);
    hoststatus::expectEveryEntryReadsAsItself(
        kInitCodes, [](long long v) { return host::describe(v, kInitCodes); }, false, -99);
}
