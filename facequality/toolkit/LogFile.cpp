/*
 * Implements the log-file record and the C-locale guard. Touch stores a path and checks that the
 * file opens, Open reopens that stored path, WriteTimeStamp prints local time to the open stream,
 * and Close flushes and releases it. Open works only from the stored path, so Touch must come
 * first. CNumericLocale switches the calling thread to one shared "C" locale object and restores
 * the thread's previous locale when destroyed.
 */
#include "facequality/toolkit/LogFile.h"

#include <clocale>
#include <cstring>
#include <ctime>
#include <locale.h>

namespace OMRA {

LogFile::LogFile() : file(nullptr), isOpen(false) { path[0] = '\0'; }

LogFile::~LogFile() { Close(); }

bool LogFile::Touch(const char* p, const char* mode) {
    if (p == nullptr || mode == nullptr) return false;
    const std::size_t n = std::strlen(p);
    // The path and its terminator must fit in the buffer, so a 512-character path is refused and
    // the stored path stays unchanged.
    if (n >= sizeof path) return false;
    std::memcpy(path, p, n + 1);
    Close();
    std::FILE* f = std::fopen(path, mode);
    if (f == nullptr) return false;
    std::fclose(f);
    return true;
}

bool LogFile::Open(const char* mode) {
    Close();
    if (path[0] == '\0' || mode == nullptr) return false;
    file = std::fopen(path, mode);
    isOpen = file != nullptr;
    return isOpen;
}

void LogFile::Close() {
    if (isOpen && file != nullptr) {
        std::fflush(file);
        std::fclose(file);
    }
    file = nullptr;
    isOpen = false;
}

bool LogFile::WriteTimeStamp() {
    if (!isOpen || file == nullptr) return false;
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    // If the conversion fails, the zeroed fields print as year 1900, month 1, day 0.
    if (localtime_r(&now, &t) == nullptr) std::memset(&t, 0, sizeof t);
    CNumericLocale c;
    return std::fprintf(file, "time_stamp= %d.%d.%d.%d.%d.%d ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                        t.tm_min, t.tm_sec) > 0;
}

namespace {

locale_t CLocale() {
    // Created once on first use and shared by every thread; if newlocale fails, the guard leaves
    // the thread's locale untouched.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

}  // namespace

CNumericLocale::CNumericLocale() : previous_(nullptr) {
    const locale_t c = CLocale();
    if (c != static_cast<locale_t>(nullptr)) previous_ = uselocale(c);
}

CNumericLocale::~CNumericLocale() {
    if (previous_ != nullptr) uselocale(static_cast<locale_t>(previous_));
}

}  // namespace OMRA
