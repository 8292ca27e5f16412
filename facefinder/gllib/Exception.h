#pragma once
// The failures of the GL utility library and of the OpenGL face renderer: a
// wide message with the place it was raised (qualified function name, source
// file without its folder, line). Nothing inside catches them; the exported
// renderer does, at its boundary.
#include <exception>
#include <string>

class Exception : public std::exception {
public:
    Exception(const std::wstring& message, const char* function, const char* file, int line);
    // The narrow message is taken in the current locale.
    Exception(const std::string& message, const char* function, const char* file, int line);
    Exception(const char* message, const char* function, const char* file, int line)
        : Exception(std::string(message ? message : ""), function, file, line) {}
    Exception(const wchar_t* message, const char* function, const char* file, int line)
        : Exception(std::wstring(message ? message : L""), function, file, line) {}
    Exception(const Exception&) = default;
    Exception& operator=(const Exception&) = default;
    ~Exception() override;

    // The narrow message.
    const char* what() const noexcept override { return narrow_.c_str(); }
    // The message, and when a function is known: "\nError location: FILE(LINE) in FUNCTION".
    virtual std::wstring GetFullMessage() const;

    const std::wstring& Message() const { return message_; }
    const std::string& Function() const { return function_; }
    const std::string& File() const { return file_; }
    int Line() const { return line_; }

private:
    std::wstring message_;
    std::string function_;
    std::string file_;
    int line_;
    std::string narrow_;
};

// An OpenGL error code, described by GLU.
class GlException : public Exception {
public:
    GlException(unsigned errorCode, const char* function, const char* file, int line);
    unsigned ErrorCode() const { return errorCode_; }

private:
    unsigned errorCode_;
};

// Raises an Exception at the calling line.
#define GLLIB_RAISE(message, function) throw ::Exception((message), (function), __FILE__, __LINE__)
// Raises "Assertion failure: <condition>" when the condition does not hold.
#define GLLIB_ASSERT(condition, function)                                                        \
    do {                                                                                          \
        if (!(condition)) throw ::Exception("Assertion failure: " #condition, (function), __FILE__, __LINE__); \
    } while (0)
