#pragma once
// HvnDactyra6: Fingerprint SDK: quality check, template creation and conversion, verification.
// The one header a host compiles against; link libHvnDactyra6.so.

#if defined(_WIN32)
#define HVNDACTYRA6_API __declspec(dllexport)
#else
#define HVNDACTYRA6_API __attribute__((visibility("default")))
#endif
