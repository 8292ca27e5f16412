#include "platform/dactyra/FingerMeasures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "fingerengine/extraction/SingularPointList.h"

namespace dactyra {

namespace {

// A top-down 8-bit bitmap of the pixels at `dpi`, padding columns 220 (the
// engine's background grey).
std::vector<std::uint8_t> greyBitmap(const std::uint8_t* pixels, int width, int height, int dpi) {
    const std::size_t stride = (static_cast<std::size_t>(width) + 3) / 4 * 4;
    std::vector<std::uint8_t> d(1064 + stride * static_cast<std::size_t>(height), 220);
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) d[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    // The smallest pixels per metre that read back as `dpi`.
    const auto ppm = static_cast<std::uint32_t>(std::ceil(dpi * 10000.0 / 254.0));
    put32(0, 40);
    put32(4, static_cast<std::uint32_t>(stride));
    put32(8, static_cast<std::uint32_t>(-height));
    d[12] = 1;
    d[13] = 0;
    d[14] = 8;
    d[15] = 0;
    put32(16, 0);
    put32(20, static_cast<std::uint32_t>(stride * static_cast<std::size_t>(height)));
    put32(24, ppm);
    put32(28, ppm);
    put32(32, 256);
    put32(36, 256);
    for (int i = 0; i < 256; ++i) {
        d[40 + 4 * i] = d[41 + 4 * i] = d[42 + 4 * i] = static_cast<std::uint8_t>(i);
        d[43 + 4 * i] = 0;
    }
    for (int y = 0; y < height; ++y)
        std::memcpy(&d[1064 + static_cast<std::size_t>(y) * stride], pixels + static_cast<std::size_t>(y) * width,
                    static_cast<std::size_t>(width));
    return d;
}

}  // namespace

bool noFinger(int code) { return code == dy6t::kHolderFlat || code == dy6t::kHolderRunFailed; }

FingerMeasures measureFinger(dy6t::ExtractionHolder& holder, const std::uint8_t* pixels, int width, int height,
                             int dpi) {
    FingerMeasures m;
    if (dpi < 100 || dpi > 1000) dpi = 500;
    const std::vector<std::uint8_t> dib = greyBitmap(pixels, width, height, dpi);
    std::vector<std::uint8_t> payload(16376, 0);
    dy6t::ImageInputEntry in{1, dib.data(), dib.size()};
    dy6t::ImageOutputEntry out{0, payload.data()};
    holder.keepPlanes = true;
    m.code = holder.run(1, &in, &out);
    if (m.code != 0) return m;
    const std::uint8_t* p = payload.data();
    const std::uint32_t size = p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
    m.contents = std::make_unique<dy6t::EngineTemplateContents>();
    if (size < 21 || size > payload.size() || dy6t::readEngineTemplate(p + 21, size - 21, m.contents.get()) != 0) {
        m.code = dy6t::kTemplateMalformed;
        m.contents.reset();
        return m;
    }
    const dy6t::EngineTemplateContents& t = *m.contents;
    m.imageQuality = t.imageQuality;
    m.minutiae = t.minutiaCount;
    // A minutia's quality byte is the ridge quality (0..63) where it lies;
    // bit 7 marks one near the frame or facing another at close range.
    double q = 0;
    int marked = 0;
    for (int i = 0; i < t.minutiaCount; ++i) {
        q += t.minutiae[i].quality & 0x3F;
        marked += (t.minutiae[i].quality & 0x80) != 0;
    }
    m.minutiaQuality = t.minutiaCount ? q / t.minutiaCount : 0;
    m.markedShare = t.minutiaCount ? double(marked) / t.minutiaCount : 0;
    int weakest = 64;
    for (int i = 0; i < t.singularCount; ++i) {
        const dy6t::EngineRecord& r = t.singular[i];
        if (r.kind != 1 && r.kind != 2 && r.kind != 8) continue;
        ++m.singularPoints;
        weakest = std::min<int>(weakest, r.quality);
    }
    m.weakestSingular = m.singularPoints ? weakest : 0;

    m.patternClass = holder.engine().patternClass;
    long usable = 0;
    const long cells = static_cast<long>(t.maskWidth) * t.maskHeight;
    for (long i = 0; i < cells; ++i) usable += t.mask[i] != 0;
    m.usableShare = cells ? double(usable) / double(cells) : 0;
    return m;
}

void qualityFeatures(const FingerMeasures& m, double f[kQualityFeatures]) {
    f[0] = m.imageQuality / 100.0;
    f[1] = m.usableShare;
    f[2] = std::log1p(static_cast<double>(m.minutiae));
    f[3] = m.minutiaQuality / 63.0;
    f[4] = m.markedShare;
}

double qualityScore(const FingerMeasures& m, const QualityCalibration& c) {
    double f[kQualityFeatures];
    qualityFeatures(m, f);
    double s = 0;
    for (int k = 0; k < kQualityFeatures; ++k) s += c.weight[k] * (f[k] - c.mean[k]) / c.scale[k];
    return s;
}

int qualityLevel(double score, const QualityCalibration& c) {
    if (score < c.quantile[0]) return 5;
    if (score < c.quantile[1]) return 4;
    if (score < c.quantile[3]) return 3;
    if (score < c.quantile[6]) return 2;
    return 1;
}

double qualityValue(double score, const QualityCalibration& c) {
    // Linear between the quantiles (10, 20, ..., 90); beyond them the value
    // keeps falling or rising towards 0 and 100 without reaching them, so it
    // orders every impression as the score does.
    const double* q = c.quantile;
    if (score < q[0]) return 10.0 * std::exp((score - q[0]) / std::max(q[1] - q[0], 1e-12));
    if (score >= q[8]) return 100.0 - 10.0 * std::exp(-(score - q[8]) / std::max(q[8] - q[7], 1e-12));
    int i = 0;
    while (i < 7 && score >= q[i + 1]) ++i;
    return 10.0 * (i + 1) + 10.0 * (score - q[i]) / std::max(q[i + 1] - q[i], 1e-12);
}

std::uint8_t patternClassByte(int engineClass) {
    namespace pc = dy6t::pattern;
    if (engineClass & pc::kUnclassifiable) return kClassUnknown;
    if ((engineClass & pc::kTwinCores) == pc::kTwinCores || (engineClass & pc::kTwoCoresApart) == pc::kTwoCoresApart)
        return kClassTwinLoop;
    if (engineClass & (pc::kWhorlSideA | pc::kWhorlSideB)) return kClassWhorl;
    if (engineClass & pc::kLoopSideA) return kClassLoopA;
    if (engineClass & pc::kLoopSideB) return kClassLoopB;
    if (engineClass & pc::kTented) return kClassTentedArch;
    if (engineClass & pc::kUndecided) return kClassUnknown;
    if (engineClass & pc::kPlain) return kClassArch;
    return kClassUnknown;
}

double patternEvidence(const FingerMeasures& m) {
    if (patternClassByte(m.patternClass) == kClassUnknown) return 0;
    // The points' support: the chance that not all of them are spurious, each
    // taken as sure as the weakest; no point at all is half support.
    const double support =
        m.singularPoints ? 1.0 - std::pow(1.0 - m.weakestSingular / 63.0, m.singularPoints) : 0.5;
    // Points are only found where the finger shows: a clear, large print
    // backs both finding them and finding none.
    double e = (support + m.imageQuality / 100.0 + m.usableShare) / 3.0;
    if (m.patternClass & dy6t::pattern::kUndecided) e *= 0.5;  // a partner too far away
    return e;
}

float patternConfidence(const FingerMeasures& m, const PatternCalibration& c) {
    if (patternClassByte(m.patternClass) == kClassUnknown) return 0.0f;
    const double e = patternEvidence(m);
    int bin = 0;
    while (bin < kEvidenceBins - 1 && e > c.upperEdge[bin]) ++bin;
    return static_cast<float>(c.confidence[bin]);
}

}  // namespace dactyra
