// Handles and image objects of libHvnDactyra6.so that are gone: a host that
// releases or destroys one twice, or passes one on after its end, gets
// HVN_BAD_HANDLE and nothing of it is read (the sanitizer build checks the
// latter), while the handles it still holds work on.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "HvnDactyra6.h"
#include "imageio/imageio.h"
#include "support/testdata.h"

namespace {

// A tiny grey image object; the functions below refuse it before they read it.
SdkStatus createTinyImage(HvnHandle* image) {
    static const std::uint8_t px[16 * 2] = {};
    return HvnCreateImageObject(image, px, 16, 2, 8, 0, nullptr);
}

HvnHandle newImage() {
    HvnHandle image = nullptr;
    EXPECT_EQ(createTinyImage(&image), HVN_SUCCESS);
    return image;
}

// A released object stays refused while new objects are made and released,
// whatever addresses the allocator hands out again; the new ones live on.
TEST(HvnDactyra6Host, ReleasedImageObjectStaysRefusedAfterNewOnes) {
    HvnHandle a = newImage();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(HvnReleaseImageObject(a), HVN_SUCCESS);
    // B is made right after A went, where an allocator hands A's memory out again.
    HvnHandle b = newImage();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(HvnReleaseImageObject(a), HVN_BAD_HANDLE);
    EXPECT_EQ(HvnReleaseImageObject(b), HVN_SUCCESS);
    EXPECT_EQ(HvnReleaseImageObject(b), HVN_BAD_HANDLE);
    for (int i = 0; i < 100; ++i) {
        HvnHandle c = newImage();
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(HvnReleaseImageObject(a), HVN_BAD_HANDLE) << i;
        EXPECT_EQ(HvnReleaseImageObject(b), HVN_BAD_HANDLE) << i;
        EXPECT_EQ(HvnReleaseImageObject(c), HVN_SUCCESS) << i;
    }
}

// A released object passed to the functions that read image objects.
TEST(HvnDactyra6Host, ReleasedImageObjectIsNotRead) {
    HvnHandle quality = nullptr, creator = nullptr, verify = nullptr;
    ASSERT_EQ(HvnCreateFingerQualityCheckHandle(&quality), HVN_SUCCESS);
    ASSERT_EQ(HvnCreateFingerTemplateCreatorHandle(&creator, 0), HVN_SUCCESS);
    ASSERT_EQ(HvnCreateVerifyFingerHandle(&verify, 0), HVN_SUCCESS);
    HvnHandle image = newImage();
    ASSERT_EQ(HvnReleaseImageObject(image), HVN_SUCCESS);
    std::int32_t level = -7, size = -7;
    float value = -7, score = -7;
    std::vector<std::uint8_t> out(7992), probe(7992);
    EXPECT_EQ(HvnCheckFingerQuality(quality, image, 500, &level, &value), HVN_BAD_HANDLE);
    EXPECT_EQ(HvnCreateFingerTemplate(creator, image, 500, 1, 1, HVN_FORMAT_ISO, out.data(), &size), HVN_BAD_HANDLE);
    EXPECT_EQ(HvnVerifyFinger(verify, HVN_FORMAT_ISO, probe.data(), image, 500, 1, 1, &score), HVN_BAD_HANDLE);
    EXPECT_EQ(level, -7);
    EXPECT_EQ(size, -7);
    EXPECT_EQ(score, -7);
    // An SDK handle is no image object, nor is an image object an SDK handle.
    EXPECT_EQ(HvnCheckFingerQuality(quality, creator, 500, &level, &value), HVN_BAD_HANDLE);
    HvnHandle live = newImage();
    std::int32_t mode = 0;
    EXPECT_EQ(HvnGetFingerQualityCheckPropertyLong(live, 1, &mode), HVN_BAD_HANDLE);
    EXPECT_EQ(HvnDestroyFingerTemplateCreatorHandle(live), HVN_BAD_HANDLE);
    EXPECT_EQ(HvnReleaseImageObject(live), HVN_SUCCESS);
    EXPECT_EQ(HvnDestroyVerifyFingerHandle(verify), HVN_SUCCESS);
    EXPECT_EQ(HvnDestroyFingerTemplateCreatorHandle(creator), HVN_SUCCESS);
    EXPECT_EQ(HvnDestroyFingerQualityCheckHandle(quality), HVN_SUCCESS);
}

// An FVC2002 DB1_B impression as an image object.
HvnHandle fvcImage(const std::string& name) {
    const imageio::Image g = imageio::read(testdata::path("fingerprints/fvc2002/DB1_B/" + name + ".tif"), 1);
    HvnHandle image = nullptr;
    EXPECT_EQ(HvnCreateImageObject(&image, g.pixels.data(), g.width, -g.height, 8, g.width, nullptr), HVN_SUCCESS);
    return image;
}

// HvnVerifyFinger keeps the last reference when it gets no image. Anything
// of this library's that is no live image object is refused instead: taken
// as no image, a released picture of another finger would verify the probe
// against the earlier finger and match (101_2 scores 133.19 against 101_1).
TEST(HvnDactyra6Host, VerifyRefusesWhatIsNoLiveImageObject) {
    HvnHandle creator = nullptr, verify = nullptr, quality = nullptr, gone = nullptr;
    ASSERT_EQ(HvnCreateFingerTemplateCreatorHandle(&creator, 0), HVN_SUCCESS);
    ASSERT_EQ(HvnCreateVerifyFingerHandle(&verify, 0), HVN_SUCCESS);
    ASSERT_EQ(HvnCreateFingerQualityCheckHandle(&quality), HVN_SUCCESS);
    ASSERT_EQ(HvnCreateFingerQualityCheckHandle(&gone), HVN_SUCCESS);
    ASSERT_EQ(HvnDestroyFingerQualityCheckHandle(gone), HVN_SUCCESS);
    HvnHandle reference = fvcImage("101_1"), probeImage = fvcImage("101_2"), other = fvcImage("102_2");
    ASSERT_TRUE(reference && probeImage && other);
    std::vector<std::uint8_t> probe(7992);
    ASSERT_EQ(HvnCreateFingerTemplate(creator, probeImage, 500, 1, 1, HVN_FORMAT_ISO, probe.data(), nullptr),
              HVN_SUCCESS);
    float enrolled = 0;
    ASSERT_EQ(HvnVerifyFinger(verify, HVN_FORMAT_ISO, probe.data(), reference, 500, 1, 1, &enrolled),
              HVN_SUCCESS);
    EXPECT_GT(enrolled, 100.0f);
    ASSERT_EQ(HvnReleaseImageObject(other), HVN_SUCCESS);
    const struct {
        const char* what;
        HvnHandle image;
    } refused[] = {{"released image object", other}, {"quality handle", quality},
                   {"destroyed quality handle", gone}, {"verify handle itself", verify}};
    for (const auto& r : refused) {
        float score = -7;
        EXPECT_EQ(HvnVerifyFinger(verify, HVN_FORMAT_ISO, probe.data(), r.image, 500, 1, 1, &score),
                  HVN_BAD_HANDLE)
            << r.what;
        EXPECT_EQ(score, -7.0f) << r.what;
    }
    // No image: the reference enrolled above, scored as then.
    float again = -7;
    EXPECT_EQ(HvnVerifyFinger(verify, HVN_FORMAT_ISO, probe.data(), nullptr, 500, 1, 1, &again), HVN_SUCCESS);
    EXPECT_EQ(again, enrolled);
    EXPECT_EQ(HvnReleaseImageObject(reference), HVN_SUCCESS);
    EXPECT_EQ(HvnReleaseImageObject(probeImage), HVN_SUCCESS);
    EXPECT_EQ(HvnDestroyFingerQualityCheckHandle(quality), HVN_SUCCESS);
    EXPECT_EQ(HvnDestroyVerifyFingerHandle(verify), HVN_SUCCESS);
    EXPECT_EQ(HvnDestroyFingerTemplateCreatorHandle(creator), HVN_SUCCESS);
}

// Each family's handle destroyed twice, used after its end, and destroyed
// once more after a new handle of the family came: only the new one works.
TEST(HvnDactyra6Host, DestroyedHandlesAreRefused) {
    std::int32_t mode = 0, size = 0;
    float score = 0;
    const std::vector<std::uint8_t> probe(7992);
    struct Family {
        const char* name;
        std::function<SdkStatus(HvnHandle*)> create;
        SdkStatus (*destroy)(HvnHandle);
        std::function<SdkStatus(HvnHandle)> use;
    };
    const Family families[] = {
        {"quality", HvnCreateFingerQualityCheckHandle, HvnDestroyFingerQualityCheckHandle,
         [&](HvnHandle h) { return HvnGetFingerQualityCheckPropertyLong(h, 1, &mode); }},
        {"creator", [](HvnHandle* h) { return HvnCreateFingerTemplateCreatorHandle(h, 0); },
         HvnDestroyFingerTemplateCreatorHandle,
         [&](HvnHandle h) { return HvnGetFingerTemplateSize(h, HVN_FORMAT_ISO, &size); }},
        // A verify handle without a reference matches nothing: no score, but
        // past every handle check.
        {"verify", [](HvnHandle* h) { return HvnCreateVerifyFingerHandle(h, 0); }, HvnDestroyVerifyFingerHandle,
         [&](HvnHandle h) {
             const SdkStatus s =
                 HvnVerifyFingerTemplate(h, HVN_FORMAT_ISO, probe.data(), HVN_FORMAT_ISO, nullptr, &score);
             return s == HVN_NO_SCORE ? HVN_SUCCESS : s;
         }},
    };
    for (const Family& f : families) {
        SCOPED_TRACE(f.name);
        HvnHandle a = nullptr, b = nullptr;
        ASSERT_EQ(f.create(&a), HVN_SUCCESS);
        EXPECT_EQ(f.use(a), HVN_SUCCESS);
        ASSERT_EQ(f.destroy(a), HVN_SUCCESS);
        EXPECT_EQ(f.destroy(a), HVN_BAD_HANDLE);
        EXPECT_EQ(f.use(a), HVN_BAD_HANDLE);
        ASSERT_EQ(f.create(&b), HVN_SUCCESS);
        EXPECT_EQ(f.destroy(a), HVN_BAD_HANDLE);
        EXPECT_EQ(f.use(a), HVN_BAD_HANDLE);
        EXPECT_EQ(f.use(b), HVN_SUCCESS);
        EXPECT_EQ(f.destroy(b), HVN_SUCCESS);
    }
}

// A host that keeps 2,500 image objects (more than the library's first
// block of headers holds) and replaces each by a new one, eight times over:
// no two live objects ever share an address, and every release succeeds.
TEST(HvnDactyra6Host, ThousandsOfImageObjectsKeptAndReplaced) {
    constexpr int kKept = 2500;
    std::set<HvnHandle> live;
    std::size_t shared = 0, refused = 0;
    const auto make = [&]() {
        HvnHandle image = newImage();
        shared += !live.insert(image).second;
        return image;
    };
    const auto release = [&](HvnHandle image) {
        refused += HvnReleaseImageObject(image) != HVN_SUCCESS;
        live.erase(image);
    };
    std::vector<HvnHandle> kept;
    for (int i = 0; i < kKept; ++i) kept.push_back(make());
    for (int round = 0; round < 8; ++round)
        for (HvnHandle& image : kept) {
            HvnHandle next = make();
            release(image);
            image = next;
        }
    for (HvnHandle image : kept) release(image);
    EXPECT_EQ(shared, 0u);
    EXPECT_EQ(refused, 0u);
}

// Threads that destroy the same handles at once: each handle ends exactly
// once, every other destroy gets HVN_BAD_HANDLE, and the losers read nothing
// the winner freed (the sanitizer build sees any such read).
void raceDestroys(const std::function<SdkStatus(HvnHandle*)>& create, SdkStatus (*destroy)(HvnHandle)) {
    constexpr int kThreads = 2, kBatch = 500, kBatches = 80;
    for (int batch = 0; batch < kBatches; ++batch) {
        std::vector<HvnHandle> handles(kBatch);
        for (HvnHandle& h : handles) ASSERT_EQ(create(&h), HVN_SUCCESS);
        std::vector<std::vector<SdkStatus>> results(kThreads, std::vector<SdkStatus>(kBatch));
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                // All start together and walk the handles in one order, so
                // that every handle is fought over.
                ready.fetch_add(1);
                while (ready.load() < kThreads) {
                }
                for (int i = 0; i < kBatch; ++i) results[t][i] = destroy(handles[i]);
            });
        for (std::thread& t : threads) t.join();
        for (int i = 0; i < kBatch; ++i) {
            int ended = 0;
            for (int t = 0; t < kThreads; ++t) {
                ended += results[t][i] == HVN_SUCCESS;
                if (results[t][i] != HVN_SUCCESS) {
                    EXPECT_EQ(results[t][i], HVN_BAD_HANDLE) << i;
                }
            }
            ASSERT_EQ(ended, 1) << "handle " << i << " of batch " << batch;
        }
    }
}

TEST(HvnDactyra6Host, RacingDestroysEndEachQualityHandleOnce) {
    raceDestroys(HvnCreateFingerQualityCheckHandle, HvnDestroyFingerQualityCheckHandle);
}

TEST(HvnDactyra6Host, RacingDestroysEndEachCreatorHandleOnce) {
    raceDestroys([](HvnHandle* h) { return HvnCreateFingerTemplateCreatorHandle(h, 0); },
                 HvnDestroyFingerTemplateCreatorHandle);
}

TEST(HvnDactyra6Host, RacingDestroysEndEachVerifyHandleOnce) {
    raceDestroys([](HvnHandle* h) { return HvnCreateVerifyFingerHandle(h, 0); }, HvnDestroyVerifyFingerHandle);
}

TEST(HvnDactyra6Host, RacingReleasesEndEachImageObjectOnce) {
    raceDestroys(createTinyImage, HvnReleaseImageObject);
}

}  // namespace
