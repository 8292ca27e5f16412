/*
 * Binds the four embedded int16 tables to FaceModel views for the fitting engine. Each table must
 * hold exactly a mask, a mean and 16 eigenvectors of its model's pixel count, and the views point
 * into the table itself. If any one table has the wrong size, the whole set is unavailable. The
 * set is built once, on the first BuiltInFaceModels call.
 */
#include "facefinder/FaceFitEngine.h"
#include "facequality/models/ModelTable.h"

SDK_MODEL_TABLE(std::int16_t, FaceModelFull)
SDK_MODEL_TABLE(std::int16_t, FaceModelHalfA)
SDK_MODEL_TABLE(std::int16_t, FaceModelHalfB)
SDK_MODEL_TABLE(std::int16_t, FaceModelHalfC)

namespace Halvern {
namespace facefit {
namespace {

// Mask, mean and 16 eigenvectors of `pixels` int16 each.
bool View(const std::int16_t* table, std::size_t bytes, int m, FaceModel& model) {
    const int pixels = kModelPixels[m];
    // For example, the full model needs 2 × 10,080 × 18 = 362,880 bytes and a half model 2 × 5,040
    // × 18 = 181,440.
    if (bytes != sizeof(std::int16_t) * static_cast<std::size_t>(pixels) * (2 + kEigenvectors)) return false;
    // The mean starts one block of `pixels` after the mask, and the eigenvectors start two blocks
    // after it.
    model = FaceModel{pixels, kModelShifts[m], table, table + pixels, table + 2 * pixels};
    return true;
}

FaceModels* Load() {
    static FaceModels models;
    // The && chain stops at the first bad table; later slots stay unset, but null is then
    // returned, so nobody reads them.
    const bool ok = View(sdk_table_FaceModelFull, ModelTableBytes(FaceModelFull), 0, models.model[0]) &&
                    View(sdk_table_FaceModelHalfA, ModelTableBytes(FaceModelHalfA), 1, models.model[1]) &&
                    View(sdk_table_FaceModelHalfB, ModelTableBytes(FaceModelHalfB), 2, models.model[2]) &&
                    View(sdk_table_FaceModelHalfC, ModelTableBytes(FaceModelHalfC), 3, models.model[3]);
    return ok ? &models : nullptr;
}

}  // namespace

const FaceModels* BuiltInFaceModels() {
    // A function-local static, so Load runs once per process; a failed load stays null for every
    // later call.
    static const FaceModels* models = Load();
    return models;
}

}  // namespace facefit
}  // namespace Halvern
