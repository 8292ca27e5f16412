#pragma once
// The library's process-wide log-file record. Its name is formed from the
// local time when the library is loaded; nothing opens the file, but if it is
// ever open it is flushed and closed when the library is unloaded.
#include "facequality/toolkit/LogFile.h"

namespace OMRA {

// "omrlLOG.<year>.<month>.<day>.<hour>.<minute>.<second>.txt".
void FormatLogFileName(char* buffer, int size);

const LogFile& ProcessLogFile();

}  // namespace OMRA
