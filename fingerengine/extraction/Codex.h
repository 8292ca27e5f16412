#pragma once
// The extraction engine object and its class chain:
//
//   CBase (levels, registry, visitors, walkers)   CHues
//          \                                      /
//           Coral  ->  Chain  ->  CWork (+ CRank)  ->  CCode -> CLoop -> Charm -> Codex
//
// CWork adds the shared tables, the singular-point and minutia lists and the
// walker state of the ridge, line and skeleton walkers; Codex adds the run
// state and the stage chains. One Codex lives per context and is reused for
// every image; construct it on the heap (it is large).
#include <cstdint>

#include "fingerengine/extraction/CBase.h"
#include "fingerengine/extraction/EngineRecord.h"
#include "fingerengine/extraction/EngineRun.h"
#include "fingerengine/extraction/EngineTables.h"
#include "fingerengine/extraction/stages/CRank.h"
#include "fingerengine/extraction/stages/Enhancement.h"
#include "fingerengine/extraction/stages/FeatureChain.h"
#include "fingerengine/extraction/stages/RidgeWalk.h"
#include "fingerengine/extraction/stages/Skeleton.h"

namespace dy6t {

// Colour tints for showing planes as pictures. The engine never draws planes
// itself (tools/planedump does, outside the library), so it holds nothing.
class CHues {
public:
    virtual ~CHues() = default;
};

class Coral : public CBase, public CHues {};

class Chain : public Coral {};

constexpr int kSingularCandidates = 240;

class CWork : public Chain, public CRank {
public:
    CWork();
    // CWork's reset: clears the singular-point and minutia counts.
    void reset() override;

    const EngineTables& tables;

    EngineRecord singularPoints[kSingularCandidates] = {};
    int singularCount = 0;
    EngineRecord* minutiae = nullptr;  // plane 176 of level 1 once written
    int minutiaCount = 0;

    WalkState walk;          // ridge and line walkers
    SkeletonState skeleton;  // skeleton visits and probes
};

class CCode : public CWork {};
class CLoop : public CCode {};
class Charm : public CLoop {};

class Codex : public Charm {
public:
    Codex();
    ~Codex() override;

    // The engine object's reset.
    void reset() override { setDefaults(); }
    void setDefaults();

    // Release after a run: plane memory, reset, callbacks, work buffers.
    void releaseAfterRun();

    // ---- feature chain (stages 0..11) ---------------------------------------------
    // Runs stage `order` on demand: the stage before it runs first when this
    // stage's input plane is missing; then the lifetime tag becomes the stage's
    // tag and every plane of that tag or higher is released; then the stage body.
    void runFeatureStage(int order, int finestLevel);
    // Makes sure plane (key, level) exists by running the stage that produces
    // it (and, on demand, those before it). Returns the plane or null.
    std::uint8_t* requireFeaturePlane(int key, int level, int finestLevel);
    // The body of stage `order` (tests install instrumented stand-ins).
    void setFeatureStageBody(int order, StageBody body);
    StageBody featureStageBody(int order) const;
    // Called after every stage body of both chains, with the stage's entry
    // (tools use it to look at the planes each stage leaves; null: none).
    using StageObserver = void (*)(Codex& engine, const StageEntry& stage, void* context);
    StageObserver afterStage = nullptr;
    void* afterStageContext = nullptr;

    // The stage entries by name (each runs its stage on demand).
    void markSingularPoints(int finestLevel) { runFeatureStage(0, finestLevel); }
    void smoothBlockOrientation(int finestLevel) { runFeatureStage(1, finestLevel); }
    void refineOrientation(int finestLevel) { runFeatureStage(2, finestLevel); }
    void measureOrientationDeviation(int finestLevel) { runFeatureStage(3, finestLevel); }
    void measureRidgeDistances(int finestLevel) { runFeatureStage(4, finestLevel); }
    void estimateRidgePeriod(int finestLevel) { runFeatureStage(5, finestLevel); }
    void measureRidgeQuality(int finestLevel) { runFeatureStage(6, finestLevel); }
    void segmentForeground(int finestLevel) { runFeatureStage(7, finestLevel); }
    void enhanceAndBinarise(int finestLevel) { runFeatureStage(8, finestLevel); }
    void thinRidges(int finestLevel) { runFeatureStage(9, finestLevel); }
    void detectMinutiae(int finestLevel) { runFeatureStage(10, finestLevel); }
    void encodeRidgeRelations(int finestLevel) { runFeatureStage(11, finestLevel); }

    // ---- singular-point chain (stages in stages/SingularChain.h) ------------------
    // Each stage runs the stage before it when its input plane is missing.
    void computeGradients();
    void computeGradientBuffers();
    void mapGradientPlanes();
    void estimateBlockOrientation();
    void clipStrengthPeaks();
    void markReliableBlocks();
    void findSingularPoints(int finestLevel);
    void buildOrientationPyramid(int finestLevel);
    // Turns the chain's marks into the singular-point list, the reference point
    // and the pattern class (SingularPointCore.cpp).
    void singularPointCore(int finest);

    // ---- the run (EngineRun.cpp) ---------------------------------------------------
    // Prepares the engine for the request and loads its pixels as the working
    // image: 0, or kRunOutOfMemory, kRunImageTooLarge, kRunImageTooSmall,
    // kRunImageFlat, kRunIntegrity. Null limits take kRunLimits. Writes the
    // rotation, working resolution and kernel size back into the request.
    int run(RunRequest* request, const int* limits);
    int loadWorkingImage(const RunRequest& request);
    // Runs the feature chain to its end; with the write switch on, moves the
    // results to the 500-dpi image (imageWidth500 x imageHeight500) and encodes
    // the mask. Failures are thrown as integers.
    void featureCore();
    void reexpressAt500();
    void encodeMask();

    // ---- engine template (EngineTemplate.h) -----------------------------------------
    // Packs the sections and fills the head; the total template size, or a
    // negative code when a section does not fit its plane.
    int measureTemplate(int* size);
    // Copies head and sections to dst (measureTemplate's size) and appends the
    // checksum; returns the size written, or a negative code.
    int writeTemplate(std::uint8_t* dst);
    // Packs records into dst (at most capacity bytes), completing widths 0, 1
    // and 3 from the data; the section length, or -1 when it does not fit.
    int packRecords(std::uint8_t* dst, int capacity, const EngineRecord* records, int count, int widths[8]);
    std::uint8_t templateHead[67] = {};

    // ---- run state ----------------------------------------------------------------
    std::uint16_t inputResolution = 500;
    std::uint16_t workingResolution = 500;
    int rotation = 0;
    std::uint8_t scanLetter = 0;
    std::uint8_t fingerCode = 0;
    std::uint8_t kernelSize = 17;
    std::uint8_t requestByte15 = 0;
    bool writeSwitch = true;
    int imageWidth500 = 0;   // image size at 500 dpi (multiples of 4)
    int imageHeight500 = 0;
    std::uint8_t imageQuality = 0;
    std::uint8_t ridgeSpacing = 0;
    std::uint16_t patternClass = 0;
    std::uint8_t patternFlags = 0;
    std::uint8_t headByte15 = 20;  // byte parameters of template head bytes 15, 16
    std::uint8_t headByte16 = 20;
    int sectionLength[8] = {};
    // Magnitude level of the top 3 % of the saved gradients (planes 272, 273)
    // plus 1, 1..256: set by the orientation vector pyramid, read by the
    // orientation refinement.
    int highMagnitudeLevel = 1;
    // Iterations of the last contextual enhancement (1..4), for tests and tools.
    int enhancementIterations = 0;
    // The enhancement's kept lines and filters, formed on first use and kept
    // for every image.
    enhancement::MemoSlot enhancementMemo;

private:
    StageBody featureBodies_[kFeatureStageCount] = {};
};

}  // namespace dy6t
