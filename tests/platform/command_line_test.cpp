// The windows' shared command-line rule: what is answered, with which texts
// and exit status, and what is left to the toolkit or to the program.
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <sstream>

namespace platform {
namespace {

// One command line and what must come of it. An exit of -1 means nothing was answered and the
// program should go on to open its window; both texts are then empty.
struct Case {
    std::vector<std::string> args;
    int exit;
    std::string out, err;
};

TEST(WindowRequest, AnswersHelpVersionAndErrorsWithTheirTexts) {
    const std::string usage = "Usage: Prog\n";
    const std::string version = std::string("Prog ") + ToolVersion() + "\nconfig: f/config.ini\nlog folder: f/logs/\n";
    // The program's own: --take VALUE.
    std::string taken;
    // Returning false leaves the argument to the shared rule; true claims it, even when error is
    // set. On success i ends on the value, so the reader does not look at that value as an
    // argument of its own.
    const OwnWindowArgument own = [&](const std::vector<std::string>& a, size_t& i, std::string& error) {
        if (a[i] != "--take") return false;
        if (i + 1 >= a.size())
            error = "--take needs a value";
        else
            taken = a[++i];
        return true;
    };
    // Order and precedence matter here: "-h" after --take is a value and asks for no help, help
    // beats an earlier --version, and an error beats help, with the first one reported (x, not
    // --bogus).
    const Case cases[] = {
        {{}, -1, "", ""},
        {{"-platform", "offscreen", "--style=Fusion", "-reverse"}, -1, "", ""},
        {{"--take", "-h"}, -1, "", ""},
        {{"-h"}, 0, usage, ""},
        {{"-platform", "offscreen", "--help"}, 0, usage, ""},
        {{"--version"}, 0, version, ""},
        {{"--version", "--help"}, 0, usage, ""},
        {{"--bogus"}, kWindowUsageExit, "", "Prog: unknown option --bogus\n\n" + usage},
        {{"file"}, kWindowUsageExit, "", "Prog: unexpected argument file\n\n" + usage},
        {{"--help", "x", "--bogus"}, kWindowUsageExit, "", "Prog: unexpected argument x\n\n" + usage},
        {{"-platform"}, kWindowUsageExit, "", "Prog: unknown option -platform\n\n" + usage},
        {{"--take"}, kWindowUsageExit, "", "Prog: --take needs a value\n\n" + usage},
    };
    for (const Case& c : cases) {
        std::ostringstream out, err;
        std::string label;
        for (const auto& a : c.args) label += a + " ";
        const int exit = AnswerWindowRequest(
            ReadWindowRequest(c.args, own), "Prog", usage,
            [] {
                return ProgramFiles{"Prog", "f/"};
            },
            out, err);
        EXPECT_EQ(exit, c.exit) << label;
        EXPECT_EQ(out.str(), c.out) << label;
        EXPECT_EQ(err.str(), c.err) << label;
    }
    // Set by the "--take -h" case; the later --take without a value must leave it alone.
    EXPECT_EQ(taken, "-h");
}

}  // namespace
}  // namespace platform
