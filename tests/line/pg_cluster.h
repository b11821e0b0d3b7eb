// A throw-away PostgreSQL cluster for tests: initdb into a fresh temporary
// folder (or a copy of the files an earlier test program's initdb made,
// kept in the build folder), the server on a unix socket in that folder
// (no TCP), stopped and removed again by the destructor. Run as root, the
// cluster belongs to "nobody" (PostgreSQL refuses to run as root);
// otherwise to the caller. The server gets SIGQUIT if the test process
// dies, so none is left behind.
#pragma once

#include <sys/types.h>

#include <string>

namespace linetest {

// A loopback TCP port nobody listens on now (PostgreSQL names its socket
// after the cluster's).
int FreeLoopbackPort();

class PgCluster {
public:
    // The cluster's superuser; local connections need no password except
    // for the server's and the dashboard's roles (kServerUser,
    // kReaderUser), which must give one (scram).
    static constexpr const char* kAdmin = "line_admin";
    static constexpr const char* kServerUser = "line_server_login";
    static constexpr const char* kReaderUser = "line_reader_login";

    // Throws std::runtime_error (with the server's log) when it cannot start.
    PgCluster();
    ~PgCluster();
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    // libpq conninfo for a database of the cluster, as `user`.
    std::string Conninfo(const std::string& dbname, const std::string& user = kAdmin) const;
    const std::string& Folder() const { return folder_; }
    int Port() const { return port_; }
    // The tail of the server's log, for failure messages.
    std::string LogTail() const;

    // Stops the server as `pg_ctl stop -m immediate` does (no shutdown
    // checkpoint: the next start recovers as after a crash) and starts it
    // again on the same files and socket. Throws like the constructor.
    void RestartImmediately();

private:
    // Starts postgres on the cluster's files and waits until it answers.
    void Start();

    std::string folder_;
    int port_ = 0;
    pid_t postgres_ = -1;
};

// The PostgreSQL programs' folder (initdb, postgres): /usr/lib/postgresql/15/bin
// unless LINE_TEST_PG_BIN says otherwise.
std::string PgBinFolder();

}  // namespace linetest
