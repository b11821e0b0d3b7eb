// The names a production line gives its jobs and stations. They go into the
// log's station and job columns and, as they are, into the line server's URLs.
#pragma once

#include <string_view>

namespace records {

// 1 to 64 of A-Z a-z 0-9 . _ -
bool IsLineName(std::string_view name);

// What IsLineName takes, for messages.
inline constexpr const char* kLineNameRule = "1 to 64 of A-Z a-z 0-9 . _ -";

}  // namespace records
