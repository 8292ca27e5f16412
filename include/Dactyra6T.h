#pragma once
// Dactyra6T: Fingerprint minutiae engine: extraction, templates, conversion, matching.
// The one header a host compiles against; link libDactyra6T.so.
//
// Every function returns an int status (0 success, negative failure; see
// below) unless it says otherwise. All output buffers belong to the caller.
// One handle must be used by one thread at a time; handles share nothing.

#include <stdint.h>

#if defined(_WIN32)
#define DACTYRA6T_API __declspec(dllexport)
#else
#define DACTYRA6T_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Status values.
#define DY6T_OK 0
#define DY6T_NO_MEMORY (-2)         // also: the caller's buffer is too small (DY6T_LITEformatDIB)
#define DY6T_FAILED (-3)            // processing, decoding, conversion or matching failed
#define DY6T_BAD_ARGUMENT (-4)      // null pointer, size or resolution not positive, bad type or header
#define DY6T_UNSUPPORTED (-5)       // template type not supported by this operation
#define DY6T_NO_INTEGRAL (-7)       // the integral-list matcher is missing
#define DY6T_FLAT_IMAGE (-8)        // the image is flat even after the background-noise retry

// Template types 0..13 (DY6T_LITEallocateTemplateFmt gives each type's buffer size).
#define DY6T_NATIVE 0
#define DY6T_V5 1
#define DY6T_ANSI378 2
#define DY6T_ANSI378_EXTENDED 3
#define DY6T_ISO_RECORD_WRAPPED 4
#define DY6T_ISO_CARD_NORMAL_WRAPPED 5
#define DY6T_ISO_CARD_COMPACT_WRAPPED 6
#define DY6T_DY5C 7
#define DY6T_CARD_NORMAL_MINUTIAE 8
#define DY6T_CARD_COMPACT_MINUTIAE 9
#define DY6T_ISO_RECORD 10
#define DY6T_ISO_CARD_NORMAL 11
#define DY6T_ISO_CARD_COMPACT 12
#define DY6T_RECORD_340DPI 13

// An engine instance, made by DY6T_LITEinitSDK and freed by DY6T_LITEcloseSDK.
typedef struct EngineHandle EngineHandle;

// An 8-bit device-independent bitmap in one buffer: this 40-byte header
// (little-endian), then a palette of 256 entries (blue, green, red, 0), then
// the pixel rows, each padded to a multiple of 4 bytes; a negative height
// means rows top-down. The buffer must hold everything its header describes.
typedef struct GreyDib {
    int32_t headerSize;
    int32_t width;
    int32_t height;
    uint16_t planes;
    uint16_t bitsPerPixel;
    uint32_t compression;
    uint32_t imageSize;
    int32_t xPixelsPerMetre;
    int32_t yPixelsPerMetre;
    uint32_t coloursUsed;
    uint32_t importantColours;
} GreyDib;

// Search angle in degrees (30..180), displacement in millimetres (2..25),
// search speed 0, 1 or 2.
typedef struct SearchParams {
    int16_t angle;
    int16_t displacement;
    int32_t speed;
} SearchParams;

// The internal minutiae record (template type 7) as bytes: a 20-byte head
// (minutia count as uint16 at offset 18) and 52 bytes per minutia.
typedef struct DY5CTemplate DY5CTemplate;

// ---- handle ---------------------------------------------------------------
DACTYRA6T_API int DY6T_LITEinitSDK(EngineHandle** out);
DACTYRA6T_API void DY6T_LITEcloseSDK(EngineHandle** h);

// ---- template buffers -----------------------------------------------------
// Returns the buffer size of `type` (0 above 13); with `buf` also allocates
// that many zeroed bytes into *buf (-2 when that fails). `h` may be null.
DACTYRA6T_API int DY6T_LITEallocateTemplateFmt(EngineHandle* h, void** buf, unsigned int type);
DACTYRA6T_API int DY6T_LITEfreeTemplate(EngineHandle* h, void** buf);

// ---- bitmaps --------------------------------------------------------------
// Reads a BMP file into `out` (*ioSize: its capacity in, the bytes written out).
DACTYRA6T_API int DY6T_LITEreadBmp(EngineHandle* h, const char* path, unsigned int* ioSize, GreyDib* out);
// Builds a top-down grey bitmap of packed rows (`width` bytes apart); *ioSize:
// capacity in, bytes written out; -2 when the capacity is too small.
DACTYRA6T_API int DY6T_LITEformatDIB(const unsigned char* pixels, int width, int height, int dpi, int* ioSize,
                                     GreyDib* out);

// ---- search parameters ----------------------------------------------------
DACTYRA6T_API int DY6T_LITEsetSearchParams(EngineHandle* h, const SearchParams* p);
DACTYRA6T_API int DY6T_LITEgetSearchParams(EngineHandle* h, SearchParams* out);

// ---- extraction -----------------------------------------------------------
// From packed rows of raw pixels (row i at pixels + i * width); a finger-sized
// window is cut around the dark area of large images.
DACTYRA6T_API int DY6T_LITEprocess(EngineHandle* h, const unsigned char* pixels, int width, int height, int dpi,
                                   int fingerPos, int impression, unsigned int type, void* out, int* outSize,
                                   unsigned char* quality);
// From a ready bitmap; width and height are the finger image's size as
// written into the records.
DACTYRA6T_API int DY6TprocessDIB(EngineHandle* h, const GreyDib* dib, int width, int height, int dpi, int fingerPos,
                                 int impression, unsigned int type, void* out, int* outSize, unsigned char* quality);

// ---- conversion and decoding ----------------------------------------------
DACTYRA6T_API int DY6T_LITEconvertTemplate(const void* src, unsigned int srcType, int* fingerPos, int* impression,
                                           int* width, int* height, unsigned int dstType, int a, int b,
                                           int* outWidth, int* outHeight, void* dst, int* dstSize);
// A native payload (the bytes behind a native template's 8-byte head) into
// an internal record.
DACTYRA6T_API int DY6T_LITEextractDY5CTemplate(const void* payload, void* out, int* outSize);
DACTYRA6T_API int DY6T_LITEbuildILOBIR(const DY5CTemplate* f1, unsigned char quality1, unsigned char position1,
                                       const DY5CTemplate* f2, unsigned char quality2, unsigned char position2,
                                       void* out, int* outSize);
DACTYRA6T_API int DY6T_LITEdecodeILOBIR(const void* bir, DY5CTemplate* f1, unsigned char* quality1,
                                        unsigned char* position1, DY5CTemplate* f2, unsigned char* quality2,
                                        unsigned char* position2);

// ---- matching -------------------------------------------------------------
// *score = matcherScore / 150 * 2, or matcherScore / 150 + contextScore when
// both templates are native.
DACTYRA6T_API int DY6T_LITEmatch(EngineHandle* h, const void* t1, unsigned int type1, const void* t2,
                                 unsigned int type2, int* contextScore, int* matcherScore, float* score);
DACTYRA6T_API int DY6T_LITEloadTemplate(EngineHandle* h, unsigned int type, const void* gallery);
DACTYRA6T_API int DY6T_LITEmatchEx(EngineHandle* h, const void* probe, unsigned int type, int* contextScore,
                                   int* matcherScore, float* score);

// ---- integral list ----------------------------------------------------------
DACTYRA6T_API int DY6T_LITEloadTemplateIntegral(EngineHandle* h, const void* nativeTemplate);
DACTYRA6T_API int DY6T_LITEmatchTemplateIntegral(EngineHandle* h, const void* nativeTemplate);

#ifdef __cplusplus
}
#endif
