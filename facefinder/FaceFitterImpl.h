#pragma once
// The hidden state of FaceFitter.
#include "HvnVEMLO.h"
#include "facefinder/CriticalSection.h"
#include "facefinder/FaceFitEngine.h"

namespace Halvern {

struct FaceFitterImpl {
    CriticalSection lock;
    FaceFitEngine engine;
    int noseFixed = 1;  // 1 - SearchNoseBase
};

struct FaceFitterAccess {
    static FaceFitterImpl* impl(FaceFitter& f) { return f.impl_; }
};

}  // namespace Halvern
