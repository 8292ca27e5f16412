#pragma once
// OMRAFaceQuality: Face-photo quality scores and image repairs.
// The one header a host compiles against; link libOMRAFaceQuality.so.

#if defined(_WIN32)
#define OMRAFACEQUALITY_API __declspec(dllexport)
#else
#define OMRAFACEQUALITY_API __attribute__((visibility("default")))
#endif

namespace OMRA {
template <class Pixel, class Score, int Metrics>
class TQualityEvaluator;
}

// Quality assessment of one face photograph.
//
// Fill the caller fields (pixels, size, channels, the two eye centres), enable
// public metrics by (category, flag), call CheckQuality and read the scores
// with GetQualityScore: 0 (worst) to 10 (best), -1 when a metric cannot be
// computed for this image, -2 when it was not computed.
//
// Categories and flags:
//   0: 0x1 compression
//   1: 0x1 spatial resolution, 0x2 grey-level dynamic range, 0x4 scanning
//      artefacts, 0x8 interlacing, 0x10 sensor noise
//   2: 0x1 face position, 0x2 face shape, 0x4 exposure, 0x8 brightness
//      balance, 0x10 sharpness, 0x20 motion blur, 0x40 unnatural colour
//   3: 0x1 glasses, 0x2 glare, 0x4 sunglasses, 0x8 eyes (subspace),
//      0x10 eyes (brightness), 0x20 face illumination, 0x40 hot spots,
//      0x80 facial shadows, 0x100 background illumination,
//      0x200 background shadows, 0x400 head pose
//   4: 0x1 face likeness, 0x2 texture
//
// Every operation returning int returns 0 on success, otherwise one of the
// codes listed with it. Codes every one that reads the image may return:
//   4       invalid image fields: null pixels, a width, height or channel
//           count below 1, more than 2^26 pixels (8192 x 8192 or any other
//           shape of that many), or, where the operation says so, a channel
//           count other than 1 or 3; checked before any pixel is read;
//   -1      memory ran out;
//   0xffff  any other failure.
// A buffer must hold what its size claims (width x height x channels bytes);
// the library cannot check that.
//
// One object must be used by one thread at a time.
class OMRAFACEQUALITY_API FaceQuality {
public:
    FaceQuality();
    ~FaceQuality();
    // Copies are deep: the caller fields (the pixel and path pointers as
    // views), the glasses choice, the score and enable tables and the repair
    // by-products. Each object keeps its own evaluator.
    FaceQuality(const FaceQuality& other);
    FaceQuality& operator=(const FaceQuality& other);

    // "6.5.0.2"; the text belongs to the object.
    char* GetVersion();
    void SetContinuosGlassesFlag(bool on);
    // Sets all 160 score cells to -2 (not computed).
    void ResetQualityScores();
    // Enables or disables every valid flag of `category` that is set in `flags`.
    void SetQualityMetrics(int category, int flags, bool on);
    void SetAllQualityMetrics(bool on);
    // The 14 metrics of the common subset.
    void SetSubsetofQualityMetrics(bool on);
    // The score of (category, flags); with several valid flags set the highest
    // one is read. Category 0 ignores the flags.
    float GetQualityScore(int category, int flags);
    // Computes every enabled metric for the image and eyes in the fields.
    // Codes besides 0: 4 (also for channels other than 1 or 3), 2 no
    // evaluator, -1, 0xffff. A metric that cannot be computed for this image
    // (eyes unusable for it, a strip too thin or too long for its measure)
    // reads -1 and is no error.
    // Eye coordinates are truncated to whole pixels towards zero. An eye
    // with a coordinate below 1 (0 or less once truncated) fails the eye
    // rule of 18 metrics, wherever the face lies: scan artefacts, face
    // shape, sharpness, motion blur, glasses, sunglasses, eyes, eye
    // brightness, face illumination, hot spots, facial shadows, background
    // illumination, background shadows and texture read -1, head pose and
    // face likeness 0, interlacing and sensor noise judge the middle of the
    // photo. So a face cut by the left or top edge keeps those metrics only
    // while both eyes stay at 1 or more, where its mirror, cut by the right or
    // bottom edge, keeps them with its eyes on or past that edge.
    // Otherwise eyes may lie on or past the photo's edges: a face cut by an
    // edge is measured on the part of it the photo holds. Each metric reads its own
    // region (the face frame; for eyes and eye brightness each eye's window,
    // for glare each eye's part of the band of the eyes, for sunglasses each
    // eye and the skin, for glasses each frame line, for background shadows
    // the strips beside the face; for compression, scan artefacts,
    // interlacing, sensor noise and sharpness a box or window around the
    // eyes). Eyes for which the photo holds less than a tenth of that region
    // (of one strip for background shadows; a box around the eyes larger
    // than the photo must cover at least a tenth of the photo), however far
    // past the edge, are unusable for that metric: face illumination,
    // facial shadows, hot spots, eyes, eye brightness, glasses, glare,
    // background shadows, sunglasses, motion blur, unnatural colour, scan
    // artefacts, sharpness and texture read -1; head pose and face likeness
    // read 0, as they do for an eye with a coordinate below 1; exposure,
    // brightness balance and dynamic range are measured on the default face
    // (eyes a quarter of the width in from each side, half-way down), as for
    // eyes under 5 pixels apart; compression, interlacing and sensor noise
    // judge the middle of the photo, as for eyes too close for them.
    // Background illumination reads -1 when all its regions left are cut
    // down to a single row or column at the photo's edge.
    // Eye coordinates that are not numbers (NaN, infinities) are unusable
    // eyes for every metric, and spatial resolution, face position and face
    // shape, which judge the eyes' geometry alone, read -1 for them.
    int CheckQuality();
    // Combines the scores into one overall score 0..10 in *overall (-2 when
    // none can be formed: no network applies, or the weights sum to 0; never
    // for want of a face): type 1 and 3 a small network over the full and the
    // reduced metric set, 2 and 4 a weighted mean over the same sets. When no
    // measure of the face is usable (eyes that put the face wholly outside
    // the photo), only the measures of the capture itself count, and what is
    // promised is a score below the photo's own, not a fixed level: on 400
    // held-out photos, each with 12 such placements and no file given, types
    // 1-4 gave 1.21-3.40, 0.81-2.07, 0.00-1.32 and 0.10-0.48 (overallrank
    // --off-photo), but other photos go past these ranges: on 1,200 held-out
    // photos of another set type 1 fell to 0.40 and type 4 to 0.09, and on
    // small faces (eyes 13-20 px apart) type 1 reached 4.55 with pixels alone.
    // On small faces type 1 does not keep that promise with pixels alone: of
    // 400 held-out photos shrunk so that their eyes lie 13-20 px apart, each
    // with the 12 placements, 629 of the 4,800 placements (on 57 photos)
    // scored at or above the photo's own type 1, by up to 2.52 (at most
    // 3.93); with the file's size 12 (all on one photo) did, by up to 1.02
    // (overallrank --calls --small, --set testing and net).
    // A black frame of each of 600 held-out photos got type 1 1.78 or less in
    // both calls below, and of each of those 400 small faces 1.89 or less.
    // Type 1 depends on how the photo is handed over: with its file's size
    // (m_imageFileSize, or m_imagePath) the compression measure reads the
    // byte count, with pixels alone (a camera frame) it judges the pixels. A
    // host with a threshold on type 1 sets it for the call it makes: on the
    // same held-out photo, type 1 with the file's size minus type 1 with
    // pixels alone was -1.59 to +1.75 on 400 photos of ordinary size (eyes
    // 31-135 px apart; median difference 0.03-0.09) and -2.64 to +3.81 on
    // 400 small faces (median 0.95). Against net C's table before it learnt
    // the missed face, type 1 with the true eyes moved by -1.68 to +0.65 with
    // pixels alone and -1.77 to +0.64 with the file's size on the photos of
    // ordinary size, and by -1.41 to +1.57 and -0.84 to +0.70 on the small
    // faces (overallrank --calls, --set testing and net, --small). Metrics
    // the set needs whose scores are not computed yet are computed first (the
    // score table keeps its values); call it after CheckQuality. Codes besides
    // 0: 4 (also for channels other than 1 or 3), 6 a type outside 1..4 or a
    // null `overall`, -1, 0xffff (also for no evaluator).
    int ComputeOverall(int type, float* overall);

    // Repairs return a corrected copy of the image in the fields: `out` must be
    // null on entry and receives the pixels (rows without padding), with their
    // width, height and channels (1 grey, 3 interleaved R, G, B). Release the copy
    // with FreeOutputtedImageBuffer. Codes every repair may return, checked in
    // this order: 4 invalid image fields, 5 an eye coordinate that is not a
    // number above 0, the repair's own argument codes (6, 7, below), 3 `out`
    // not null on entry (the buffer is left alone); then 8 no image produced,
    // -1 memory ran out, 0xffff any other failure (`out` is then null). Each
    // repair lists the codes of its own besides these.
    //
    // INDANE lighting correction of the face region found from the eyes (the whole
    // image when the eyes are 15 pixels apart or closer). P is the contrast
    // exponent: any finite number is taken (0 to 4 is the useful range; the
    // output is clamped), 7 when it is not a number or infinite. colourOut
    // asks for a colour result from colour input (otherwise the corrected
    // luma); any channel count other than 3 is read as its first width x
    // height bytes, one grey plane. 4 also for an image or rectangle so long
    // and thin that its surround, sized by the longer side, would cost more
    // than 64 times the image's area (a 4097 x 3 strip, for one). The two
    // trailing floats are not used.
    int LightingCorrectionINDANE(unsigned char*& out, int& outWidth, int& outHeight, int& outChannels, float P,
                                 int colourOut, float, float);
    // The same in the rectangle (x0, y0)-(x1, y1), corners inclusive, in order,
    // x1 up to the width and y1 up to the height (6 otherwise); codes as for
    // LightingCorrectionINDANE.
    int LightingCorrectionINDANE_ROI(int x0, int y0, int x1, int y1, unsigned char*& out, int& outWidth,
                                     int& outHeight, int& outChannels, float P, int colourOut);
    // Lighting correction of the face box found from the eyes (from 1.25 eye
    // distances beside the eyes, 2 above and 2.25 below them; the whole image
    // when the eyes are closer than 15 pixels): every pixel is divided by the
    // smooth illumination field of the box, and the box is stretched to the
    // full grey range; outside it the image is unchanged. colourOut asks for
    // a colour result from colour input (otherwise the corrected luma). 8
    // when the box lies off the image, is longer than 2^24 pixels, or the
    // channel count is not 1 or 3.
    int LightingCorrection(unsigned char*& out, int& outWidth, int& outHeight, int& outChannels, int colourOut);
    // Removal of periodic scanning artefacts (halftone screens, resampling
    // patterns) from the face region found from the eyes: the spectral peaks
    // of the region are flattened. strength, 0 to 1, is the multiple of the
    // spectrum's central variance a peak window must exceed (lower removes
    // more). colourOut 1 asks for a colour result from colour input (6 for a
    // grey image); otherwise the repaired grey image. 8 when the eyes leave no
    // usable face region (also one longer than 2^24 pixels). On success
    // m_artifactImage and m_artifactSpectrum hold the region's log-magnitude
    // spectrum before and after (0..255, m_artifactWidth x m_artifactHeight).
    int RemoveScanningArtifacts(unsigned char*& out, int& outWidth, int& outHeight, int& outChannels, int colourOut,
                                float strength);
    // Deinterlacing: every odd row is replaced by the mean of the rows above and
    // below it, the last row is kept. useEyes != 0 first checks the face region
    // between the eyes for block-coding damage and gives 8 (no image) when its
    // compression score is 0.4 or less. colourOut 1 asks for a colour result from
    // colour input; colour input without it, or a channel count other than 1 or
    // 3, gives 8.
    int Deinterlacing(unsigned char*& out, int& outWidth, int& outHeight, int& outChannels, int useEyes,
                      int colourOut);
    // Deblurring of the face box around the eyes (from 1.25 eye distances
    // beside the eyes, 2 above and 2.25 below them): the face's sharpness gives
    // a blur radius, and the box is restored by a blind deconvolution starting
    // from a Gaussian blur of that radius. The restored box, less a band as
    // wide as the blur kernel, replaces the input's pixels; the rest is the
    // input. colourOut asks for a colour result from colour input (otherwise
    // grey). 8 when the eyes are unusable, the box leaves too little of the
    // image (also when eyes far apart ask for a blur kernel wider than the
    // box), or the channel count is not 1 or 3.
    int Deblur(unsigned char*& out, int& outWidth, int& outHeight, int& outChannels, int colourOut);
    // Motion-blur removal: the motion-blur measure gives the smear's direction
    // and length, and the face box is restored as Deblur does, starting from a
    // line of that length and direction. 8 as for Deblur, and when no smear
    // estimate could be made.
    int RemoveMotionBlur(unsigned char*& out, int& outWidth, int& outHeight, int& outChannels, int colourOut);
    // Lighting correction (faces with eyes more than 120 pixels apart are first
    // reduced to 120, so the result may be smaller than the input), then
    // deblurring of the corrected face box when the face's wavelet sharpness
    // (0..10) lies strictly between lower and upper. A lower bound of 0 sets no
    // lower limit, an upper bound of 11 no upper limit; 7 for a bound that is
    // not a number in 0..11, 4 also for a channel count other than 1 or 3.
    // Always gives an image otherwise (the input's copy at worst, also when
    // the eyes are too far apart for any deblurring).
    int LCDeblurCascade(unsigned char*& out, int& outWidth, int& outHeight, int& outChannels, float lower,
                        float upper, int colourOut);
    // Deblurring when the wavelet sharpness lies between the bounds, then
    // motion-blur removal when the motion-blur score (0..10) does, then
    // lighting correction of the face box; bounds and codes as for
    // LCDeblurCascade.
    int DeblurMotionBlurLCCascade(unsigned char*& out, int& outWidth, int& outHeight, int& outChannels, float lower,
                                  float upper, int colourOut);
    // Releases a repair's copy and nulls the pointer: 0, or 2 when it is
    // already null.
    int FreeOutputtedImageBuffer(unsigned char*& buffer);

    // Caller fields, written directly by the host.
    unsigned char* m_image;   // rows top to bottom, no padding; R, G, B interleaved when 3 channels
    char* m_imagePath;        // optional path of the compressed file the image came from
    int m_imageFileSize;      // optional byte size of that file; used when 1 or more
    int m_width;
    int m_height;
    int m_channels;           // 1 (grey) or 3 (RGB)
    // Eye centres, pixels: the first is the one on the image's left (smaller
    // x). The evaluator's metrics, face position, ComputeOverall,
    // LightingCorrection and Deinterlacing without eyes take them in either
    // order. Right eye first: face shape (2, 0x2) reads -1; Deinterlacing
    // with useEyes finds no face region to check and gives 8;
    // LightingCorrectionINDANE, RemoveScanningArtifacts (eyes more than 40
    // apart), Deblur, RemoveMotionBlur and the two cascades lay their face
    // region out leftwards from the first eye and rightwards from the second
    // (Deblur and RemoveMotionBlur also measure the face upside down), so
    // they give another image, repaired in a narrower region.
    float m_eye1X, m_eye1Y;   // first (left) eye centre
    float m_eye2X, m_eye2Y;   // second (right) eye centre
    bool m_continuosGlasses;  // which glasses score (3, 0x1) reports

    // Owned by the object.
    OMRA::TQualityEvaluator<unsigned char, float, 64>* m_evaluator;
    char* m_version;          // 80 bytes
    float** m_scores;         // 5 rows of 32 cells: -2 not computed, -1 not computable, else 0..1
    int** m_enabled;          // 5 rows of 32 flags
    float* m_artifactImage;
    float* m_artifactSpectrum;
    int m_artifactWidth, m_artifactHeight;

private:
    int GetLog2Ceil(int x);
    int GET_METRIC_INDEX(int flag);
    void SetOMRAMetrics(unsigned long long* mask);
    void ForceOMRAMetrics(unsigned long long* mask, int type);
    void RunEvaluator(unsigned long long mask);
};
