// Message boxes and the open-file dialog, behind an interface so that the
// code that shows them can run in tests, which answer and record them.
#pragma once

#include <optional>
#include <string>

namespace platform {

enum class MessageIcon { None, Information, Warning, Error };

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Modal message box with an OK button. `owner` is the owning window
    // (toolkit-specific, may be null: no owner). Texts are UTF-8.
    virtual void MessageBox(const void* owner, const std::string& text, const std::string& caption,
                            MessageIcon icon) = 0;
    // Modal open-file dialog for existing files. `filter` in the form
    // "HEX Files (*.hex)|*.hex||". Returns the chosen full path, or nothing
    // when cancelled.
    virtual std::optional<std::string> OpenFile(const void* owner, const std::string& filter,
                                                const std::string& defaultExtension,
                                                const std::string& initialName) = 0;
};

}  // namespace platform
