/*
 * Holds the aligner's built-in model data: the trained landmark templates, registered as a model
 * table and handed out only when the table has the expected size, and the shape models of the
 * three pose classes that are searched unmirrored.
 */
#include "facefinder/LandmarkModel.h"

#include "facequality/models/ModelTable.h"

SDK_MODEL_TABLE(std::int16_t, LandmarkTemplates)

namespace Halvern {
namespace landmarks {

const std::int16_t* LandmarkTemplates() {
    constexpr std::size_t kBytes = sizeof(std::int16_t) * kTemplateCount * kTemplateStride;
    // The expected size is 19 templates × 3144 values × 2 bytes = 119472 bytes; any other size
    // yields null, so a caller never indexes a short table.
    return ModelTableBytes(LandmarkTemplates) == kBytes ? sdk_table_LandmarkTemplates : nullptr;
}

// Rows belong to classes 2, 3 and 4 in that order. Each count and landmark list matches that
// class's nonzero points in kMeanShape, and slots past count stay zero.
const ShapeModel kShapeModels[3] = {
    {8,
     {0, 1, 2, 3, 4, 5, 6, 7},
     {-0.335074f, 0.333246f, -0.196101f, 0.005127f, 0.194863f, -0.268296f, 0.003288f, 0.263957f, -0.418028f,
      -0.421064f, 0.002488f, 0.048826f, 0.007221f, 0.276898f, 0.23387f, 0.269791f},
     {0.091687f, -0.095823f, 0.166796f, -0.014071f, -0.154065f, 0.518385f, -0.01181f, -0.501134f, -0.24005f,
      -0.241681f, -0.02711f, -0.248147f, -0.015755f, 0.319878f, 0.109813f, 0.343051f},
     -0.232924f,
     0.382228f},
    {6,
     {0, 1, 3, 4, 6, 7},
     {-0.342414f, 0.303462f, -0.138068f, 0.111853f, -0.159175f, 0.225348f, -0.440919f, -0.455666f, 0.113994f,
      0.059888f, 0.320885f, 0.401817f},
     {0.529108f, -0.443021f, 0.104232f, -0.24055f, 0.215982f, -0.165774f, -0.351306f, -0.322826f, 0.225552f,
      0.169753f, 0.27118f, 0.007649f},
     -0.168243f,
     0.311455f},
    {5,
     {1, 3, 4, 6, 7},
     {0.31972f, -0.212334f, 0.046097f, -0.244054f, 0.089558f, -0.706341f, -0.011512f, -0.017517f, 0.287375f,
      0.449007f},
     {0.198277f, -0.510422f, -0.01162f, -0.336891f, 0.660635f, 0.279356f, 0.114667f, -0.100382f, -0.093351f,
      -0.200269f},
     -0.206228f,
     0.531098f},
};

}  // namespace landmarks
}  // namespace Halvern
