// Made by tools/dactyracal (dactyracal --out platform/dactyra/DactyraCalibration.cpp) from
// fingers 101-105 of the FVC2002 B sets; do not edit. Measured on fingers 106-110:
//   held-out fingers 106-110: 0 impressions failed to extract; impressions per level 1:33 2:61 3:25 4:18 5:23
//     mean genuine score by the worse level of the pair: 1: 32339 (64) 2: 19385 (191) 3: 13769 (89) 4: 11153 (92) 5: 4285 (124)
//     levels 1-2: 22636 (255 pairs), levels 4-5: 7210 (216 pairs)
//     FNMR at FMR 1 %: all impressions 14.46 % (560 genuine, 2560 impostor pairs), without the worst-quality tenth 11.26 % (462, 2101); EER 8.02 % -> 6.91 %
//     pattern class agrees with the finger's most frequent class: 76.2 % of 160 impressions (8 unknown); confidence >= 0.9: 85.7 % of 28, below 0.9: 79.0 % of 124
#include "platform/dactyra/FingerMeasures.h"

namespace dactyra {

const QualityCalibration kQualityCalibration = {
    {0.66168750000000054, 0.60979064612991496, 3.5477217982762439, 0.47018784492757904, 0.32585903997063415},
    {0.098914242370600966, 0.1280875207142653, 0.34639312685697815, 0.090045745413807374, 0.12688105105134134},
    {0.030121947359437892, -0.013198136517097763, 0.058419832570912301, 0.018666277052816368, -0.032567179380341552},
    {-0.097792782842652762, -0.063143562692761307, -0.044454729681771284, -0.028657869512092666, -0.0042334423752261787, 0.023124373362576979, 0.053026300862848673, 0.077719502047635766, 0.10996959775675506}};

const PatternCalibration kPatternCalibration = {
    {0.53646948022707897, 0.58551708217913201, 0.62036948585580809, 0.65865723541846477},
    {0.81355932203389836, 0.81355932203389836, 0.8666666666666667, 0.93333333333333335, 0.93333333333333335}};

}  // namespace dactyra
