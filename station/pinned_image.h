// A station on the line programs only the image its job pinned: the line
// server keeps the image's SHA-256 (JobInfo::imageSha256), the run has the
// digest of the bytes it read (records::DigestImage).
#pragma once

#include "platform/records/digest.h"
#include "platform/records/outcome.h"

#include <optional>
#include <string>

namespace station {

// Nothing when the run's image is the job's (the same SHA-256, whatever the
// case of its hex digits); otherwise the outcome that stops the run before
// the erase (WrongImage), saying both digests. No digest on either side is
// no match.
std::optional<records::Outcome> CheckPinnedImage(const records::ImageDigest& image, const std::string& jobSha256);

}  // namespace station
