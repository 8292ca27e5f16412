#pragma once
// The deblurring and motion-blur repairs and the two restoration cascades.
//
// ApplyDeblur measures the face's sharpness, turns it into a blur radius and
// restores the image with a Gaussian point-spread function by the blind
// deconvolution of TQualityRestoreBlur. ApplyMotionBlurRemoval estimates the
// smear's direction and length with the motion-blur metric and restores with
// a line-shaped point-spread function. The cascades chain lighting
// correction, deblurring and motion-blur removal, each stage gated by the
// wavelet sharpness (or the motion-blur score) lying strictly between two
// bounds.
//
// Output convention of every core: the result is an 8-bit buffer from array
// new (grey, or interleaved R, G, B). A null *out receives it with its sizes
// (the caller owns it); a non-null *out of the result's width, height and
// channels receives a copy; any other non-null *out is released with delete[]
// and replaced. ApplyDeblur and the motion-blur removal deliver only when
// they restored; the cascades always deliver. Allocation failures throw the
// toolkit's int -1; every buffer a core holds is owned, so nothing leaks.
namespace OMRA {

// Parameters and results of the deblurring, the motion-blur removal and the
// cascades' stages, 27 words in order.
struct DeblurParams {
    DeblurParams();

    int restoreMode;           // >= 1: the face box around the eyes; otherwise the whole image
    int iterationCount;        // outer iterations of the deconvolution
    int colourOutput;          // non-zero with 3-channel input: RGB result, else grey
    int searchFlag;            // motion-blur removal: restore in the token frame
    int referenceEyeDistance;  // eye distance of that token frame
    float lowerBound;          // cascade gate: a stage runs when lower < score < upper
    float upperBound;
    int faceX0, faceY0, faceX1, faceY1;  // region to restore, used when all four are >= 0
    int sharpnessVariant;      // > 0: the structure-tensor sharpness, else edges and spectrum
    float score;               // result: sharpness or motion-blur score
    float reserved0, reserved1;
    float blurSizeEstimate;    // result: blur size in the measuring frame's pixels
    float blurSizeUsed;        // result: blur size in image pixels
    float blurAngle;           // result: motion direction, degrees
    int resultX0, resultY0, resultX1, resultY1;  // result: the rectangle replaced
    int tokenX1, tokenY1, tokenX2, tokenY2;      // result: eyes of a token-frame result
    int applied;               // result: 1 when a restoration ran and was delivered
};

// Blur sizes measured in a frame whose eyes are 120 apart, in image pixels:
// v x max(eyeDistance / 120, 0.5).
float ScaleBlurToImage(float v, float eyeDistance);

// The motion length from the cepstral estimate: (L + c) / 2 when L / c > 2
// and q < 0.5 (a deep minimum pair far beyond the crossings c), else L. A
// c of 0 or an L / c that is not a number gives L.
float MotionLength(float L, float leftCrossing, float rightCrossing, float depthRatio);

// The motion length v scaled to the image (by the eye distance d when the
// eyes are usable) and capped at a fifteenth of the image's longer side and,
// with usable eyes, a sixth of d; a capped length scales the estimate alike.
void MotionBlurSizes(float v, float d, int width, int height, bool eyesUsable, float& estimate, float& used);

// A gate of the cascades: lower < score < upper, each bound taken only when
// it means something (lower > 0, upper < 1.1).
bool CascadeGate(float score, float lower, float upper);

void ApplyDeblur(const unsigned char* pixels, int width, int height, int channels, float x1, float y1, float x2,
                 float y2, unsigned char*& out, int& outWidth, int& outHeight, int& outChannels, DeblurParams* params);

void ApplyMotionBlurRemoval(const unsigned char* pixels, int width, int height, int channels, float x1, float y1,
                            float x2, float y2, unsigned char*& out, int& outWidth, int& outHeight,
                            int& outChannels, DeblurParams* params);

// The motion stage of the second cascade: as ApplyMotionBlurRemoval, but
// eyes with a negative coordinate measure the central half of the image
// (unscaled, capped at a fifteenth of the longer side), and the restoration
// runs only when the score is >= 0 and between the params' bounds.
void ApplyCascadeMotionStage(const unsigned char* pixels, int width, int height, int channels, float x1, float y1,
                             float x2, float y2, unsigned char*& out, int& outWidth, int& outHeight,
                             int& outChannels, DeblurParams* params);

// Lighting correction (with rescaling of large faces), then deblurring of the
// whole corrected face box when its wavelet sharpness passes the gate.
void ApplyLCDeblurCascade(const unsigned char* pixels, int width, int height, int channels, float x1, float y1,
                          float x2, float y2, unsigned char*& out, int& outWidth, int& outHeight, int& outChannels,
                          int colourOut, float lower, float upper);

// Deblurring when the wavelet sharpness passes the gate, motion-blur removal
// when the motion-blur score does, then lighting correction.
void ApplyDeblurMotionBlurLCCascade(const unsigned char* pixels, int width, int height, int channels, float x1,
                                    float y1, float x2, float y2, unsigned char*& out, int& outWidth,
                                    int& outHeight, int& outChannels, int colourOut, float lower, float upper);

}  // namespace OMRA
