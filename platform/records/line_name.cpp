/*
 * Compares each character with explicit ASCII ranges, so the answer does not depend on the locale
 * and non-ASCII letters fail.
 */
#include "platform/records/line_name.h"

namespace records {

bool IsLineName(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace records
