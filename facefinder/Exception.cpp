#include "facefinder/Exception.h"

#include <string>

#include "platform/debug_output.h"

namespace Halvern {

// Called from the catch clauses of exported operations: the report itself
// builds strings and may fail (no memory, a failing sink), and such a failure
// must not leave the export. The code is returned either way.
HvnVemloCode ReportException(const Exception& e) noexcept {
    try {
        platform::debugOutput(e.GetFullMessage());
    } catch (...) {
    }
    return HvnVemloInternalError;
}

HvnVemloCode ReportUnknownException(const char* operation) noexcept {
    try {
        platform::debugOutput(std::string("HvnVEMLO: unexpected failure in ") + (operation ? operation : "?"));
    } catch (...) {
    }
    return HvnVemloInternalError;
}

}  // namespace Halvern
