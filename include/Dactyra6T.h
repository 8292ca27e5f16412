#pragma once
// Dactyra6T: Fingerprint minutiae engine: extraction, templates, conversion, matching.
// The one header a host compiles against; link libDactyra6T.so.

#if defined(_WIN32)
#define DACTYRA6T_API __declspec(dllexport)
#else
#define DACTYRA6T_API __attribute__((visibility("default")))
#endif
