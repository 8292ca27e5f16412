#pragma once
// OMRAFaceQuality: Face-photo quality scores and image repairs.
// The one header a host compiles against; link libOMRAFaceQuality.so.

#if defined(_WIN32)
#define OMRAFACEQUALITY_API __declspec(dllexport)
#else
#define OMRAFACEQUALITY_API __attribute__((visibility("default")))
#endif
