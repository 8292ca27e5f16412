#pragma once
// Net C of the overall networks as fitted before the copies with the face
// missed joined its data, kept beside the trainer: the start of its
// refinement (overalltrain --start) and the table before (overallrank
// --calls --before). Found in the source tree the program was built from, so
// that the default serves wherever the program is run.
#include <istream>
#include <sstream>
#include <string>
#include <vector>

namespace overalltrain {

inline std::string NetCStartFile() { return std::string(SDK_SOURCE_DIR) + "/tools/overalltrain/OverallNetCStart.txt"; }

// The numbers of a parameter file as OverallNetCStart.txt keeps them: words
// separated by blanks over lines, blank lines and lines starting with '#'
// skipped. Appends them to `values`, as float or double; false at the first
// line holding a word that is not wholly a number, that line in `bad`. The
// caller checks the count and names the file.
template <class T>
bool ReadParameterLines(std::istream& in, std::vector<T>& values, std::string& bad) {
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string word;
        while (words >> word) {
            std::istringstream number(word);
            T v;
            if (!(number >> v) || number.peek() != std::istringstream::traits_type::eof()) {
                bad = line;
                return false;
            }
            values.push_back(v);
        }
    }
    return true;
}

}  // namespace overalltrain
