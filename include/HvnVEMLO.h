#pragma once
// HvnVEMLO: Face finding with landmarks, 3-D face-mesh fitting and rendering.
// The one header a host compiles against; link libHvnVEMLO.so.

#if defined(_WIN32)
#define HVNVEMLO_API __declspec(dllexport)
#else
#define HVNVEMLO_API __attribute__((visibility("default")))
#endif
