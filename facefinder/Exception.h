#pragma once
// Internal failures travel as Exception (text, function, source file, line)
// and stop at the exported boundary, which reports them on the debugger output
// and returns a result code.
#include "HvnVEMLO.h"
#include "facefinder/gllib/Exception.h"

namespace Halvern {

using Exception = ::Exception;

#define HVN_THROW(message) throw ::Exception((message), __func__, __FILE__, __LINE__)

// For the catch clauses of exported operations: writes what was caught to the
// debugger output and returns the code the operation reports.
HvnVemloCode ReportException(const Exception& e) noexcept;
HvnVemloCode ReportUnknownException(const char* operation) noexcept;

}  // namespace Halvern
