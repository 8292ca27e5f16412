#pragma once
// The engine exports this layer calls, bound by name in libDactyra6T.so.
#include "Dactyra6T.h"
