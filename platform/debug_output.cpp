/*
 * Sends diagnostic text either to an installed sink or to stderr. One mutex guards both the sink
 * swap and every write, so a sink is never replaced while it runs, and writes from different
 * threads do not interleave. Wide text is converted to UTF-8 first.
 */
#include "platform/debug_output.h"

#include <cstdio>
#include <mutex>

namespace platform {
namespace {

// A function-local static is built on first use, so it is ready even when output happens during
// static initialisation.
std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}

DebugSink& currentSink() {
    static DebugSink sink;
    return sink;
}

void appendUtf8(std::string& out, char32_t c) {
    // Values above U+10FFFF and surrogate halves become U+FFFD. For example, U+00E9 encodes as
    // 0xC3 0xA9.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

void debugOutput(const std::string& text) {
    std::lock_guard<std::mutex> lock(sinkMutex());
    if (currentSink()) {
        // The sink runs under the non-recursive lock, so it must not call debugOutput or
        // setDebugSink.
        currentSink()(text);
    } else {
        std::fwrite(text.data(), 1, text.size(), stderr);
        // Only the stderr path adds a missing newline; a sink receives the text as given.
        if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
        std::fflush(stderr);
    }
}

void debugOutput(const std::wstring& text) {
    std::string utf8;
    utf8.reserve(text.size());
    for (wchar_t c : text) appendUtf8(utf8, static_cast<char32_t>(c));
    debugOutput(utf8);
}

DebugSink setDebugSink(DebugSink sink) {
    std::lock_guard<std::mutex> lock(sinkMutex());
    // The old sink is moved out before the new one is stored, so the caller can reinstall it
    // later.
    DebugSink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}

}  // namespace platform
