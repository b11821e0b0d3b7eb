/*
 * Stands in for the person at the dialogs: calls return at once, and OpenFile takes its answers
 * from a queue the test fills beforehand.
 */
#include "harness/gang/recording_dialogs.h"

namespace harness {

void RecordingDialogs::MessageBox(const void* owner, const std::string& text, const std::string& caption,
                                  platform::MessageIcon icon) {
    messages.push_back({owner, text, caption, icon});
}

std::optional<std::string> RecordingDialogs::OpenFile(const void*, const std::string& filter, const std::string& ext,
                                                      const std::string& initial) {
    fileRequests.push_back(filter + "|" + ext + "|" + initial);
    if (answers.empty()) return std::nullopt;
    // A queued nullopt plays a cancel and is used up.
    auto answer = answers.front();
    answers.pop_front();
    return answer;
}

}  // namespace harness
