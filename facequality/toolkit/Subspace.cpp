/*
 * Stores SubspaceT<float> as text. Save writes a time stamp and NDim and NSmp, then three titled
 * matrix records, opening the file again for every piece. Load searches for those titles in the
 * same order and reads the matrix that follows each one.
 */
#include "facequality/toolkit/Subspace.h"

#include <cstring>

#include "facequality/toolkit/LogFile.h"

namespace OMRA {

template <class T>
SubspaceT<T>::SubspaceT() : NDim(0), NSmp(0) {}

template <class T>
SubspaceT<T>::~SubspaceT() = default;

namespace {

// Appends text in its own open and close; when the file cannot be opened, nothing is written and
// no error is reported.
void AppendText(const char* path, const char* text) {
    LogFile log;
    if (!log.Touch(path, "a+t") || !log.Open("a+t")) return;
    std::fputs(text, log.file);
    log.Close();
}

// Reads whole lines until one that starts with `title`; false at the end.
bool SkipToTitle(std::FILE* f, const char* title) {
    // fgets stops after 255 characters, so atLineStart records whether the next chunk begins a new
    // line; continuation chunks of a long line are never compared against the title.
    char line[256];
    bool atLineStart = true;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        const bool found = atLineStart && std::strncmp(line, title, std::strlen(title)) == 0;
        atLineStart = std::strchr(line, '\n') != nullptr;
        if (found) {
            // When the title sits on an over-long line, the rest of that line is consumed, so the
            // matrix record is read from the following line.
            if (!atLineStart) {
                int ch;
                while ((ch = std::fgetc(f)) != EOF && ch != '\n') {
                }
            }
            return true;
        }
    }
    return false;
}

}  // namespace

template <class T>
void SubspaceT<T>::Save(const char* path, int count) {
    LogFile log;
    if (!log.Touch(path, "wt")) return;
    if (log.Open("a+t")) {
        CNumericLocale c;
        log.WriteTimeStamp();
        std::fprintf(log.file, "\nNDim= %d\n", NDim);
        std::fprintf(log.file, "NSmp= %d\n", NSmp);
        log.Close();
    }
    // Each matrix Save appends to the file after its title. Load looks for the titles in this
    // order.
    AppendText(path, "#Mean Vector\n");
    meanVector.Save(-1, path);
    AppendText(path, "#Eigen Matrix\n");
    eigenMatrix.Save(count, path);
    AppendText(path, "#Eigen Value\n");
    eigenValues.Save(-1, path);
}

template <class T>
bool SubspaceT<T>::Load(const char* path) {
    LogFile log;
    if (!log.Touch(path, "rt") || !log.Open("rt")) return false;
    // Evaluation stops at the first missing title or refused record. Matrices read before that
    // point keep their new contents.
    const bool ok = SkipToTitle(log.file, "#Mean Vector") && meanVector.Load(log.file) &&
                    SkipToTitle(log.file, "#Eigen Matrix") && eigenMatrix.Load(log.file) &&
                    SkipToTitle(log.file, "#Eigen Value") && eigenValues.Load(log.file);
    log.Close();
    return ok;
}

template class SubspaceT<float>;

}  // namespace OMRA
