#pragma once
// HvnVEMLO: Face finding with landmarks, 3-D face-mesh fitting and rendering.
// The one header a host compiles against; link libHvnVEMLO.so.
//
// No public operation throws. Operations that can fail return HvnVemloCode;
// accessors that cannot fail return the value.
//
// Images: a buffer must hold what its size claims (width x height bytes for
// grey, 3 x width x height for RGB); the library cannot check that and reads
// or writes that many bytes. Every call that takes an image refuses, with
// HvnVemloInvalidArgument and before it reads or writes a pixel, null pixels,
// a width or height below 1, and an image of more than 2^26 pixels (8192 x
// 8192 or any other shape of that many).

#include <cstddef>

#if defined(_WIN32)
#define HVNVEMLO_API __declspec(dllexport)
#else
#define HVNVEMLO_API __attribute__((visibility("default")))
#endif

// ---------------------------------------------------------------------------
// Plain types (all fields 32-bit signed integers unless noted)

// Face rectangle in pixels of the input image; width is right - left.
struct HvnVemloRectangle {
    int left;
    int top;
    int right;
    int bottom;
};

struct HvnVemloPoint {
    int x;
    int y;
};

// Head rotation in whole degrees: pitch about the horizontal image axis, yaw
// about the vertical image axis, roll in the image plane. 0, 0, 0 is a frontal
// upright face.
struct HvnFacePose {
    int pitch;
    int yaw;
    int roll;
};

// 8-bit grey image; row r starts at data + r * width (no row padding).
struct HvnVemloGrayImage {
    unsigned char* data;
    int width;
    int height;
};

// Interleaved RGB image, 3 bytes a pixel, rows of 3 * width bytes.
struct HvnVemloRgbImage {
    unsigned char* data;
    int width;
    int height;
};

enum HvnVemloCode {
    HvnVemloOk = 0,
    HvnVemloInternalError = 1,        // an internal exception was caught and reported
    HvnVemloSettingNotSupported = 2,  // the setting exists but is not supported
    HvnVemloInvalidArgument = 3,      // null pointer, non-positive size, unknown id, bad value
    HvnVemloOutOfRange = 4,           // an index or value outside its range
    HvnVemloWrongState = 5,           // not allowed in the object's present state
    HvnVemloNoMemory = 6              // allocation failed, or no implementation object
};

// The eight facial landmarks. "Left" and "right" are image sides: the left
// point has the smaller x.
struct HvnVemloLandmark {
    enum Enum {
        LeftEyeCentre = 0,
        RightEyeCentre = 1,
        LeftNoseWing = 2,
        NoseBase = 3,
        RightNoseWing = 4,
        LeftMouthCorner = 5,
        UpperLipCentre = 6,
        RightMouthCorner = 7
    };
};

// Mode and setting ids are int-based, so that any int a host passes is a
// value the finder can refuse.
struct HvnFaceFinderMode {
    enum Enum : int { RollTolerant = 0, SmallFaces = 1, Fast = 2, WholeImage = 3 };
};

// Sizes and region edges are fractions times 1024; angles whole degrees.
// SetSetting takes each setting's values at both ends of its range given
// here and refuses one past either end, with the code given, leaving the
// setting as it was: MaxFaces 1 and up (InvalidArgument); MinFaceSize and
// MaxFaceSize 1..1024, DetectionThreshold, MinYawConfidence and the region
// edges (14-17) 0..1024, LandmarkLevel 0..3, MinRoll, MaxRoll, MinYaw and
// MaxYaw -90..90, ScaleStep 1..1023, ScanStepX and ScanStepY 1 and up,
// RegionGrowX and RegionGrowY -400..400 (OutOfRange); MaxHeadCandidates
// 1..100, HeadScale 1..1024, HeadSizeCount 1..256, ScaleExpansions 0..16
// and the flags (6, 9, 13, 18, 22, 23, 25, 26, 28, 33) 0 or 1
// (InvalidArgument). NotSupported gives SettingNotSupported; an id outside
// 0..33 InvalidArgument.
struct HvnFaceFinderSetting {
    enum Enum : int {
        // The most faces FindFaces reports: any count of at least 1 (0 or
        // less: HvnVemloInvalidArgument), 1 after New, ApplyDefaultSettings
        // and every SetMode. A host that wants every face of a group photo
        // sets it after choosing the mode, and hands FindFaces an array of
        // that many faces: the finder takes no upper bound, so a host bounds
        // the count it allocates for itself.
        MaxFaces = 0,
        MinFaceSize = 1,
        MaxFaceSize = 2,
        DetectionThreshold = 3,
        NotSupported = 4,
        LandmarkLevel = 5,
        RollSearch = 6,
        MinRoll = 7,
        MaxRoll = 8,
        EstimateYaw = 9,
        MinYaw = 10,
        MaxYaw = 11,
        MinYawConfidence = 12,
        UseRegion = 13,
        RegionLeft = 14,
        RegionTop = 15,
        RegionRight = 16,
        RegionBottom = 17,
        SecondPass = 18,
        ScanStepX = 19,
        ScanStepY = 20,
        ScaleStep = 21,
        WholeImageDetector = 22,
        CascadeFilter = 23,
        MaxHeadCandidates = 24,
        Reserved25 = 25,
        AutoHeadScale = 26,
        HeadScale = 27,
        AutoHeadSizeCount = 28,
        HeadSizeCount = 29,
        RegionGrowX = 30,
        RegionGrowY = 31,
        ScaleExpansions = 32,
        DrawHeadOutlines = 33
    };
};

struct HvnFaceFitterSetting {
    enum Enum : int { SearchNoseBase = 0 };
};

struct HvnFaceFitterQuality {
    enum Enum { Bad = 0, Low = 1, Medium = 2, High = 3 };
};

namespace Halvern {

struct Face2DRecord;
struct FittingResult;
struct FaceRendererRecord;
struct SoftwareRendererImpl;
struct GlRendererState;
struct Face3DAccess;
struct FaceFinderImpl;
struct FaceFinderAccess;
struct FaceFitterImpl;
struct FaceFitterAccess;
class FaceFitter;
class FaceSoftwareRenderer;

// A found face: finding score, rectangle, up to eight landmarks with scores,
// estimated pose and the finder's candidate scores.
class HVNVEMLO_API Face2D {
public:
    Face2D();
    // Takes the first `count` scores and points. A count outside 0..8, or null
    // arrays with a positive count, is refused: the face then has no landmarks.
    Face2D(int findingScore, const HvnVemloRectangle& rectangle, int count, const int* scores,
           const HvnVemloPoint* points, const HvnFacePose& pose);
    Face2D(const Face2D& other);
    Face2D& operator=(const Face2D& other);
    ~Face2D();

    HvnVemloCode GetStatus() const;

    int GetFaceFindingScore() const;
    HvnVemloCode SetFaceFindingScore(int score);

    HvnVemloRectangle GetRectangle() const;
    void SetRectangle(const HvnVemloRectangle& rectangle);

    int GetNumLandmarks() const;
    // 1..8; anything else is refused with HvnVemloInvalidArgument.
    HvnVemloCode SetNumLandmarks(int count);

    HvnVemloCode GetLandmark(HvnVemloLandmark::Enum i, HvnVemloPoint& point) const;
    HvnVemloCode SetLandmark(HvnVemloLandmark::Enum i, const HvnVemloPoint& point);
    int GetLandmarkScore(HvnVemloLandmark::Enum i) const;
    HvnVemloCode SetLandmarkScore(HvnVemloLandmark::Enum i, int score);

    HvnFacePose GetEstimatedPose() const;
    void SetEstimatedPose(const HvnFacePose& pose);

    int GetscoreSum() const;
    void SetscoreSum(int value);
    int GeteyesScore() const;
    void SeteyesScore(int value);
    int GetcheckFaceScore() const;
    void SetcheckFaceScore(int value);

private:
    Face2DRecord* record_;
};

// A fitted face: mesh parameters, pose, the projected mesh and the fitting
// quality. Made by the fitter; read by the host and drawn by the renderers.
class HVNVEMLO_API Face3D {
public:
    Face3D();
    Face3D(const Face3D& other);
    Face3D& operator=(const Face3D& other);
    ~Face3D();

    HvnVemloCode GetStatus() const;
    int GetFittingScore() const;
    HvnFaceFitterQuality::Enum GetFittingQuality() const;
    HvnFacePose GetEstimatedPose() const;
    HvnVemloCode GetLandmark(HvnVemloLandmark::Enum i, HvnVemloPoint& point) const;

private:
    explicit Face3D(const FittingResult& result);
    friend class FaceFitter;
    friend class FaceSoftwareRenderer;
    friend struct Face3DAccess;

    FittingResult* result_;
};

class HVNVEMLO_API VemloProductInfo {
public:
    VemloProductInfo& operator=(const VemloProductInfo& other);
    // "Vemlo 8.3.2008.174", from static storage; never free it.
    static const char* GetVersion();
};

// Finds faces and their landmarks in 8-bit grey images. Made by New, ended by
// delete. Every public call holds the finder's lock, so calls on one finder
// from several threads are serialised; different finders share nothing.
// SetMode and ApplyDefaultSettings reset most settings: choose the mode first.
class HVNVEMLO_API FaceFinder {
public:
    // Mode WholeImage with its defaults; null and HvnVemloNoMemory when the
    // finder could not be made.
    static FaceFinder* New(HvnVemloCode& code);
    ~FaceFinder();
    static void operator delete(void* memory);

    HvnVemloCode SetMode(HvnFaceFinderMode::Enum mode);
    HvnFaceFinderMode::Enum GetMode() const;
    HvnVemloCode GetSetting(HvnFaceFinderSetting::Enum setting, int& value) const;
    HvnVemloCode SetSetting(HvnFaceFinderSetting::Enum setting, int value);
    // Roll search off, roll range -15..15, every other setting as after New.
    HvnVemloCode ApplyDefaultSettings();

    // Searches the image and fills the first `count` (at most MaxFaces) of
    // `faces`, which must hold MaxFaces default-constructed faces; the best
    // face comes first. HvnVemloInvalidArgument for a null pixel pointer or
    // faces array, a non-positive image size or an image of more than 2^26
    // pixels (count then untouched), HvnVemloNoMemory when the work could not
    // be allocated.
    HvnVemloCode FindFaces(const HvnVemloGrayImage& image, int& count, Face2D* faces);

private:
    FaceFinder();
    FaceFinder(const FaceFinder&);
    FaceFinder& operator=(const FaceFinder&);
    friend struct FaceFinderAccess;

    int ConvertFoundFaces(Face2D* faces, int& count);
    void AdjustRolledFoundFaces(int angle, int cx, int cy);
    int Overlap(HvnVemloRectangle r1, HvnVemloRectangle r2);
    int ClusterFinal(Face2D* faces, int n);

    FaceFinderImpl* impl_;
};

// Fits the CandideX mesh to a found face with eight landmarks. Made by New,
// ended by delete. Every public call holds the fitter's lock; different
// fitters share nothing.
class HVNVEMLO_API FaceFitter {
public:
    // Null and HvnVemloNoMemory when the fitter could not be made.
    static FaceFitter* New(HvnVemloCode& code);
    ~FaceFitter();
    static void operator delete(void* memory);

    // SearchNoseBase: 0 keeps the nose base where the face has it (the
    // default), 1 also searches its position (about twelve times the work).
    HvnVemloCode GetSetting(HvnFaceFitterSetting::Enum setting, int& value) const;
    HvnVemloCode SetSetting(HvnFaceFitterSetting::Enum setting, int value);
    HvnVemloCode ApplyDefaultSettings();

    // Fits the mesh to `face`, which must have exactly 8 landmarks
    // (HvnVemloWrongState otherwise), in the 8-bit grey image it was found
    // in. HvnVemloInvalidArgument for null pixels, a non-positive size, an
    // image of more than 2^26 pixels, or (with SearchNoseBase 1) a nose base
    // so near the int limits that the search would step past them;
    // HvnVemloNoMemory for a fitted face without implementation. On failure
    // `fitted` is unchanged.
    HvnVemloCode FitFace(const HvnVemloGrayImage& image, const Face2D& face, Face3D& fitted);

private:
    FaceFitter();
    FaceFitter(const FaceFitter&);
    FaceFitter& operator=(const FaceFitter&);
    friend struct FaceFitterAccess;

    FaceFitterImpl* impl_;
};

// View options shared by the renderers. Not synchronised.
class HVNVEMLO_API FaceRenderer {
public:
    FaceRenderer();
    virtual ~FaceRenderer() = 0;

    void SetPose(const HvnFacePose& pose);
    const HvnFacePose& GetPose() const;

    void EnableAutoFacePosition();
    bool AutoFacePositionEnabled() const;
    // Automatic face position is always on, so these report HvnVemloWrongState.
    HvnVemloCode SetEyePositions(const HvnVemloPoint& eye, int distance);
    HvnVemloCode GetEyePositions(HvnVemloPoint& eye, int& distance) const;

    void EnableMirroring(int maxYaw);
    void DisableMirroring();
    bool MirroringEnabled() const;
    int MaxYawBeforeMirroring() const;

protected:
    bool IsOk() const;
    FaceRendererRecord* record_;

private:
    FaceRenderer(const FaceRenderer&);
    FaceRenderer& operator=(const FaceRenderer&);
};

// Draws a fitted face at the renderer's pose into the caller's current OpenGL
// context (OpenGL 1.1 fixed-function pipeline). Made by New, ended by delete.
// Use it on the thread whose context is current; the context (or one sharing
// its objects) must be current from SetFace to the destruction.
class HVNVEMLO_API FaceGlRenderer : public FaceRenderer {
public:
    static FaceGlRenderer* New(HvnVemloCode& code);
    ~FaceGlRenderer() override;
    static void operator delete(void* memory);

    // The image the face was fitted in, copied; a grey image becomes RGB. A
    // new texture reaches the drawing with the next SetFace.
    // HvnVemloInvalidArgument for null pixels, a non-positive size or more
    // than 2^26 pixels; HvnVemloNoMemory when the copy cannot be made.
    HvnVemloCode SetTexture(const HvnVemloRgbImage& image);
    HvnVemloCode SetTexture(const HvnVemloGrayImage& image);
    // Builds the drawing of the face from it and the current texture, in
    // place of the previous face. HvnVemloInvalidArgument for a face without
    // implementation; HvnVemloWrongState for a face never fitted;
    // HvnVemloNoMemory when memory runs out; HvnVemloInternalError when
    // OpenGL fails (the reason goes to the debugger output). On any failure
    // the previous face, if one was set, stays and Render goes on drawing it.
    HvnVemloCode SetFace(const Face3D& face);
    // Draws into the current viewport, which the caller sets to (0, 0, width,
    // height), after clearing colour and depth as it likes. When `out` is
    // given it receives the face's rectangle and its eight landmarks in window
    // pixels (rows from the top) and the pose.
    // A texture the context cannot hold (a side past its GL_MAX_TEXTURE_SIZE,
    // or more than it has room for) is drawn from a copy shrunk to a size it
    // holds, at lower resolution; where the face lands and the landmarks do
    // not change. HvnVemloOk when drawn; HvnVemloInvalidArgument for a width
    // or height below 1; HvnVemloWrongState without a face (none set, or
    // every SetFace refused) or without texture pixels; HvnVemloNoMemory
    // when memory runs out (the shrunk copy included); HvnVemloInternalError
    // when OpenGL fails (the reason goes to the debugger output).
    HvnVemloCode Render(int width, int height, Face2D* out);

private:
    FaceGlRenderer();
    FaceGlRenderer(const FaceGlRenderer&);
    FaceGlRenderer& operator=(const FaceGlRenderer&);

    GlRendererState* state_;
};

// Draws a fitted face at the renderer's pose into an 8-bit grey image, in
// software. Made by New, ended by delete.
class HVNVEMLO_API FaceSoftwareRenderer : public FaceRenderer {
public:
    static FaceSoftwareRenderer* New(HvnVemloCode& code);
    ~FaceSoftwareRenderer() override;
    static void operator delete(void* memory);

    // Renders `face`, textured from `source` (the image it was fitted in), into
    // the destination's width x height pixels. When `out` is given it receives
    // the eight landmarks where they land in the destination and the pose.
    // HvnVemloInvalidArgument when either image has null pixels, a
    // non-positive size or more than 2^26 pixels, or the face has no
    // implementation; HvnVemloWrongState for a face never fitted.
    HvnVemloCode Render(const HvnVemloGrayImage& source, const Face3D& face,
                        HvnVemloGrayImage& destination, Face2D* out);

private:
    FaceSoftwareRenderer();
    FaceSoftwareRenderer(const FaceSoftwareRenderer&);
    FaceSoftwareRenderer& operator=(const FaceSoftwareRenderer&);

    SoftwareRendererImpl* impl_;
};

}  // namespace Halvern
