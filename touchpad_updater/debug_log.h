// The updater's diagnostic log, written only when config.ini asks for it
// (debug=1).
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

namespace quillet {

// Where the log's texts go. The default writes each text to standard error
// in one write(2), adding a line end only when the text has none; on Windows
// it hands the text as it is to the debugger (OutputDebugStringW).
using DebugLogSink = std::function<void(const std::string&)>;
void WriteToStandardError(const std::string& text);

class DebugLog {
public:
    // Off until config.ini's "debug" turns it on.
    void SetEnabled(bool enabled) { enabled_ = enabled; }
    bool Enabled() const { return enabled_; }

    // printf-style. Does nothing unless enabled. One call is one unit of
    // output, worded exactly as formatted, cut to 511 UTF-16 units (never
    // inside a UTF-8 sequence). Any thread.
#if defined(__GNUC__)
    void Print(const char* format, ...) const __attribute__((format(printf, 2, 3)));
#else
    void Print(const char* format, ...) const;
#endif

    // Tests put a recorder here; an empty function restores the default.
    void SetSink(DebugLogSink sink);

private:
    std::atomic<bool> enabled_{false};
    mutable std::mutex sinkMutex_;
    DebugLogSink sink_;
};

}  // namespace quillet
