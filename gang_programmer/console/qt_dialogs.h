// Message boxes and the open-file dialog on Qt. `owner` is a QWidget*
// (const void* in the interface so the code below the windows has no Qt).
#pragma once

#include "platform/dialogs.h"

#include <QString>

class QWidget;

namespace gang {

class QtDialogs : public platform::Dialogs {
public:
    void MessageBox(const void* owner, const std::string& text, const std::string& caption,
                    platform::MessageIcon icon) override;
    std::optional<std::string> OpenFile(const void* owner, const std::string& filter,
                                        const std::string& defaultExtension, const std::string& initialName) override;

    // "HEX Files (*.hex)|*.hex||" to Qt's "HEX Files (*.hex)" list.
    static QStringList NameFilters(const std::string& filter);
};

inline QWidget* OwnerWidget(const void* owner) { return const_cast<QWidget*>(static_cast<const QWidget*>(owner)); }

}  // namespace gang
