#include "facequality/quality/LogFile.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace OMRA {

void FormatLogFileName(char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) std::memset(&local, 0, sizeof local);
    std::snprintf(buffer, static_cast<std::size_t>(size), "omrlLOG.%d.%d.%d.%d.%d.%d.txt", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

namespace {

struct LogFileRecord {
    LogFileRecord() { FormatLogFileName(record.path, static_cast<int>(sizeof record.path)); }
    // Built when the library is loaded; its destructor (at unload) flushes and
    // closes the file if it is open.
    LogFile record;
};

LogFileRecord gLogFile;

}  // namespace

const LogFile& ProcessLogFile() { return gLogFile.record; }

}  // namespace OMRA
