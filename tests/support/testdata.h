#pragma once
// Where the tests find the shared data set (../shared/data beside the project,
// or the folder named by SDK_SHARED_DATA). A test that needs a file which is
// not there fails with a message naming it; it never passes silently.
#include <initializer_list>
#include <string>

namespace testdata {

// The data folder itself, unchecked: for a reader that takes the folder and
// finds nothing in it, prefer rootWith.
std::string root();

// The data folder, once every file or folder of `needed` (relative to it: the
// lists and folders the reader about to be given the folder opens) is there;
// throws as path() does, naming the first one missing. Readers of the data
// lists return nothing for a missing list, which would otherwise fail a test
// on a bare count.
std::string rootWith(std::initializer_list<std::string> needed);

// Absolute path of `relative` inside the data folder; throws std::runtime_error
// (reported by GoogleTest as a failure) when the file or folder is missing.
std::string path(const std::string& relative);

// A scratch folder for files a test writes (created on first use).
std::string outputDir();

}  // namespace testdata
