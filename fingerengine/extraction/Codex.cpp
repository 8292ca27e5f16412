/*
 * Builds, sets defaults for and tears down the engine object: construction sets the run parameters
 * and installs the feature stages, and teardown frees plane and work memory before clearing the
 * tables.
 */
#include "fingerengine/extraction/Codex.h"

namespace dy6t {

CWork::CWork() : tables(engineTables()) {}

void CWork::reset() {
    singularCount = 0;
    minutiaCount = 0;
}

Codex::Codex() {
    writeSwitch = true;
    setDefaults();
    installFeatureStages(*this);
}

Codex::~Codex() {
    releasePlaneMemory();
    releaseWorkBuffers();
    // Must follow the two releases, because it nulls the buffer pointers without freeing them.
    resetPlaneTables();
    resetCallbacks();
}

void Codex::setDefaults() {
    inputResolution = 500;
    workingResolution = 500;
    rotation = 0;
    lifetimeTag = 0;
    patternClass = 0;
    scanLetter = 0;
    fingerCode = 0;
    imageQuality = 0;
    ridgeSpacing = 0;
    patternFlags = 0;
    requestByte15 = 0;
    for (auto& length : sectionLength) length = 0;
    kernelSize = 17;
    headByte15 = 20;
    headByte16 = 20;
    highMagnitudeLevel = 1;
}

void Codex::releaseAfterRun() {
    releasePlaneMemory();
    // Virtual, so this runs Codex::reset, which only restores the defaults and leaves the
    // singular-point and minutia counts as they are.
    reset();
    resetCallbacks();
    releaseWorkBuffers();
}

}  // namespace dy6t
