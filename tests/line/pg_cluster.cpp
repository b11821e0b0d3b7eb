#include "tests/line/pg_cluster.h"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace linetest {

namespace {

struct Owner {
    bool switchUser = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

Owner ClusterOwner() {
    Owner owner;
    if (geteuid() != 0) return owner;
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) throw std::runtime_error("running as root, and there is no user nobody to run PostgreSQL as");
    owner.switchUser = true;
    owner.uid = nobody->pw_uid;
    owner.gid = nobody->pw_gid;
    return owner;
}

// Starts argv as the cluster's owner in `folder`, output to `log`. With
// `tied`, the child gets SIGQUIT (PostgreSQL's immediate stop) when this
// process dies.
pid_t Spawn(const std::vector<std::string>& args, const Owner& owner, const std::string& folder, const std::string& log,
            bool tied) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid > 0) return pid;
    // The child: only async-signal-safe calls until exec.
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
    }
    if (owner.switchUser && (setgroups(0, nullptr) != 0 || setgid(owner.gid) != 0 || setuid(owner.uid) != 0))
        _exit(126);
    // After the user switch, which would clear it.
    if (tied && (prctl(PR_SET_PDEATHSIG, SIGQUIT) != 0 || getppid() != parent)) _exit(126);
    if (chdir(folder.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
}

int WaitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// initdb takes most of a cluster's start and makes the same files every
// time: the first test program keeps them (per PostgreSQL build, in the build
// folder) and later ones copy them. Empty when there is none yet.
std::filesystem::path TemplateFolder(const std::string& bin) {
    std::error_code error;
    const auto built = std::filesystem::last_write_time(bin + "/postgres", error).time_since_epoch().count();
    char name[64];
    std::snprintf(name, sizeof name, "pg-template-%llx", static_cast<unsigned long long>(built));
    return std::filesystem::path(LINE_TEST_CACHE_DIR) / name;
}

void Chown(const std::filesystem::path& top, const Owner& owner) {
    if (!owner.switchUser) return;
    lchown(top.c_str(), owner.uid, owner.gid);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(top))
        lchown(entry.path().c_str(), owner.uid, owner.gid);
}

bool CopyTemplate(const std::filesystem::path& from, const std::string& data, const Owner& owner) {
    std::error_code error;
    if (!std::filesystem::is_directory(from, error)) return false;
    std::filesystem::copy(from, data, std::filesystem::copy_options::recursive, error);
    if (error) {
        std::filesystem::remove_all(data, error);
        return false;
    }
    std::filesystem::permissions(data, std::filesystem::perms::owner_all, error);
    Chown(data, owner);
    return true;
}

// Keeps a fresh initdb's files; a program that finds itself second keeps none.
void KeepTemplate(const std::string& data, const std::filesystem::path& to) {
    std::error_code error;
    const auto partial = to.string() + ".partial-" + std::to_string(getpid());
    std::filesystem::create_directories(to.parent_path(), error);
    std::filesystem::copy(data, partial, std::filesystem::copy_options::recursive, error);
    if (error || rename(partial.c_str(), to.c_str()) != 0) std::filesystem::remove_all(partial, error);
}

}  // namespace

int FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0) close(fd);
    if (port == 0) throw std::runtime_error("no free loopback port");
    return port;
}

std::string PgBinFolder() {
    const char* folder = std::getenv("LINE_TEST_PG_BIN");
    return folder && *folder ? folder : "/usr/lib/postgresql/15/bin";
}

PgCluster::PgCluster() {
    const Owner owner = ClusterOwner();
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/line-pg-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    folder_ = pattern;
    chmod(folder_.c_str(), 0755);
    if (owner.switchUser && chown(folder_.c_str(), owner.uid, owner.gid) != 0)
        throw std::runtime_error("chown " + folder_ + ": " + std::strerror(errno));
    port_ = FreeLoopbackPort();

    const std::string bin = PgBinFolder(), data = folder_ + "/data", log = folder_ + "/postgres.log";
    const auto kept = TemplateFolder(bin);
    if (!CopyTemplate(kept, data, owner)) {
        const int initdb = WaitFor(
            Spawn({bin + "/initdb", "-D", data, "-U", kAdmin, "-A", "trust", "-E", "UTF8", "--locale=C", "--no-sync"},
                  owner, folder_, log, false));
        if (initdb != 0) throw std::runtime_error("initdb failed (" + std::to_string(initdb) + "):\n" + LogTail());
        KeepTemplate(data, kept);
    }

    // The server's role logs in with a password, as in production: it
    // comes from a password file, never from the command line.
    const std::string hba = data + "/pg_hba.conf";
    std::stringstream before;
    before << std::ifstream(hba).rdbuf();
    std::ofstream(hba, std::ios::trunc) << "local all " << kServerUser << "," << kReaderUser << " scram-sha-256\n"
                                        << before.str();

    Start();
}

void PgCluster::Start() {
    const std::string bin = PgBinFolder(), data = folder_ + "/data", log = folder_ + "/postgres.log";
    postgres_ = Spawn(
        {bin + "/postgres", "-D", data, "-k", folder_, "-p", std::to_string(port_), "-c", "listen_addresses=", "-c",
         "fsync=off", "-c", "synchronous_commit=off", "-c", "full_page_writes=off", "-c", "max_connections=200"},
        ClusterOwner(), folder_, log, true);
    const std::string probe = Conninfo("postgres");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (PQping(probe.c_str()) != PQPING_OK) {
        int status = 0;
        if (waitpid(postgres_, &status, WNOHANG) == postgres_) {
            postgres_ = -1;
            throw std::runtime_error("PostgreSQL stopped at its start:\n" + LogTail());
        }
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("PostgreSQL did not start:\n" + LogTail());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void PgCluster::RestartImmediately() {
    const std::string bin = PgBinFolder(), data = folder_ + "/data", log = folder_ + "/postgres.log";
    // pg_ctl, as an administrator would; the new server is started here
    // rather than by `pg_ctl restart`, so it stays this process's child.
    const int stopped = WaitFor(Spawn({bin + "/pg_ctl", "stop", "-D", data, "-m", "immediate", "-w", "-s"},
                                      ClusterOwner(), folder_, log, false));
    if (postgres_ > 0) WaitFor(postgres_);
    postgres_ = -1;
    if (stopped != 0) throw std::runtime_error("pg_ctl stop failed (" + std::to_string(stopped) + "):\n" + LogTail());
    Start();
}

PgCluster::~PgCluster() {
    if (postgres_ > 0) {
        kill(postgres_, SIGQUIT);  // nothing to keep: no clean shutdown needed
        WaitFor(postgres_);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::string PgCluster::Conninfo(const std::string& dbname, const std::string& user) const {
    return "host=" + folder_ + " port=" + std::to_string(port_) + " dbname=" + dbname + " user=" + user;
}

std::string PgCluster::LogTail() const {
    std::ifstream in(folder_ + "/postgres.log");
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    return all.size() > 4000 ? all.substr(all.size() - 4000) : all;
}

}  // namespace linetest
