/*
 * Builds the addresses an HTTP client test connects to, and waits for the signal or end of input
 * that stops a stand program. The StandServers constructor makes a database with one job and one
 * station, then the certificate authorities, then the HTTP and HTTPS servers on that database, and
 * last two bare sockets that refuse or stay silent. Each step records its address, file or token
 * in stand_. A thread keeps the silent socket's connections, and the destructor must end that
 * thread before it closes them.
 */
#include "tests/line/stand_servers.h"

#include "line/admin.h"
#include "tests/line/certificates.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace linetest {

namespace {

// A TCP socket on a free loopback port; listening or not.
int LoopbackSocket(bool listening, uint16_t& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0 from the zeroed address, so bind picks a free one and getsockname reads
    // back which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (listening && listen(fd, 16) != 0) || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The text is taken before close, which may overwrite errno.
        const std::string why = std::strerror(errno);
        if (fd >= 0) close(fd);
        throw std::runtime_error("loopback socket: " + why);
    }
    port = ntohs(address.sin_port);
    return fd;
}

std::string Url(const char* scheme, uint16_t port) {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
}

std::string WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

}  // namespace

StandStop::StandStop() {
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, signal);
    // Threads inherit the mask of the thread that starts them, so blocking here, before others
    // exist, keeps these signals from ending the process by their default action; they show up on
    // the descriptor instead.
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    signals_ = signalfd(-1, &stops, SFD_CLOEXEC);
}

StandStop::~StandStop() {
    if (signals_ >= 0) close(signals_);
}

void StandStop::Wait() {
    pollfd waits[] = {{STDIN_FILENO, POLLIN, 0}, {signals_, POLLIN, 0}};
    for (;;) {
        if (poll(waits, 2, -1) < 0) continue;  // EINTR
        if (waits[1].revents) return;
        if (waits[0].revents) {
            char buffer[256];
            // Input is thrown away; 0 means the other end closed it, and a read error stops the
            // stand as well.
            if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) return;
        }
    }
}

StandServers::StandServers() {
    const std::string db = NewLineDatabase();
    const std::string files = Cluster().Folder() + "/" + db;
    {
        auto admin = line::db::Connection::Open(Cluster().Conninfo(db));
        line::CreateJob(admin,
                        {kStandJob, WriteFile(files + ".bin", "image bytes"), 0x0100, 0xFFFE, 60000, kStandLeaseSize});
        stand_.token = line::AddStation(admin, "stand");
    }
    const Certificate authority = MakeAuthority("line stand authority");
    stand_.caFile = WriteFile(files + "-ca.pem", authority.certPem);
    stand_.otherCaFile = WriteFile(files + "-other-ca.pem", MakeAuthority("another authority").certPem);

    line::HttpOptions anyPort;
    anyPort.port = 0;
    servers_.push_back(std::make_unique<LineServer>(db, anyPort));
    stand_.httpUrl = Url("http", servers_.back()->Port());
    const auto https = [&](const std::string& host) {
        const Certificate certificate = MakeServerCertificate(host, &authority);
        line::HttpOptions options = anyPort;
        options.certPem = certificate.certPem;
        options.keyPem = certificate.keyPem;
        servers_.push_back(std::make_unique<LineServer>(db, options));
        return Url("https", servers_.back()->Port());
    };
    stand_.httpsUrl = https("127.0.0.1");
    stand_.wrongNameUrl = https("elsewhere.invalid");

    uint16_t port = 0;
    // Bound but not listening: a connection gets a reset at once.
    refused_ = LoopbackSocket(false, port);
    stand_.refusedUrl = Url("http", port);
    silent_ = LoopbackSocket(true, port);
    stand_.silentUrl = Url("http", port);
    // Started last, when silent_ is set and nothing after it in the constructor can throw past a
    // running thread.
    holder_ = std::thread([this] { Hold(); });
}

StandServers::~StandServers() {
    // Wakes the holder's accept.
    shutdown(silent_, SHUT_RDWR);
    // held_ has no lock: the holder alone adds to it, so it may be read only after this join.
    holder_.join();
    for (const int fd : held_) close(fd);
    close(silent_);
    close(refused_);
}

// Takes every connection and keeps it open, unread, until the end: the
// client waits for an answer that never comes (the backlog would fill).
void StandServers::Hold() {
    for (;;) {
        const int fd = accept4(silent_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            held_.push_back(fd);
        } else if (errno != EINTR && errno != ECONNABORTED) {
            // After the destructor's shutdown, accept4 fails with another error, which ends the
            // thread.
            return;
        }
    }
}

}  // namespace linetest
