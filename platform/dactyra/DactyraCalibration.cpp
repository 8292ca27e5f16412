// Made by tools/dactyracal (dactyracal --out platform/dactyra/DactyraCalibration.cpp) from
// fingers 101-105 of the FVC2002 B sets; do not edit. Measured on fingers 106-110:
//   held-out fingers 106-110: 0 impressions failed to extract; impressions per level 1:41 2:70 3:21 4:7 5:21
//     mean genuine score (fused x 100) by the worse level of the pair: 1: 16849 (88) 2: 10731 (233) 3: 10383 (92) 4: 6802 (31) 5: 4472 (116)
//     levels 1-2: 12408 (321 pairs), levels 4-5: 4964 (147 pairs)
//     FNMR at FMR 1 %: all impressions 14.29 % (560 genuine, 2560 impostor pairs), without the worst-quality tenth 11.39 % (474, 2127); EER 8.34 % -> 7.14 %
//     pattern class agrees with the finger's most frequent class: 76.2 % of 160 impressions (8 unknown); confidence >= 0.9: 85.7 % of 28, below 0.9: 79.0 % of 124
#include "platform/dactyra/FingerMeasures.h"

namespace dactyra {

const QualityCalibration kQualityCalibration = {
    {0.66168750000000054, 0.60979064612991496, 3.5477217982762439, 0.47018784492757904, 0.32585903997063415},
    {0.098914242370600966, 0.1280875207142653, 0.34639312685697815, 0.090045745413807374, 0.12688105105134134},
    {0.041519871786765097, -0.018136806245030793, 0.080292231010301668, -0.0030782090100796916, -0.026101282799518215},
    {-0.10422471325325124, -0.070074482469392727, -0.04825254293334006, -0.026810581990762722, -0.003240865130512987, 0.030904257657126028, 0.058718890587014877, 0.08233654262369107, 0.10297371523815547}};

const PatternCalibration kPatternCalibration = {
    {0.53646948022707897, 0.58551708217913201, 0.62036948585580809, 0.65865723541846477},
    {0.81355932203389836, 0.81355932203389836, 0.8666666666666667, 0.93333333333333335, 0.93333333333333335}};

}  // namespace dactyra
