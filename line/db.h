// A thin layer over libpq. Every statement that carries a value takes it as
// a parameter (PQexecParams); only the schema's own files run as scripts.
// Errors are exceptions carrying the server's SQLSTATE.
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace line::db {

// What failed, with what the layers above were doing ("lease: ...").
class Error : public std::runtime_error {
public:
    Error(const std::string& what, std::string sqlstate = {})
        : std::runtime_error(what), sqlstate_(std::move(sqlstate)) {}
    const std::string& Sqlstate() const { return sqlstate_; }
    // A deadlock or serialization failure: the same transaction may be tried again.
    bool Retryable() const { return sqlstate_ == "40001" || sqlstate_ == "40P01"; }
    // The server refused a value (bad number, date, text): the request's fault.
    bool DataError() const { return sqlstate_.rfind("22", 0) == 0; }

private:
    std::string sqlstate_;
};

// One parameter in text form; nullopt is SQL NULL.
using Param = std::optional<std::string>;
inline Param Text(std::string_view text) { return std::string(text); }
inline Param Int(int64_t value) { return std::to_string(value); }
// {1,2,3}: an integer[] parameter.
Param IntArray(const std::vector<int64_t>& values);
// {"a","b"}: a text[] (or uuid[]) parameter.
Param TextArray(const std::vector<std::string>& values);

class Result {
public:
    explicit Result(PGresult* result) : result_(result, &PQclear) {}
    int Rows() const { return PQntuples(result_.get()); }
    bool IsNull(int row, int col) const { return PQgetisnull(result_.get(), row, col) != 0; }
    std::string Get(int row, int col) const { return PQgetvalue(result_.get(), row, col); }
    int64_t GetInt(int row, int col) const;
    bool GetBool(int row, int col) const { return Get(row, col) == "t"; }
    // Rows changed by an INSERT, UPDATE or DELETE.
    int64_t Affected() const;

private:
    std::unique_ptr<PGresult, decltype(&PQclear)> result_;
};

class Connection {
public:
    // conninfo: libpq's ("host=... dbname=..." or a postgresql:// URI); empty
    // takes everything from the PG* variables. Passwords come from libpq's
    // own means (PGPASSFILE, ~/.pgpass).
    static Connection Open(const std::string& conninfo);

    // One statement with its parameters; throws Error.
    Result Exec(const char* sql, const std::vector<Param>& params = {});
    // Several statements of the schema's own files; never input text.
    void ExecScript(const std::string& sql);
    bool Healthy() const { return conn_ && PQstatus(conn_.get()) == CONNECTION_OK; }

private:
    explicit Connection(PGconn* conn) : conn_(conn, &PQfinish) {}
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn_;
};

// BEGIN now, ROLLBACK when left without Commit.
class Transaction {
public:
    explicit Transaction(Connection& conn);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void Commit();

private:
    Connection& conn_;
    bool open_ = true;
};

// Runs fn(conn) in a transaction, again (up to three times) when the
// database broke it off for a deadlock or a serialization failure.
template <typename Fn>
auto InTransaction(Connection& conn, Fn&& fn) {
    for (int attempt = 1;; ++attempt) {
        try {
            Transaction tx(conn);
            auto result = fn(conn);
            tx.Commit();
            return result;
        } catch (const Error& e) {
            if (!e.Retryable() || attempt == 3) throw;
        }
    }
}

// A password in conninfo itself, which would show on a command line.
bool ConninfoHasPassword(const std::string& conninfo);

// Connections shared by the request threads; at most `size` open at once.
class Pool {
public:
    // `onConnect`: statements (ours, never input) each new connection runs
    // first, such as session settings.
    Pool(std::string conninfo, size_t size, std::string onConnect = {});

    class Handle {
    public:
        Handle(Pool& pool, std::unique_ptr<Connection> conn) : pool_(&pool), conn_(std::move(conn)) {}
        Handle(Handle&& other) noexcept = default;
        Handle& operator=(Handle&&) = delete;
        ~Handle();
        Connection& operator*() { return *conn_; }
        Connection* operator->() { return conn_.get(); }

    private:
        Pool* pool_;
        std::unique_ptr<Connection> conn_;
    };

    // Waits up to `wait` for a free connection, opens one when needed;
    // throws Error when none comes or the database cannot be reached.
    Handle Acquire(std::chrono::milliseconds wait = std::chrono::seconds(10));

private:
    void Release(std::unique_ptr<Connection> conn);

    std::string conninfo_;
    size_t size_;
    std::string onConnect_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<std::unique_ptr<Connection>> idle_;
    size_t inUse_ = 0;
};

}  // namespace line::db
