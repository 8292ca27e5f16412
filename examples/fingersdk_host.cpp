// Example host for libHvnDactyra6.so: loads the library as an application would and
// exercises its public interface.
//
//   fingersdk_host version
//   fingersdk_host demo [SET] [DPI]
//       image objects of FVC impressions (SET defaults to the shared data's
//       fvc2002/DB1_B): their quality levels, templates in every format the
//       SDK creates with their sizes (201, which it only reads, is named so
//       and not asked for), and a genuine (101_1 against 101_2) and an
//       impostor (101_1 against 102_1) verification with the decisions; a
//       step that fails prints its status (an image that cannot be read, why),
//       the steps that need what it did not give are left out, and the last
//       line is the number of failed steps.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "HvnDactyra6.h"
#include "host_common.h"
#include "imageio/imageio.h"

namespace {

// The engine's fused score at which 1 % of the impostor pairs of the FVC2002
// B images match, and the SDK's score, which is the fused score divided by
// 3.6. Harder images give more false matches at the same threshold.
constexpr float kFusedThreshold = 23.28f;
constexpr float kScoreThreshold = kFusedThreshold / 3.6f;

int usage() {
    std::fprintf(stderr,
                 "usage: fingersdk_host version\n"
                 "       fingersdk_host demo [SET] [DPI]\n"
                 "DPI: the images' resolution, a whole number %d..%d (default 500)\n",
                 host::kMinDpi, host::kMaxDpi);
    return 2;
}

// SdkStatus values as HvnDactyra6.h lists them.
const host::Status kSdkStatuses[] = {
    {HVN_SUCCESS, "HVN_SUCCESS", "success"},
    {HVN_OUT_OF_MEMORY, "HVN_OUT_OF_MEMORY", "out of memory"},
    {HVN_NULL_ARGUMENT, "HVN_NULL_ARGUMENT", "a null argument, or a value outside a code map"},
    {HVN_UNUSABLE_IMAGE, "HVN_UNUSABLE_IMAGE", "an image no function can use"},
    {HVN_BAD_HANDLE, "HVN_BAD_HANDLE",
     "not a live handle of the kind the call takes: destroyed, released, or of another kind"},
    {HVN_ENGINE_EXCEPTION, "HVN_ENGINE_EXCEPTION", "an exception inside the engine"},
    {HVN_UNKNOWN_PROPERTY, "HVN_UNKNOWN_PROPERTY", "unknown property"},
    {HVN_UNKNOWN_FORMAT, "HVN_UNKNOWN_FORMAT", "unknown template format, or a template size that is not positive"},
    {HVN_BAD_FINGER, "HVN_BAD_FINGER", "finger code outside 0..10 (negative or above 10)"},
    {HVN_BAD_IMPRESSION, "HVN_BAD_IMPRESSION", "impression code outside 0..8 (negative or above 8)"},
    {HVN_BAD_QUALITY_MODE, "HVN_BAD_QUALITY_MODE", "bad quality mode"},
    {HVN_QUALITY_FAILED, "HVN_QUALITY_FAILED",
     "the quality estimate failed, also for a resolution outside 101..1001 dpi"},
    {HVN_EXTRACTION_FAILED, "HVN_EXTRACTION_FAILED",
     "template extraction failed, also for a resolution outside 101..1001 dpi"},
    {HVN_CLASSIFICATION_FAILED, "HVN_CLASSIFICATION_FAILED",
     "pattern classification failed; for a container (classified first), also for some resolutions outside "
     "101..1001 dpi"},
    {HVN_CONVERSION_FAILED, "HVN_CONVERSION_FAILED", "template conversion failed"},
    {HVN_ENROLMENT_FAILED, "HVN_ENROLMENT_FAILED", "enrolment failed"},
    {HVN_NO_SCORE, "HVN_NO_SCORE", "no score"},
};

std::string statusText(SdkStatus s) { return host::describe(s, kSdkStatuses, true); }

// An image object of a grey image file, made and released through the SDK.
struct ImageObject {
    HvnHandle header = nullptr;
    explicit ImageObject(const std::string& path) {
        const imageio::Image grey = imageio::read(path, 1, host::kLibraryMaxPixels);
        // Packed rows, top row first: a negative height and a stride of the width.
        const SdkStatus s =
            HvnCreateImageObject(&header, grey.pixels.data(), grey.width, -grey.height, 8, grey.width, nullptr);
        if (HVN_FAILED(s)) throw std::runtime_error("cannot make an image object of " + path + ": " + statusText(s));
    }
    ~ImageObject() { HvnReleaseImageObject(header); }
    ImageObject(const ImageObject&) = delete;
    ImageObject& operator=(const ImageObject&) = delete;
};

bool report(const char* what, SdkStatus s) {
    if (HVN_FAILED(s)) std::printf("%s: %s\n", what, statusText(s).c_str());
    return !HVN_FAILED(s);
}

int demo(const std::string& set, int dpi) {
    int failures = 0;
    // An image that cannot be read or made into an image object is a failed
    // step of its own; the steps that need it are left out.
    auto image = [&](const char* name) -> std::unique_ptr<ImageObject> {
        try {
            return std::make_unique<ImageObject>(set + "/" + name);
        } catch (const std::exception& e) {
            std::printf("image %s: %s\n", name, e.what());
            ++failures;
            return nullptr;
        }
    };
    auto a = image("101_1.tif"), b = image("101_2.tif"), c = image("102_1.tif");
    const auto leftOut = [](const char* what, const char* name) {
        std::printf("%s: left out, no image %s\n", what, name);
    };

    std::printf("== quality (mode 1: level 1 best .. 5; mode 2: 100 .. 0) ==\n");
    HvnHandle q = nullptr;
    const bool quality = report("quality handle", HvnCreateFingerQualityCheckHandle(&q));
    failures += !quality;
    for (const auto* named : {&a, &b, &c}) {
        if (!quality) break;
        const ImageObject* img = named->get();
        if (!img) {
            leftOut("quality", named == &a ? "101_1" : named == &b ? "101_2" : "102_1");
            continue;
        }
        std::int32_t level = 0, score = 0;
        float value = 0;
        const bool ok = report("quality", HvnSetFingerQualityCheckPropertyLong(q, 1, 1)) &&
                        report("quality", HvnCheckFingerQuality(q, img->header, dpi, &level, &value)) &&
                        report("quality", HvnSetFingerQualityCheckPropertyLong(q, 1, 2)) &&
                        report("quality", HvnCheckFingerQuality(q, img->header, dpi, &score, &value));
        failures += !ok;
        if (ok) std::printf("level %d, mode 2 score %d, value %.1f\n", level, score, value);
    }
    if (quality) HvnDestroyFingerQualityCheckHandle(q);

    std::printf("== templates of 101_1 ==\n");
    HvnHandle creator = nullptr;
    const bool created = report("creator handle", HvnCreateFingerTemplateCreatorHandle(&creator, 0));
    failures += !created;
    if (created && !a) leftOut("templates", "101_1");
    for (int format : {101, 102, 103, 201, 301, 302, 401}) {
        if (!created || !a) break;
        std::int32_t capacity = 0, size = 0;
        SdkStatus s = HvnGetFingerTemplateSize(creator, format, &capacity);
        if (format == HVN_FORMAT_RECORD_340DPI && !HVN_FAILED(s)) {
            // Templates are read in this format, never made in it: asking would
            // only fail, and on an image without a finger with the extraction's
            // status rather than the format's.
            std::printf("format %d (buffer %d bytes): read only, not created\n", format, capacity);
            continue;
        }
        std::vector<std::uint8_t> out(capacity > 0 ? std::size_t(capacity) : 1);
        if (!HVN_FAILED(s)) s = HvnCreateFingerTemplate(creator, a->header, dpi, 1, 1, format, out.data(), &size);
        if (HVN_FAILED(s)) {
            std::printf("format %d (buffer %d bytes): %s\n", format, capacity, statusText(s).c_str());
            ++failures;
            continue;
        }
        std::printf("format %d: %d bytes (buffer %d)\n", format, size, capacity);
    }

    std::printf("== verification: reference 101_1 (image), probes as containers ==\n");
    HvnHandle verify = nullptr;
    const bool verifying = created && report("verify handle", HvnCreateVerifyFingerHandle(&verify, 0));
    failures += created && !verifying;
    // The reference is handed over with each probe until one is verified
    // against it: a probe that could not be made, or a reference that could
    // not be enrolled (which leaves none), is one failed step, not again a
    // failed verification of the next probe against no reference.
    bool first = true;
    for (const auto* named : {&b, &c}) {
        if (!verifying) break;
        const ImageObject* pair = named->get();
        const char* name = named == &b ? "101_2" : "102_1";
        if (!a || !pair) {
            leftOut(name, !a ? "101_1" : name);
            continue;
        }
        std::vector<std::uint8_t> container(16486);
        std::int32_t size = 0;
        float score = 0;
        const bool ok =
            report("probe", HvnCreateFingerTemplate(creator, pair->header, dpi, 1, 1, 401, container.data(), &size)) &&
            report("verify", HvnVerifyFinger(verify, 401, container.data(), first ? a->header : nullptr, dpi, 1, 1,
                                             &score));
        failures += !ok;
        if (ok)
            std::printf("%s: score %.2f, %s (threshold %.2f: 1 %% false matches on the FVC2002 B images, more on "
                        "harder ones)\n",
                        name, score, score >= kScoreThreshold ? "match" : "no match", kScoreThreshold);
        if (ok) first = false;
    }
    if (verifying) HvnDestroyVerifyFingerHandle(verify);
    if (created) HvnDestroyFingerTemplateCreatorHandle(creator);
    // Each failed step printed its status above, once; the count closes every
    // run, 0 included, so that a run's end says how it went.
    std::printf("%d step%s failed\n", failures, failures == 1 ? "" : "s");
    return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    if (std::strcmp(argv[1], "version") == 0) return host::reportLoaded("libHvnDactyra6.so", "HvnDactyra6");
    if (std::strcmp(argv[1], "demo") == 0 && argc <= 4) {
        const std::string set = argc >= 3 ? argv[2] : host::sharedData("fingerprints/fvc2002/DB1_B");
        int dpi = 500;
        if (argc >= 4 && !host::parseDpi("fingersdk_host", argv[3], dpi)) return usage();
        try {
            return demo(set, dpi);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "fingersdk_host: %s\n", e.what());
            return 1;
        }
    }
    return usage();
}
