// Message boxes and the open-file dialog answered and recorded, for code
// that shows them.
#pragma once

#include "platform/dialogs.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace harness {

struct Message {
    const void* owner;
    std::string text;
    std::string caption;
    platform::MessageIcon icon;
};

class RecordingDialogs : public platform::Dialogs {
public:
    void MessageBox(const void* owner, const std::string& text, const std::string& caption,
                    platform::MessageIcon icon) override;
    // Records "filter|extension|initial name" and gives the next answer
    // (nothing, as if cancelled, when none is left).
    std::optional<std::string> OpenFile(const void* owner, const std::string& filter, const std::string& ext,
                                        const std::string& initial) override;

    std::vector<Message> messages;
    std::vector<std::string> fileRequests;
    std::deque<std::optional<std::string>> answers;
};

}  // namespace harness
