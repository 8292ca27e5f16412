// Made by tools/dactyracal (dactyracal --out platform/dactyra/DactyraCalibration.cpp) from
// fingers 101-105 of the FVC2002 B sets; do not edit. Measured on fingers 106-110:
//   held-out fingers 106-110: 0 impressions failed to extract; impressions per level 1:38 2:53 3:32 4:12 5:25
//     mean genuine score (fused x 100) by the worse level of the pair: 1: 36445 (82) 2: 22583 (166) 3: 17325 (119) 4: 16101 (57) 5: 10660 (136)
//     levels 1-2: 27166 (248 pairs), levels 4-5: 12267 (193 pairs)
//     FNMR at FMR 1 %: all impressions 16.79 % (560 genuine, 2560 impostor pairs), without the worst-quality tenth 14.90 % (463, 2100); EER 7.31 % -> 5.82 %
//     pattern class agrees with the finger's most frequent class: 76.2 % of 160 impressions (8 unknown); confidence >= 0.9: 85.7 % of 28, below 0.9: 79.0 % of 124
#include "platform/dactyra/FingerMeasures.h"

namespace dactyra {

const QualityCalibration kQualityCalibration = {
    {0.66168750000000054, 0.60979064612991496, 3.5477217982762439, 0.47018784492757904, 0.32585903997063415},
    {0.098914242370600966, 0.1280875207142653, 0.34639312685697815, 0.090045745413807374, 0.12688105105134134},
    {0.028688949841240662, -0.0021011780557241623, 0.061974704240932869, 0.0051995774349819484, -0.033418889047651022},
    {-0.087092852221569844, -0.062026139484806758, -0.040141407757120398, -0.021150617830109325, -0.0012657844194457438, 0.017933793928171141, 0.042041910775958292, 0.075108316493917707, 0.097254526126940646}};

const PatternCalibration kPatternCalibration = {
    {0.53646948022707897, 0.58551708217913201, 0.62036948585580809, 0.65865723541846477},
    {0.81355932203389836, 0.81355932203389836, 0.8666666666666667, 0.93333333333333335, 0.93333333333333335}};

}  // namespace dactyra
