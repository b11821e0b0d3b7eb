// rv31k508-line itself: a line set up from nothing with its commands and
// served, and the command lines it refuses.
#include "line/schema.h"
#include "platform/command_line.h"
#include "tests/line/line_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>

namespace linetest {
namespace {

struct Run {
    int exit = -1;
    std::string out, err;
};

std::string ReadFile(const std::string& path) {
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

// Starts the program with `args`; stdout into a pipe (returned in *out),
// stderr into `errFile`.
pid_t Start(const std::vector<std::string>& args, int* out, const std::string& errFile) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    std::vector<char*> argv;
    static std::string program = LINE_PROGRAM;
    argv.push_back(program.data());
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], 1);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0) dup2(err, 2);
        close(pipeFds[0]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    *out = pipeFds[0];
    return pid;
}

int Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs the program to its end; one still running after 20 s is killed (a
// command that should have been refused may be serving).
Run RunProgram(const std::vector<std::string>& args) {
    const std::string errFile = Cluster().Folder() + "/program.err";
    int out = -1;
    const pid_t pid = Start(args, &out, errFile);
    Run run;
    char buffer[4096];
    ssize_t n = 1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (n > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{out, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1) {
            kill(pid, SIGKILL);
            run.err = "killed: still running after 20 s\n";
            break;
        }
        if ((n = read(out, buffer, sizeof buffer)) > 0) run.out.append(buffer, static_cast<size_t>(n));
    }
    close(out);
    run.exit = Wait(pid);
    run.err += ReadFile(errFile);
    return run;
}

// The first line the program prints, waiting up to 10 s.
std::string FirstLine(int fd) {
    std::string line;
    pollfd p{fd, POLLIN, 0};
    char c = 0;
    while (poll(&p, 1, 10000) == 1 && read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

class LineProgramTest : public LineTest {
protected:
    std::string NewDatabase(const std::string& suffix) {
        std::string name = dbName_ + suffix;
        Admin().Exec(("CREATE DATABASE " + name).c_str());
        return name;
    }
};

TEST_F(LineProgramTest, SetsUpALineFromNothingAndServesIt) {
    const std::string db = NewDatabase("_cli");
    const std::string admin = Cluster().Conninfo(db);
    auto run = RunProgram({"--db", admin, "init"});
    ASSERT_EQ(run.exit, 0) << run.err;
    std::string applied;
    for (int v = 1; v <= line::LatestSchemaVersion(); ++v)
        applied += "schema version " + std::to_string(v) + " applied\n";
    EXPECT_EQ(run.out, applied);
    run = RunProgram({"init", "--db", admin});
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out,
              "schema up to date (version " + std::to_string(line::LatestSchemaVersion()) + "); roles granted\n");

    const std::string image = Cluster().Folder() + "/" + db + ".bin";
    std::ofstream(image) << "abc";
    const std::string sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    run = RunProgram({"--db", admin, "job", "create", "J1", "--image", image, "--serials", "0x1230..0x123F",
                      "--quantity", "10", "--lease-size", "4"});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_NE(run.out.find(sha256), std::string::npos) << run.out;
    run = RunProgram({"--db", admin, "station", "add", "bench-1"});
    ASSERT_EQ(run.exit, 0) << run.err;
    ASSERT_EQ(run.out.size(), 65u) << run.out;
    EXPECT_EQ(run.out.find_first_not_of("0123456789abcdef"), 64u) << run.out;
    EXPECT_EQ(run.out.back(), '\n');
    const std::string token = run.out.substr(0, 64);
    run = RunProgram({"--db", admin, "viewer", "add", "supervisor"});
    ASSERT_EQ(run.exit, 0) << run.err;
    ASSERT_EQ(run.out.size(), 65u) << run.out;
    const std::string viewer = run.out.substr(0, 64);

    // The server logs in as its own role, its password from the password
    // file; its dashboard as a role that only reads.
    const std::string serverDb = Cluster().Conninfo(db, PgCluster::kServerUser) + " passfile=" + ServerPassFile();
    const std::string readerDb = Cluster().Conninfo(db, PgCluster::kReaderUser) + " passfile=" + ServerPassFile();
    int out = -1;
    const pid_t server = Start({"serve", "--db", serverDb, "--port", "0", "--dashboard-db", readerDb}, &out,
                               Cluster().Folder() + "/serve.err");
    const std::string listening = FirstLine(out);
    // No std::regex: GCC 12 warns inside it at -O1 with the sanitizers.
    const std::string prefix = "listening on http://127.0.0.1:";
    ASSERT_EQ(listening.rfind(prefix, 0), 0u) << listening << ReadFile(Cluster().Folder() + "/serve.err");
    const std::string port = listening.substr(prefix.size());
    ASSERT_FALSE(port.empty());
    ASSERT_EQ(port.find_first_not_of("0123456789"), std::string::npos) << listening;
    const auto p = static_cast<uint16_t>(std::stoi(port));
    EXPECT_EQ(HttpCall(p, "GET", "/health").status, 200);
    const auto job = HttpCall(p, "GET", "/v1/job/J1", "", {Bearer(token)});
    EXPECT_EQ(job.status, 200);
    EXPECT_EQ(job.Json().value("image_sha256", ""), sha256);
    const auto lease = HttpCall(p, "POST", "/v1/lease", R"({"job":"J1"})", {Bearer(token)});
    EXPECT_EQ(lease.Json().value("ranges", nlohmann::json()), nlohmann::json::parse("[[4656,4659]]"));
    EXPECT_EQ(FirstLine(out), "dashboard at http://127.0.0.1:" + port + "/ (a viewer's token needed)");
    EXPECT_EQ(HttpCall(p, "GET", "/api/line", "", {Bearer(viewer)}).status, 200);
    EXPECT_EQ(HttpCall(p, "GET", "/api/line", "", {Bearer(token)}).status, 401);
    EXPECT_EQ(RunProgram({"--db", admin, "viewer", "remove", "supervisor"}).exit, 0);
    EXPECT_EQ(HttpCall(p, "GET", "/api/line", "", {Bearer(viewer)}).status, 200);  // no viewer left: open
    kill(server, SIGTERM);
    EXPECT_EQ(Wait(server), 0);
    close(out);
}

TEST_F(LineProgramTest, RefusesWhatItCannotDo) {
    const std::string empty = Cluster().Conninfo(NewDatabase("_empty"));
    const std::string image = Cluster().Folder() + "/" + dbName_ + "-cli.bin";
    std::ofstream(image) << "abc";
    struct Case {
        std::vector<std::string> args;
        int exit;
        const char* says;
    };
    const std::vector<Case> cases = {
        {{"--version"}, 0, ""},
        {{"--db", empty + " password=secret", "init"}, 2, "password file"},
        {{"--db", "postgresql://line_admin:secret@localhost/x", "init"}, 2, "password file"},
        {{"--db", empty, "serve", "--port", "0"}, 1, "run init"},
        {{"--db", "host=/nonexistent dbname=x", "init"}, 1, "connect to the database"},
        {{"--db", empty, "job", "create", "J"}, 2, "--image"},
        {{"--db", empty, "job", "create", "J", "--image", image, "--serials", "5..1", "--quantity", "1", "--lease-size",
          "1"},
         2,
         "serial numbers"},
        {{"--db", empty, "job", "create", "J", "--image", image, "--serials", "0x10", "--quantity", "1", "--lease-size",
          "1"},
         2,
         "FIRST..LAST"},
        {{"--db", empty, "station", "add"}, 2, "NAME"},
        {{"--db", empty, "station", "add", "s", "--colour", "red"}, 2, "unknown option --colour"},
        {{"--db", empty, "serve", "--cert", image}, 2, "--cert and --key"},
        {{"--db", ServerConninfo(), "serve", "--port", "0", "--dashboard-db", Cluster().Conninfo(dbName_)},
         1,
         "only reads"},
        {{"--db", ServerConninfo(), "serve", "--port", "0", "--dashboard-db", ServerConninfo()}, 1, "only reads"},
        {{"--db", ServerConninfo(), "serve", "--port", "0", "--dashboard-db", empty}, 1, "run init"},
        {{"--db", empty, "serve", "--dashboard-db", empty + " password=x"}, 2, "password file"},
        {{"--db", empty, "viewer", "add"}, 2, "NAME"},
        {{"--db", Cluster().Conninfo(dbName_), "viewer", "add", "<img>"}, 2, "viewer name"},
        {{"--db", Cluster().Conninfo(dbName_), "viewer", "remove", "nobody"}, 1, "no viewer nobody"},
        {{"frobnicate"}, 2, "unknown command"},
        {{}, 2, "no command"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        const auto run = RunProgram(c.args);
        EXPECT_EQ(run.exit, c.exit) << line << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << line << run.err;
    }
    EXPECT_EQ(RunProgram({"--version"}).out, std::string("rv31k508-line ") + platform::ToolVersion() + "\n");
    EXPECT_NE(RunProgram({"--help"}).out.find("job create NAME"), std::string::npos);
}

}  // namespace
}  // namespace linetest
