// The texts both backends put in Response::error, so a station's log reads
// the same on every OS.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace http::errors {

inline std::string Ms(std::chrono::milliseconds after) { return std::to_string(after.count()) + " ms"; }

// The whole request ran out of time.
inline std::string TimedOut(std::chrono::milliseconds after) { return "timed out after " + Ms(after); }
// No connection (TCP and TLS) within the connect time-out.
inline std::string ConnectTimedOut(std::chrono::milliseconds after) { return "connect: timed out after " + Ms(after); }
inline std::string Connect(const std::string& why) { return "connect: " + why; }
inline std::string Tls(const std::string& why) { return "TLS: " + why; }
inline std::string TooLong(size_t maxBytes) { return "answer longer than " + std::to_string(maxBytes) + " bytes"; }

}  // namespace http::errors
