/*
 * Compares the digest of the bytes a run read with the one its job names and, when they differ,
 * builds the outcome that shows both.
 */
#include "station/pinned_image.h"

#include "platform/text.h"

namespace station {

std::optional<records::Outcome> CheckPinnedImage(const records::ImageDigest& image, const std::string& jobSha256) {
    // Two empty strings are equal, so without the empty test a missing digest would match a job
    // without one.
    if (!image.sha256.empty() && image.sha256.size() == jobSha256.size() &&
        platform::EqualsIgnoreCase(image.sha256, jobSha256))
        return std::nullopt;
    return records::Outcome::Fail(records::ResultCode::WrongImage, "image check",
                                  "image SHA-256 " + (image.sha256.empty() ? std::string("unknown") : image.sha256) +
                                      " is not the job's " +
                                      (jobSha256.empty() ? std::string("(none given)") : jobSha256));
}

}  // namespace station
