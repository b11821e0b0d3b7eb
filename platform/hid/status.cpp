/*
 * Builds failure messages with the outermost context first: FromErrno for "read", then
 * WithContext("open"), gives "open: read: " and the system's text.
 */
#include "platform/hid/hid.h"

#include <system_error>

namespace hid {

Status Status::FromErrno(int osError, std::string_view call) {
    std::string message(call);
    message += ": ";
    message += std::generic_category().message(osError);
    return Status(osError, std::move(message));
}

Status Status::WithContext(std::string_view context) const {
    // Success passes through unchanged, keeping its empty context.
    if (Ok()) return *this;
    std::string message(context);
    message += ": ";
    message += message_;
    return Status(osError_, std::move(message));
}

}  // namespace hid
