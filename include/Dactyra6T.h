#pragma once
// Dactyra6T: Fingerprint minutiae engine: extraction, templates, conversion, matching.
// The one header a host compiles against; link libDactyra6T.so.
//
// Every function returns an int status unless it says otherwise: 0 success,
// the negative DY6T_ codes below, and for DY6T_LITEinitSDK and
// DY6T_LITEloadTemplate the positive codes each states. All output buffers
// belong to the caller. One handle must be used by one thread at a time;
// handles share nothing.
//
// Buffers: no function takes the length of a template it reads. A template
// passed in must lie in a buffer of at least its type's buffer size (the
// table below, DY6T_LITEallocateTemplateFmt), whatever the template's own
// length: readers may look that far. An output buffer must have that size
// too; no writer checks the caller's capacity. Every buffer must hold what
// its size claims: an image of width x height bytes, a bitmap what its header
// describes.
//
//   type                            buffer size (bytes)
//   0  DY6T_NATIVE                  16376
//   1  DY6T_V5                      13028
//   2  DY6T_ANSI378                  1562
//   3  DY6T_ANSI378_EXTENDED         7698
//   4  DY6T_ISO_RECORD_WRAPPED       7992
//   5  DY6T_ISO_CARD_NORMAL_WRAPPED  1296
//   6  DY6T_ISO_CARD_COMPACT_WRAPPED  786
//   7  DY6T_DY5C                    13020
//   8  DY6T_CARD_NORMAL_MINUTIAE     1275  (written only)
//   9  DY6T_CARD_COMPACT_MINUTIAE     765  (written only)
//   10 DY6T_ISO_RECORD               7980
//   11 DY6T_ISO_CARD_NORMAL          1284
//   12 DY6T_ISO_CARD_COMPACT          774
//   13 DY6T_RECORD_340DPI           13028  (read only)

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
// 0 with *out set; -4 out is null; -2 no memory; 2 the engine context could
// not be made; -3 the matcher could not be made.
DACTYRA6T_API int DY6T_LITEinitSDK(EngineHandle** out);
// Frees *h and sets it to null; nothing when h or *h is null.
DACTYRA6T_API void DY6T_LITEcloseSDK(EngineHandle** h);

// ---- template buffers -----------------------------------------------------
// Returns the buffer size of `type` (the table above; 0 above 13); with `buf`
// also allocates that many zeroed bytes into *buf (-2 when that fails). `h`
// may be null.
DACTYRA6T_API int DY6T_LITEallocateTemplateFmt(EngineHandle* h, void** buf, unsigned int type);
// 0 with *buf freed and set to null (a null *buf is allowed); -4 buf is null.
DACTYRA6T_API int DY6T_LITEfreeTemplate(EngineHandle* h, void** buf);

// ---- bitmaps --------------------------------------------------------------
// Reads a BMP file into `out` (*ioSize: its capacity in, the bytes written
// out: the file less its 14-byte file header). 0; -4 bad handle; -3 the file
// cannot be read, is not an 8-bit bitmap or does not fit.
DACTYRA6T_API int DY6T_LITEreadBmp(EngineHandle* h, const char* path, unsigned int* ioSize, GreyDib* out);
// Builds a top-down grey bitmap of packed rows (`width` bytes apart) at `dpi`
// (stored as dpi * 10000 / 254 whole pixels per metre, which the extraction
// reads back as dpi - 1 for most resolutions: 499 for 500, 99 for 100, 1000
// for 1001); *ioSize: capacity in, bytes written out. 0; -4 a null pointer or
// a size or dpi not positive; -2 the capacity is too small.
DACTYRA6T_API int DY6T_LITEformatDIB(const unsigned char* pixels, int width, int height, int dpi, int* ioSize,
                                     GreyDib* out);

// ---- search parameters ----------------------------------------------------
// 0; -4 bad handle, null p or speed not 0..2; -3 the context refused.
DACTYRA6T_API int DY6T_LITEsetSearchParams(EngineHandle* h, const SearchParams* p);
// 0; -4 bad handle or null out; -3 the context refused or holds a bad speed.
DACTYRA6T_API int DY6T_LITEgetSearchParams(EngineHandle* h, SearchParams* out);

// ---- extraction -----------------------------------------------------------
// Both write the template of `type` to `out` (a buffer of the type's size),
// its length to *outSize and the image quality 0..100 to *quality; a call
// that fails leaves all three as they were. Results:
// 0; -4 bad handle, a null pointer, a size or dpi out of range; -5 type 13
// (read only), and for DY6T_LITEprocess any type above 13 (-4 for
// DY6TprocessDIB); -2 no memory; -8 the image is flat even after the
// background-noise retry; -3 any other failure (a bitmap resolution outside
// 100..1000 dpi, image too large for the engine, no finger found, writing
// failed, a record that cannot hold a position or side, a card that holds
// none of the minutiae, below). The resolution is read from the bitmap's
// pixels per metre, so DY6T_LITEprocess, whose bitmap DY6T_LITEformatDIB
// makes, takes a `dpi` of 101..1001 (100 reads back as 99).
//
// The minutiae of every record are the image's scaled to 500 dpi, whatever
// its resolution. The records that state a resolution and an image size (2,
// 3, 4, 10) state 500 dpi (197 pixels per centimetre) and the image's size
// at 500 dpi: each of width and |height| times 500 / R, R the resolution
// read back from the bitmap (above; per axis), with a single-precision
// factor, truncated and rounded down to a multiple of 4, as the extraction
// lays out its 500-dpi planes (a print of 194 x 187 pixels at 250 dpi, read
// back as 249, is stated as 388 x 372; at 1000 dpi 776 x 748 pixels as 388 x
// 372). At 500 dpi (read back as 499, or 500 from 501) the records state the
// width and |height| given, the image's own size.
//
// Their minutiae and core lie where the print lies on that image.
// DY6T_LITEprocess extracts an image larger than its window (below) from the
// window alone; these four records add the window's offset, each axis at
// 500 dpi by its own resolution read back: offset x 500 / R rounded to the
// nearest whole pixel, halves up, and at 500 dpi the offset itself, as the
// size stated there is the image's own (a window at (900, 850) of an image
// at 700 dpi, read back as 699, moves them by (644, 608)). The other types
// keep the window's coordinates: the native template (0), which also keeps
// the window's top-left corner in the image's pixels, x0 and y0 as
// little-endian 16-bit values at bytes 16 and 18 of its payload (24 and 26
// of the template; 0 and 0 for an image within the window and for
// DY6TprocessDIB); the V5 template and the internal record (1, 7), which
// state no image; and the card forms (5, 6, 8, 9, 11, 12), which state no
// image and have no room for the offset. A standard record holds positions
// in 14 bits and the image's sides in 16: one whose minutia or core would
// lie past 16,383 at 500 dpi, or whose stated side would pass 65,535, is
// refused with -3, never written with values cut to their low bits.
// Card minutiae hold x and y in units of their own, at 500 dpi: the 5-byte
// forms (5, 8, 11) 0.01 mm in 14 bits, pixels 0..3,225; the 3-byte forms
// (6, 9, 12) 0.1 mm in 8 bits, pixels 0..502. A card keeps, in their order,
// the minutiae its range holds and leaves out the others, never writing a
// value cut to its low bits; its two length fields (and the size of 8 and
// 9) count the minutiae kept. A card none of whose minutiae fits is refused
// with -3. A card from an image holds the window's coordinates, up to about
// 1,460 pixels (1,024 through DY6T_LITEprocess's window): a 3-byte card
// leaves out the minutiae of a print lying past its 502 pixels, and is
// refused when the whole print lies past them.
// The finger position and impression given go into records 3, 4 and 10 as
// given; an ANSI 378 record (type 2) keeps a finger position of 1..10 and an
// impression of 0..2, writing 0 and 3 for others (impressions 3..8 as 3).
// Impressions 4..7 are taken and written as given in records 3, 4 and 10,
// but the records' standards list only 0..3, 8 and 9: a standard validator
// refuses those records. The finger quality of the view is 0 in type 2
// (written from the extraction, which measures no image quality when it
// writes no native template: *quality is 0 too) and 50 in types 3, 4 and 10
// (written as a conversion writes them). Finger position and impression are
// checked only where the record is converted from the extraction's: for
// types 3 to 6 and 8 to 12 a finger position outside 0..10 or an impression
// outside 0..8 gives -3 (out, *outSize and *quality as they were).
//
// From packed rows of raw pixels (row i at pixels + i * width; the buffer
// must hold width x height bytes). A window of L = trunc(dpi / 500 x 1024)
// pixels a side (1,024 at 500 dpi, 1,433 at 700) is cut from an image wider
// or taller than L, around the centroid of its darkness, and only the window
// is extracted (a side of at most L pixels is kept whole; an image of at
// most L pixels both ways is extracted whole, at offsets 0). Width and height
// 1..65535 with at most 2^26 (67,108,864) pixels, else -4 before any pixel
// is read.
DACTYRA6T_API int DY6T_LITEprocess(EngineHandle* h, const unsigned char* pixels, int width, int height, int dpi,
                                   int fingerPos, int impression, unsigned int type, void* out, int* outSize,
                                   unsigned char* quality);
// From a ready bitmap (which must hold what its header describes); width and
// height are the finger image's size at the bitmap's resolution, which the
// records state at 500 dpi as above: width and |height| 1..65535 (a negative
// height is taken by its absolute value), else -4. `dpi` is not used: the
// bitmap's header states its resolution. No window is cut: the whole bitmap
// is extracted, at offsets 0, and it must be at most 1,024 pixels a side at
// 350 dpi, trunc(side x 350 / R) <= 1024 for each side, R its resolution
// read back (per axis) and the width first rounded up to a multiple of 4
// (the bitmap's row), else -3: at 500 dpi (read back as 499) a width of
// 1,461 (a row of 1,464) or a height of 1,462 pixels is refused, at 700 dpi
// (699) a width of 2,045 or a height of 2,048. DY6T_LITEprocess takes larger
// images through its window.
DACTYRA6T_API int DY6TprocessDIB(EngineHandle* h, const GreyDib* dib, int width, int height, int dpi, int fingerPos,
                                 int impression, unsigned int type, void* out, int* outSize, unsigned char* quality);

// ---- conversion and decoding ----------------------------------------------
// Reads `src` (a buffer of srcType's size) and writes dstType into `dst` (a
// buffer of dstType's size), its length to *dstSize. fingerPos (0..10),
// impression (0..8), width and height are optional inputs, outWidth and
// outHeight optional outputs; a and b are ignored. Each input not given (null)
// is taken as the source record states it, for the records that state finger
// position, impression and image size (types 2, 3, 4 and 10), and written as 0
// for other sources (a native template keeps no finger position, and gives
// none of the four). The written record states 500 dpi and its minutiae are at
// 500 dpi, as every reader scales them, while the image size is the one given
// or stated, unscaled: this function takes no resolution, so a width and
// height given are taken as the image's at 500 dpi (for a native template of
// an image at R dpi, give each side times 500 / R as the extraction states it,
// above). For the same reason the records of a native template hold its
// minutiae and core as it keeps them, in the window's coordinates: for an
// image larger than DY6T_LITEprocess's window they are not where the print
// lies on the image (the extraction's own records are, above; the window's
// corner is in the native template's payload). A minutia or core past 16,383,
// or a width or height outside 0..65535, cannot be held by types 2, 3, 4 and
// 10: -3. A record without a core (type 2, or type 3 without a core block) is
// read with its core at the centre of the image it states: converting one that
// states a width or height of 32,768 or more to 3, 4 or 10 is refused with -3
// even when every minutia fits, as that core lies past 16,383. A converted
// card (5, 6, 8, 9, 11, 12) holds its source's coordinates, as every other
// target does: those of records 2, 3, 4 and 10 of an image larger than the
// window are the image's, up to 16,383 pixels. It keeps the minutiae its range
// holds (0..3,225 pixels for 5, 8 and 11, 0..502 for 6, 9 and 12, above) and
// leaves out the others; a source that has minutiae of which none fits gives
// -3. The impression is written as given, 4..7 included (which the records'
// standards do not list, above), also to type 2, and the finger quality of
// every record is 50. 0; -5 a type above 13, equal types, target 0 or 13,
// source 8 or 9; -4 a null src, dst or dstSize, a finger position or
// impression out of range, or a native source whose head does not check; -3
// reading or writing failed. A call that fails leaves dst and *dstSize as they
// were. A 340-dpi record of zeros is a record of no minutiae (that format
// holds no check value) and converts with 0 to every target. Records of no
// minutiae (types 1, 2, 3, 4, 7, 10) read back and score 0 against any
// template, by DY6T_LITEmatch and by DY6T_LITEmatchEx, loaded or as probe. A
// card template of a source of no minutiae (types 5, 6, 11, 12: 17 or 5 bytes)
// is written but no reader takes it: DY6T_LITEmatch gives 0 and score 0, as
// for any template it cannot read; DY6T_LITEloadTemplate refuses it with -3,
// DY6T_LITEmatchEx with it as probe gives -3 (*score 0), and converting it
// gives -3. Card minutiae (types 8, 9) of no minutiae are 0 bytes.
DACTYRA6T_API int DY6T_LITEconvertTemplate(const void* src, unsigned int srcType, int* fingerPos, int* impression,
                                           int* width, int* height, unsigned int dstType, int a, int b,
                                           int* outWidth, int* outHeight, void* dst, int* dstSize);
// A native payload (the bytes behind a native template's 8-byte head, in a
// buffer of at least 16368 bytes) into an internal record (`out`: 13020
// bytes), its length (20 + 52 x count) to *outSize. The payload is not
// checked (its check value lies in the head in front of it): one whose
// minutia section is empty, a payload of zeros among them, decodes to a
// valid record of no minutiae (20 bytes) with 0. 0; -4 a null pointer; -3
// (*outSize 0) a minutia section that lies outside the buffer or cannot be
// unpacked, or no memory.
DACTYRA6T_API int DY6T_LITEextractDY5CTemplate(const void* payload, void* out, int* outSize);
// An ILO biometric information record of one or two internal records (a
// null one is an absent finger) into `out` (566 bytes). Each finger's view
// holds its 52 minutiae nearest the record's centre among those its 5-byte
// card minutiae hold (pixels 0..3,225 at 500 dpi, as the cards above); the
// others are left out, never cut. 0; -4 out or outSize null; -3, out and
// *outSize as they were, a finger that has minutiae of which none fits.
DACTYRA6T_API int DY6T_LITEbuildILOBIR(const DY5CTemplate* f1, unsigned char quality1, unsigned char position1,
                                       const DY5CTemplate* f2, unsigned char quality2, unsigned char position2,
                                       void* out, int* outSize);
// Decodes an ILO record (`bir`: a buffer of 566 bytes) into two internal
// records (13020 bytes each). 0; -4 a null pointer; -3 not a readable record.
DACTYRA6T_API int DY6T_LITEdecodeILOBIR(const void* bir, DY5CTemplate* f1, unsigned char* quality1,
                                        unsigned char* position1, DY5CTemplate* f2, unsigned char* quality2,
                                        unsigned char* position2);

// ---- matching -------------------------------------------------------------
// *score = matcherScore / 150 * 2, or matcherScore / 150 + contextScore when
// both templates are native. 0 (a template that cannot be read scores 0);
// -4 bad handle, a null pointer, a type above 13 or a native template whose
// head does not check.
DACTYRA6T_API int DY6T_LITEmatch(EngineHandle* h, const void* t1, unsigned int type1, const void* t2,
                                 unsigned int type2, int* contextScore, int* matcherScore, float* score);
// Loads the gallery template for DY6T_LITEmatchEx (replacing the last one).
// 0; -4 bad handle, null gallery, type above 13, or a native (type 0) or V5
// (type 1) template whose head does not check; -2, -3 or -5 when the
// template cannot be read as an internal record (as
// DY6T_LITEconvertTemplate); 14 a record whose minutia count is outside
// 0..250 (the minutiae matcher; no template read here gives it one: the
// internal record, V5 template and 340-dpi record refuse a count above 250
// with -3, and the other records are read to their first 250 minutiae, as
// the converter reads them); and for native templates the second
// matcher's codes: 12000 (it cannot decode or load the template), 12004
// (nothing loaded), 10002 (its comparison failed), 8 (a null entry), 2 (no
// memory), 1 (unexpected failure), 6 (bad context), -1 (any other). After a
// failed load DY6T_LITEmatchEx gives -3 until a load succeeds.
DACTYRA6T_API int DY6T_LITEloadTemplate(EngineHandle* h, unsigned int type, const void* gallery);
// Matches a probe against the loaded gallery; the score as DY6T_LITEmatch
// (the fused formula when gallery and probe are both native). 0; -4 bad
// handle, a null pointer or a type above 13; -3 the last load failed, or the
// probe could not be read or compared (*score 0).
DACTYRA6T_API int DY6T_LITEmatchEx(EngineHandle* h, const void* probe, unsigned int type, int* contextScore,
                                   int* matcherScore, float* score);

// ---- integral list ----------------------------------------------------------
// No handle made by DY6T_LITEinitSDK carries the integral-list matcher: both
// return -7.
DACTYRA6T_API int DY6T_LITEloadTemplateIntegral(EngineHandle* h, const void* nativeTemplate);
DACTYRA6T_API int DY6T_LITEmatchTemplateIntegral(EngineHandle* h, const void* nativeTemplate);

#ifdef __cplusplus
}
#endif
