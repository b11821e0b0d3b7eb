/*
 * Sorts a window's arguments into a request, then turns that request into output and an exit
 * status. ReadWindowRequest tries the toolkit's options first, then help and version, then the
 * window's own handler, and its first error ends the loop. AnswerWindowRequest works from that
 * result alone, and its -1 means nothing was printed.
 */
#include "platform/command_line.h"

#include <initializer_list>
#include <ostream>

#ifndef TOOL_VERSION
#define TOOL_VERSION "0.0.0"
#endif

namespace platform {

const char* ToolVersion() { return TOOL_VERSION; }

std::string VersionText(const std::string& name, const ProgramFiles& files) {
    return name + " " + TOOL_VERSION + "\nconfig: " + files.ConfigFile() + "\nlog folder: " + files.LogFolder() + "\n";
}

size_t ToolkitOptionLength(const std::vector<std::string>& args, size_t i) {
    if (i >= args.size()) return 0;
    std::string arg = args[i];
    // The toolkit takes its options with one dash or two.
    if (arg.rfind("--", 0) == 0) arg.erase(0, 1);
    for (const char* flag : {"-reverse", "-widgetcount", "-nograb", "-dograb", "-sync"})
        if (arg == flag) return 1;
    for (const char* withValue :
         {"-platform", "-platformpluginpath", "-platformtheme", "-plugin", "-qwindowgeometry", "-qwindowicon",
          "-qwindowtitle", "-style", "-stylesheet", "-session", "-display", "-geometry"}) {
        const std::string option = withValue;
        // The value has to be a separate argument here: "-style fusion" counts 2, while "-style"
        // in last place counts 0 and falls through to the caller's other rules.
        if (arg == option) return i + 1 < args.size() ? 2 : 0;
        if (arg.rfind(option + "=", 0) == 0) return 1;
    }
    return 0;
}

WindowRequest ReadWindowRequest(const std::vector<std::string>& args, const OwnWindowArgument& own) {
    WindowRequest request;
    for (size_t i = 0; i < args.size() && request.error.empty(); ++i) {
        const std::string& a = args[i];
        if (const size_t n = ToolkitOptionLength(args, i)) {
            // The loop's ++i supplies the remaining step, so n = 2 adds one here and one there.
            i += n - 1;
        } else if (a == "--help" || a == "-h") {
            request.help = true;
        } else if (a == "--version") {
            // An empty handler is tested first, since calling an empty std::function throws.
            request.version = true;
        } else if (!own || !own(args, i, request.error)) {
            request.error = (!a.empty() && a[0] == '-' ? "unknown option " : "unexpected argument ") + a;
        }
    }
    return request;
}

int AnswerWindowRequest(const WindowRequest& request, const std::string& name, const std::string& usage,
                        const std::function<ProgramFiles()>& files, std::ostream& out, std::ostream& err) {
    // An error outranks help, and help outranks version, whatever their order before the error.
    if (!request.error.empty()) {
        err << name << ": " << request.error << "\n\n" << usage;
        return kWindowUsageExit;
    }
    if (request.help) {
        out << usage;
        return 0;
    }
    if (request.version) {
        out << VersionText(name, files());
        return 0;
    }
    return -1;
}

}  // namespace platform
