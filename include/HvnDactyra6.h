#pragma once
// HvnDactyra6: Fingerprint SDK: quality check, template creation and conversion, verification.
// The one header a host compiles against; link libHvnDactyra6.so.
//
// Every function returns an SdkStatus; a status is a failure when both of its
// top two bits are set (HVN_FAILED). Handles are made by a create function
// and freed by the matching destroy function; one handle, and one image
// object, must be used by one thread at a time; only destroying or releasing
// one from two threads at once is safe: one call succeeds and the others get
// HVN_BAD_HANDLE. A handle or image object that was destroyed or released
// is refused with HVN_BAD_HANDLE, and nothing of it read, by every function,
// HvnVerifyFinger's image argument included; so is a handle of one kind
// passed for another (an SDK handle as an image object, or the reverse). The
// library hands its address out again only after 1024 more of its handles
// and image objects have been released; a stale handle kept longer may then
// name a new one.

#include <stdint.h>

#if defined(_WIN32)
#define HVNDACTYRA6_API __declspec(dllexport)
#else
#define HVNDACTYRA6_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t SdkStatus;

#define HVN_SUCCESS ((SdkStatus)0x01010000u)
#define HVN_OUT_OF_MEMORY ((SdkStatus)0xC1010000u)
#define HVN_NULL_ARGUMENT ((SdkStatus)0xC1010003u)       // also a value outside a code map
#define HVN_UNUSABLE_IMAGE ((SdkStatus)0xC1010004u)
#define HVN_BAD_HANDLE ((SdkStatus)0xC1010005u)
#define HVN_ENGINE_EXCEPTION ((SdkStatus)0xC1010006u)
#define HVN_UNKNOWN_PROPERTY ((SdkStatus)0xC1010008u)
#define HVN_UNKNOWN_FORMAT ((SdkStatus)0xCA010001u)      // also a template size that is not positive
#define HVN_BAD_FINGER ((SdkStatus)0xCA010002u)          // finger code outside 0..10 (negative or above 10)
#define HVN_BAD_IMPRESSION ((SdkStatus)0xCA010003u)      // impression code outside 0..8 (negative or above 8)
#define HVN_BAD_QUALITY_MODE ((SdkStatus)0xCA020001u)
#define HVN_QUALITY_FAILED ((SdkStatus)0xCA020002u)
#define HVN_EXTRACTION_FAILED ((SdkStatus)0xCA030001u)
#define HVN_CLASSIFICATION_FAILED ((SdkStatus)0xCA030002u)
#define HVN_CONVERSION_FAILED ((SdkStatus)0xCA030007u)
#define HVN_ENROLMENT_FAILED ((SdkStatus)0xCA040001u)
#define HVN_NO_SCORE ((SdkStatus)0xCA040004u)
#define HVN_FAILED(status) (((status)&0xC0000000u) == 0xC0000000u)

// Template formats. 101, 102, 103, 301 and 302 are not bare standard
// records: every such template this library writes starts with its 12-byte
// head (big-endian: format owner, format type, 0x08, 0, 0x0003, product
// owner 0x000C, product type 0x0C60), and the standard record or card
// template starts at byte 12, its length the template's less 12. A template
// passed in may carry a longer head of the same grammar (its presence bits
// announce its fields); its record starts where that head ends. Of the
// head's values only the format owner is compared: 0x0101 for 101..103,
// 0x001B for 301 and 302.
#define HVN_FORMAT_ISO 101               // head (0x0101, 0x0002), then an ISO 19794-2 finger minutiae record
#define HVN_FORMAT_ISO_CARD_NORMAL 102   // head (0x0101, 0x0004), then a card template, 5-byte minutiae
#define HVN_FORMAT_ISO_CARD_COMPACT 103  // head (0x0101, 0x0006), then a card template, 3-byte minutiae
#define HVN_FORMAT_RECORD_340DPI 201     // no head: the 340-dpi record from byte 0; read only
#define HVN_FORMAT_ANSI 301              // head (0x001B, 0x0201), then an ANSI 378 record
#define HVN_FORMAT_ANSI_EXTENDED 302     // head (0x001B, 0x0202), then an ANSI 378 record with extended data
#define HVN_FORMAT_CONTAINER 401         // this SDK's own: native template with its pattern record

// The header every handle starts with. This library's handles have kind 6
// and owner 2; image objects of the image library kind 2 and owner 0, with
// the image record (HvnImageRecord) as payload.
typedef struct SdkHandleHeader {
    uint16_t reserved;  // 0
    uint16_t version;   // 1
    int32_t kind;
    int32_t unused8;
    uint16_t owner;
    uint16_t reserved14;
    int32_t unused16;
    void* payload;
} SdkHandleHeader;
typedef SdkHandleHeader* HvnHandle;

// ---- image objects ---------------------------------------------------------
// The image library's image record: a bitmap and the values derived from it,
// among them the grey image the functions below cache in the object the
// first time they read it. Opaque to hosts: make and release image objects
// with these two functions.
typedef struct HvnImageRecord HvnImageRecord;

// Makes an image object (kind 2, owner 0) of a bitmap of width x |height|
// pixels, copying it: bitCount 8 (palette indices; `palette` holds 256
// entries of blue, green, red, unused, or is NULL for grey levels 0..255), 24
// (blue, green, red) or 32 (blue, green, red, unused); `palette` is not read
// for 24 and 32 bits. Rows are `stride` bytes apart (0: the bitmap rule,
// width x bitCount / 8 rounded up to a multiple of 4) and stored bottom-up
// for a positive height, top-down for a negative one; `rows` must hold
// |height| such rows. HVN_NULL_ARGUMENT for a NULL out or rows;
// HVN_UNUSABLE_IMAGE for another bit count, a width outside 1..65535, a
// |height| outside 2..65535, more than 2^26 pixels or a stride shorter than a
// row (no function below could use such an object); HVN_OUT_OF_MEMORY.
HVNDACTYRA6_API SdkStatus HvnCreateImageObject(HvnHandle* out, const uint8_t* rows, int32_t width, int32_t height,
                                               int32_t bitCount, int32_t stride, const uint8_t* palette);
// Releases an image object HvnCreateImageObject made, with its bitmap and the
// grey image cached in it (whatever a reader left locked). HVN_NULL_ARGUMENT
// for NULL; HVN_BAD_HANDLE, touching nothing, for anything else: an object
// already released (see above), one made elsewhere (its maker releases it)
// or a handle that is not an image object.
HVNDACTYRA6_API SdkStatus HvnReleaseImageObject(HvnHandle image);

// ---- quality check ---------------------------------------------------------
// Property 1: the mode. Mode 1 gives quality levels 1 (best) .. 5, mode 2
// the scores 100, 75, 50, 25, 0. `param` goes to the quality estimate as the
// image's resolution in dpi: it takes what template creation takes, 101..1001
// (see below), and fails outside with HVN_QUALITY_FAILED. *value receives a
// score 0..100.
HVNDACTYRA6_API SdkStatus HvnCreateFingerQualityCheckHandle(HvnHandle* out);
HVNDACTYRA6_API SdkStatus HvnDestroyFingerQualityCheckHandle(HvnHandle handle);
HVNDACTYRA6_API SdkStatus HvnCheckFingerQuality(HvnHandle handle, HvnHandle image, int32_t param, int32_t* quality,
                                                float* value);
HVNDACTYRA6_API SdkStatus HvnResetFingerQualityCheckProperties(HvnHandle handle);
HVNDACTYRA6_API SdkStatus HvnSetFingerQualityCheckPropertyLong(HvnHandle handle, int32_t id, int32_t value);
HVNDACTYRA6_API SdkStatus HvnGetFingerQualityCheckPropertyLong(HvnHandle handle, int32_t id, int32_t* value);
HVNDACTYRA6_API SdkStatus HvnSetAllFingerQualityCheckProperty(HvnHandle handle, const int32_t* properties);
HVNDACTYRA6_API SdkStatus HvnGetAllFingerQualityCheckProperty(HvnHandle handle, int32_t* properties);

// ---- template creation and conversion ----------------------------------------
// Finger codes 0..10, impression codes 0..8. Templates are made at a
// `resolution` of 101..1001 dpi, else HVN_EXTRACTION_FAILED, and for a
// container (401) HVN_CLASSIFICATION_FAILED or HVN_EXTRACTION_FAILED: its
// pattern classifier runs first, and whether it refuses the image depends on
// the image and the resolution (FVC2002 DB1_B 101_1 at 100 dpi gives
// HVN_CLASSIFICATION_FAILED, at 1002 dpi HVN_EXTRACTION_FAILED). The engine
// reads the resolution back from whole pixels per metre, as dpi - 1 for most
// (100 as 99, refused; 1001 as 1000).
//
// The resolution is taken as the host gives it; nothing checks that it fits
// the print. A print declared well below its own resolution gives 101, 102,
// 103, 301 and 302 templates of few minutiae or none, with HVN_SUCCESS (one
// of none is a template that matches nothing; for 102 and 103 it is the
// empty card template described below), while the same image may be
// refused elsewhere: by HvnCheckFingerQuality with HVN_QUALITY_FAILED, as a
// container with HVN_CLASSIFICATION_FAILED, as HvnVerifyFinger's reference
// with HVN_ENROLMENT_FAILED. Which of these happens depends on the image and
// the resolution: FVC2002 DB1_B 101_1, a 500 dpi print, declared at 120 dpi
// gives a 101 template of no minutiae while its quality check and its
// container are refused; declared at 200 dpi, a 101 template of no minutiae
// while its enrolment is refused. Resample the image to the resolution
// declared, or declare its own: the same print halved and declared at 250
// dpi passes every one of these.
//
// What the records state. 101, 301 and 302 made from an image, directly or out
// of a container made from it, state the finger and impression codes given,
// 500 dpi (197 pixels per centimetre), the resolution their minutiae are at,
// and the image's size at 500 dpi: each of width and height times 500 / R, R
// the resolution as the engine reads it back (above), with a single-precision
// factor, truncated and rounded down to a multiple of 4 (FVC2002 DB1_B 101_1
// halved to 194 x 187 pixels at 250 dpi, read back as 249, is stated as 388 x
// 372). At 500 dpi (read back as 499, or 500 from 501) they state the image's
// own width and height. Their minutiae and core (101, 302) lie where the print
// lies on that image: the engine extracts an image wider or taller than its
// window of trunc(resolution / 500 x 1024) pixels (1,024 at 500 dpi) from a
// window around the print, and these records add the window's offset at 500
// dpi, offset x 500 / R rounded to the nearest whole pixel, halves up (at 500
// dpi the offset itself). A record that would hold a minutia or core past
// 16,383 at 500 dpi, or state a side past 65,535, cannot be written (its
// fields are 14 and 16 bits): HVN_CONVERSION_FAILED, from the image and from
// its container alike. 102 and 103 state no image and have no room for the
// offset: made from an image, directly or out of a container, their minutiae
// are the window's (up to about 1,460 pixels at 500 dpi); converted from 101,
// 301 or 302 they hold the source's, the image's coordinates up to 16,383
// pixels. Their card minutiae hold x and y in units of their own, pixels
// 0..3,225 at 500 dpi for 102 (0.01 mm in 14 bits) and 0..502 for 103 (0.1 mm
// in 8 bits): a card keeps, in their order, the minutiae its range holds and
// leaves out the others, never a value cut to its low bits, and its length
// fields count those kept; one none of whose minutiae fits gives
// HVN_CONVERSION_FAILED (a 103 of a print lying wholly past 502 pixels of the
// window or the image). The engine's records of the same image state the same
// size, minutiae and finger code. Impression and finger quality differ in one
// place: the engine's ANSI 378 record (its type 2, written by its extraction)
// writes impression codes 3..8 as 3 and a finger quality of 0, where 301, like
// 101 and 302 and the engine's other records, holds the code given and a
// finger quality of 50 (all three are the engine's conversions of the native
// template). Impression codes 4..7 are taken and written as given, but the
// records' standards list only 0..3, 8 and 9: a standard validator refuses
// 101, 301 and 302 records of 4..7. A container converted to 101, 301 or 302
// gives the very bytes direct creation gives. Converting 101, 301 or 302 to
// another of them keeps the finger, impression and image size the source
// states; from 201, which holds none, they state 0. 102 and 103 hold none of
// these fields. A record without a core (301, or 302 without a core block)
// is read with its core at the centre of the image it states: converted to
// 101 or 302 it gives HVN_CONVERSION_FAILED when it states a width or height
// of 32,768 or more, even when every minutia fits, as that core lies past
// 16,383.
//
// Image size. A container (401) is classified first, on the whole image:
// the classifier takes an image only when each side at 350 dpi is at most
// 1,024 pixels, trunc(side x 350 / R) <= 1024, R the resolution given (500
// for one outside 100..1000, 1001 among them) and the width first rounded up
// to a multiple of 4; a larger image gives HVN_CLASSIFICATION_FAILED (at 500
// dpi from 1,465 pixels a side; 1,464 passes), while the other formats of
// the same image are made through the engine's window. HvnCheckFingerQuality
// measures the whole image by the same rule (R up to 1000; a larger image
// gives HVN_QUALITY_FAILED).
//
// `out` and `dst` must hold the
// size HvnGetFingerTemplateSize gives for the format; `size` may be NULL. A
// call that fails leaves `out` or `dst` and the size as they were.
// No function takes the length of a template it reads: a template passed in
// (`src` here, `probe` and `reference` below) must lie in a buffer of that
// same size, whatever its own length, since readers may look that far:
//   101 ISO record            7992     301 ANSI 378                  1574
//   102 ISO card, normal      1296     302 ANSI 378 extended data    7710
//   103 ISO card, compact      786     401 container                16486
//   201 340-dpi record       13028
// A 201 record of zeros is a template of no minutiae (that format holds no
// check value): it verifies with HVN_SUCCESS and score 0 against any finger,
// never a match, and converts with HVN_SUCCESS to 101, 102, 103, 301 and 302.
// Converted to 101, 301 or 302 it verifies so too, as probe and as reference.
// Converted to 102 or 103 it is an empty card template (17 bytes), which no
// reader takes: as probe it gives HVN_NO_SCORE, as reference
// HVN_ENROLMENT_FAILED (leaving no reference enrolled: a later call without
// one gives HVN_NO_SCORE), *score left as it was; converting it on gives
// HVN_CONVERSION_FAILED.
HVNDACTYRA6_API SdkStatus HvnCreateFingerTemplateCreatorHandle(HvnHandle* out, int32_t value);
HVNDACTYRA6_API SdkStatus HvnDestroyFingerTemplateCreatorHandle(HvnHandle handle);
HVNDACTYRA6_API SdkStatus HvnGetFingerTemplateSize(HvnHandle handle, int32_t format, int32_t* size);
HVNDACTYRA6_API SdkStatus HvnCreateFingerTemplate(HvnHandle handle, HvnHandle image, int32_t resolution,
                                                  int32_t finger, int32_t impression, int32_t format, uint8_t* out,
                                                  int32_t* size);
HVNDACTYRA6_API SdkStatus HvnConvertFingerTemplate(HvnHandle handle, int32_t srcFormat, const uint8_t* src,
                                                   int32_t dstFormat, uint8_t* dst, int32_t* dstSize);

// ---- verification ------------------------------------------------------------
// The reference (an image, or a template) stays enrolled in the handle: a
// call without one verifies against the last one. HvnVerifyFinger takes as
// no image a NULL image, or a header made elsewhere (not by this library)
// that is no image object's: a reserved first word that is not 0, or not
// kind 2 and owner 0 with a payload. An image argument this library handed
// out that is not a live image object (a released one, any destroyed handle,
// or a live handle of another kind) gives HVN_BAD_HANDLE: taken as no image,
// it would verify the probe against the last reference, another finger's.
// An image is enrolled as template creation extracts one: a resolution
// outside 101..1001 dpi gives HVN_ENROLMENT_FAILED, as one that does not fit
// the print may (see above), and leaves no reference enrolled (a later call
// without one gives HVN_NO_SCORE).
//
// *score is the engine's score divided by 3.6, and its scale depends on the
// formats: only a container (401) or an image against a container fuses both
// of the engine's matchers; a pair with a record format on either side is
// compared by the minutiae matcher alone. Thresholds at which at most 1 % of
// the impostor pairs of the FVC2002 B images score as high (all pairs of the
// four sets pooled; `tools/matcheval evaluate --images`, with `--format F`
// for the records), measured on those images only:
//   401 and images   6.466 (fused 23.28 / 3.6)
//   101, 102         4.02          103   4.13          301, 302   3.82
// A score at or above the threshold is a match. Harder images (other
// sensors, poorer or partial prints) give more false matches at the same
// threshold than 1 %: measure on images like the host's own before relying
// on a rate. No threshold was measured for 201 records nor for a container
// or image against a record: such a pair is compared by the minutiae matcher
// alone, as a pair of records is.
HVNDACTYRA6_API SdkStatus HvnCreateVerifyFingerHandle(HvnHandle* out, int32_t value);
HVNDACTYRA6_API SdkStatus HvnDestroyVerifyFingerHandle(HvnHandle handle);
HVNDACTYRA6_API SdkStatus HvnVerifyFinger(HvnHandle handle, int32_t probeFormat, const uint8_t* probe,
                                          HvnHandle image, int32_t resolution, int32_t finger, int32_t impression,
                                          float* score);
HVNDACTYRA6_API SdkStatus HvnVerifyFingerTemplate(HvnHandle handle, int32_t probeFormat, const uint8_t* probe,
                                                  int32_t referenceFormat, const uint8_t* reference, float* score);

#ifdef __cplusplus
}
#endif
