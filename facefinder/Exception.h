#pragma once
// Internal failures travel as Exception (text, function, source file, line)
// and stop at the exported boundary, which reports them on the debugger output
// and returns a result code.
#include <exception>
#include <string>

#include "HvnVEMLO.h"

namespace Halvern {

class Exception : public std::exception {
public:
    Exception(std::wstring message, const char* function, const char* file, int line);

    const std::wstring& Message() const { return message_; }
    const char* Function() const { return function_; }
    const char* File() const { return file_; }
    int Line() const { return line_; }
    // "<file>(<line>): <function>: <message>"
    std::wstring Describe() const;
    const char* what() const noexcept override { return "Halvern::Exception"; }

private:
    std::wstring message_;
    const char* function_;
    const char* file_;
    int line_;
};

#define HVN_THROW(message) throw ::Halvern::Exception((message), __func__, __FILE__, __LINE__)

// For the catch clauses of exported operations: writes what was caught to the
// debugger output and returns the code the operation reports.
HvnVemloCode ReportException(const Exception& e) noexcept;
HvnVemloCode ReportUnknownException(const char* operation) noexcept;

}  // namespace Halvern
