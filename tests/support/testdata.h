#pragma once
// Where the tests find the shared data set (../shared/data beside the project,
// or the folder named by SDK_SHARED_DATA). A test that needs a file which is
// not there fails with a message naming it; it never passes silently.
#include <string>

namespace testdata {

// The data folder itself.
std::string root();

// Absolute path of `relative` inside the data folder; throws std::runtime_error
// (reported by GoogleTest as a failure) when the file or folder is missing.
std::string path(const std::string& relative);

// A scratch folder for files a test writes (created on first use).
std::string outputDir();

}  // namespace testdata
