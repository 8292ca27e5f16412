#pragma once
// The face box implied by the two eyes, and the face-shape check on it: its
// margins to the image borders and its proportions. Only the eye points and
// the image size are used, never pixels.
namespace OMRA {

class FaceGeometryReport {
public:
    static constexpr int kChecks = 9;
    static constexpr int kScores = 8;
    static constexpr int kShapeCheck = 4;     // score index 4
    static constexpr int kNarrowBoxCheck = 8; // chooses the narrow face box

    FaceGeometryReport();

    void EnableCheck(int index);  // 0..8; other indices are ignored
    float GetScore(int index) const;  // 0..7; -1 for other indices

    int checks[kChecks];
    float scores[kScores];  // 0..10, -1 not computed
};

class FaceGeometryCheck {
public:
    static constexpr int kPoints = 30;
    static constexpr int kEye1 = 2;
    static constexpr int kEye2 = 3;

    FaceGeometryCheck();

    void SetEye1(int x, int y);
    void SetEye2(int x, int y);

    // Runs the enabled checks and writes their scores into the report.
    void Check(FaceGeometryReport& report, int imageHeight, int imageWidth) const;

    int pointX[kPoints];
    int pointY[kPoints];
};

}  // namespace OMRA
