#pragma once
// A small log-file record: a path, an open stream and an open flag. The
// matrix error log, the matrix and subspace text dumps and the library's own
// run log use it. Streams are opened and closed around every write, so none
// stays open between calls.
#include <cstdio>

namespace OMRA {

struct LogFile {
    LogFile();
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Copies the path, opens the file with `mode` and closes it at once ("wt"
    // empties or creates it, "rt" only tests it, "a+t" creates a missing
    // one). A path that does not fit the buffer is refused: nothing is copied
    // or opened, false. Otherwise true when the file could be opened.
    bool Touch(const char* path, const char* mode);
    // Opens the stored path with `mode`; false when it cannot be opened.
    bool Open(const char* mode);
    // Flushes and closes an open file.
    void Close();
    // "time_stamp= <year>.<month>.<day>.<hour>.<minute>.<second> " in local
    // time; false when no file is open or the write failed.
    bool WriteTimeStamp();

    char path[512];
    std::FILE* file;
    bool isOpen;
};

// Makes the calling thread format and read numbers in the "C" locale while it
// lives, so that a host's locale cannot turn decimal points into commas in
// the text files the toolkit writes and reads.
class CNumericLocale {
public:
    CNumericLocale();
    ~CNumericLocale();
    CNumericLocale(const CNumericLocale&) = delete;
    CNumericLocale& operator=(const CNumericLocale&) = delete;

private:
    void* previous_;
};

}  // namespace OMRA
