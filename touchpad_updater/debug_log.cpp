/*
 * Turns printf-style calls into single texts and delivers each to a sink. Print does nothing while
 * the log is disabled; otherwise it formats, shortens the text and calls the sink from SetSink, or
 * the platform's default when that is empty.
 */
#include "touchpad_updater/debug_log.h"

#include "platform/text.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#ifdef _WIN32
#include "platform/win/utf16.h"

#include <io.h>
#else
#include <unistd.h>
#endif

namespace quillet {

void DebugLog::SetSink(DebugLogSink sink) {
    std::lock_guard<std::mutex> lock(sinkMutex_);
    sink_ = std::move(sink);
}

void WriteToStandardError(const std::string& text) {
    std::string line = text;
    if (line.empty() || line.back() != '\n') line += '\n';
        // One write, so lines of different threads never interleave.
#ifdef _WIN32
    [[maybe_unused]] const int n = ::_write(2, line.data(), static_cast<unsigned>(line.size()));
#else
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
#endif
}

void DebugLog::Print(const char* format, ...) const {
    if (!enabled_ || !format) return;
    va_list args;
    va_start(args, format);
    // The measuring pass uses up its argument list, so it gets a copy and `args` stays unread for
    // the second pass.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (n > 0) {
        std::vector<char> buffer(static_cast<size_t>(n) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        text.assign(buffer.data(), static_cast<size_t>(n));
    }
    va_end(args);
    text = platform::CutToUtf16Units(text, 511);
    DebugLogSink sink;
    {
        // The sink is copied under the lock and called after its release, so a slow sink holds up
        // no other thread here.
        std::lock_guard<std::mutex> lock(sinkMutex_);
        sink = sink_;
    }
    if (sink)
        sink(text);
    else
#ifdef _WIN32
        OutputDebugStringW(platform::win::Utf8ToWide(text).c_str());
#else
        WriteToStandardError(text);
#endif
}

}  // namespace quillet
