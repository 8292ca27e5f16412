#define main fingersdk_host_main
#include "fingersdk_host.cpp"
#undef main

#include "status_lookup.h"

TEST(FingersdkHostStatuses, EveryStatusReadsAsItsOwnEntry) {
    hoststatus::expectEveryEntryReadsAsItself(
        kSdkStatuses, [](long long v) { return statusText(static_cast<SdkStatus>(v)); }, true, 0xCA0F0F0F);
}
