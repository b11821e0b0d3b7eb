// The updater's diagnostic log, written only when config.ini asks for it
// (debug=1).
#pragma once

#include <functional>
#include <string>

namespace quillet {

// printf-style diagnostic log. Does nothing unless updaterContext.debug is
// nonzero. One call is one unit of output, worded exactly as formatted, cut
// to 511 UTF-16 units (never inside a UTF-8 sequence). Any thread.
#if defined(__GNUC__)
void DebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
#else
void DebugLog(const char* format, ...);
#endif

// Where DebugLog's texts go. The default writes each text to standard error
// in one write(2), adding a line end only when the text has none; on Windows
// it hands the text as it is to the debugger (OutputDebugStringW). Tests put
// a recorder here; an empty function restores the default.
using DebugLogSink = std::function<void(const std::string&)>;
void SetDebugLogSink(DebugLogSink sink);
void WriteToStandardError(const std::string& text);

}  // namespace quillet
