#pragma once
// CFaceCheck rates a face photograph by independent checks, each a score in
// [0, 1] or -1 when it cannot be computed: 1 face likeness, 2 face position,
// 3 grey-level spread, 4 grey-level entropy, 5 texture; 0 runs all of them.
//
// Face position (type 2) is complete here; the other checks join with the
// face-likeness model and the feature bank they need, and until then report -1.
namespace OMRA {

// How well the eye midpoint sits in the frame, measured in eye distances from
// the nearer side border and from the top or bottom border; [0, 1]. Either
// eye order gives the same result. Reads only the size and the eyes.
float FacePositionScore(int width, int height, int x1, int y1, int x2, int y2);

class CFaceCheck {
public:
    static constexpr int kTypes = 5;

    CFaceCheck();

    // Runs check `type` on the grey image and the eyes and returns its score.
    // Face position reads no pixels.
    float Check(const unsigned char* grey, int width, int height, int x1, int y1, int x2, int y2, int type);

    // Types 1..5: the stored score; 0: the smallest non-negative score (-1
    // when all are negative); other types -1.
    float GetScore(int type) const;

    void SetRetry(bool on) { retry = on; }

    float scores[kTypes];  // types 1..5, -1 until computed
    float retryThreshold = 0.4f;
    bool retry = true;
};

}  // namespace OMRA
