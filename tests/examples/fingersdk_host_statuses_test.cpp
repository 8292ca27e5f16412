#define main fingersdk_host_main
#include "fingersdk_host.cpp"
#undef main

#include "status_lookup.h"
#include "support/testdata.h"

TEST(FingersdkHostStatuses, EveryStatusReadsAsItsOwnEntry) {
    hoststatus::expectEveryEntryReadsAsItself(
        kSdkStatuses, [](long long v) { return statusText(static_cast<SdkStatus>(v)); }, true, 0xCA0F0F0F);
}

// The demo closes every run with the count of its failed steps, 0 included:
// on the prints of DB1_B every step succeeds and the last line says so.
TEST(FingersdkHostDemo, EndsWithItsFailedStepCountEvenWhenNoneFailed) {
    testing::internal::CaptureStdout();
    const int status = demo(testdata::path("fingerprints/fvc2002/DB1_B"), 500);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    ASSERT_FALSE(out.empty());
    const std::size_t lastLine = out.rfind('\n', out.size() - 2);
    EXPECT_EQ(out.substr(lastLine + 1), "0 steps failed\n") << out;
}
