#pragma once
// Net C of the overall networks as fitted before the copies with the face
// missed joined its data, kept beside the trainer: the start of its
// refinement (overalltrain --start) and the table before (overallrank
// --calls --before). Found in the source tree the program was built from, so
// that the default serves wherever the program is run.
#include <string>

namespace overalltrain {

inline std::string NetCStartFile() { return std::string(SDK_SOURCE_DIR) + "/tools/overalltrain/OverallNetCStart.txt"; }

}  // namespace overalltrain
