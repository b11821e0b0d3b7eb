/*
 * Sends SQL through libpq and turns failures into exceptions that carry an SQLSTATE. Exec and
 * ExecScript both pass their raw result through Checked, and Transaction is built on Exec, so
 * BEGIN, COMMIT and ROLLBACK report errors the same way. The pool lends connections out: Acquire
 * counts a slot as used under the mutex, and the handle's destructor gives it back through
 * Release.
 */
#include "line/db.h"

#include <charconv>
#include <cstring>

namespace line::db {

namespace {

std::string Trimmed(const char* message) {
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Throws unless the statement went through.
Result Checked(PGresult* raw, PGconn* conn) {
    // Ownership is taken before the status is looked at, so the throw below still clears the
    // result.
    Result result(raw);
    const ExecStatusType status = raw ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return result;
    const char* state = raw ? PQresultErrorField(raw, PG_DIAG_SQLSTATE) : nullptr;
    const char* message = raw ? PQresultErrorMessage(raw) : nullptr;
    if (!message || !*message) message = PQerrorMessage(conn);
    // No SQLSTATE: the connection itself failed.
    throw Error(Trimmed(message), state ? state : "08006");
}

}  // namespace

Param IntArray(const std::vector<int64_t>& values) {
    std::string text = "{";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) text += ',';
        text += std::to_string(values[i]);
    }
    return text + "}";
}

// Elements are quoted so that commas, braces, an empty string or the word NULL stay plain text:
// a"b goes out as {"a\"b"}.
Param TextArray(const std::vector<std::string>& values) {
    std::string text = "{";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) text += ',';
        text += '"';
        for (char c : values[i]) {
            if (c == '"' || c == '\\') text += '\\';
            text += c;
        }
        text += '"';
    }
    return text + "}";
}

int64_t Result::GetInt(int row, int col) const {
    const char* text = PQgetvalue(result_.get(), row, col);
    const char* end = text + PQgetlength(result_.get(), row, col);
    int64_t value = 0;
    // SQL NULL arrives as empty text and so throws instead of reading as 0; check IsNull first
    // where a column may be null.
    if (std::from_chars(text, end, value).ec != std::errc()) throw Error(std::string("not a number: ") + text);
    return value;
}

int64_t Result::Affected() const {
    const char* text = PQcmdTuples(result_.get());
    int64_t value = 0;
    // A command without a row count gives an empty string, which leaves the value at 0.
    std::from_chars(text, text + std::strlen(text), value);
    return value;
}

Connection Connection::Open(const std::string& conninfo) {
    Connection conn(PQconnectdb(conninfo.c_str()));
    if (!conn.conn_) throw Error("connect to the database: out of memory", "08001");
    if (PQstatus(conn.conn_.get()) != CONNECTION_OK)
        throw Error("connect to the database: " + Trimmed(PQerrorMessage(conn.conn_.get())), "08001");
    // Notices ("relation exists, skipping") are not for the terminal.
    PQsetNoticeProcessor(
        conn.conn_.get(), [](void*, const char*) {}, nullptr);
    return conn;
}

Result Connection::Exec(const char* sql, const std::vector<Param>& params) {
    std::vector<const char*> values;
    values.reserve(params.size());
    // The pointers borrow from params, which outlives the call; a null pointer is how libpq takes
    // SQL NULL.
    for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
    return Checked(
        PQexecParams(conn_.get(), sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0),
        conn_.get());
}

// PQexec stops at the first failing statement and returns the last result, so one check covers the
// script.
void Connection::ExecScript(const std::string& sql) { Checked(PQexec(conn_.get(), sql.c_str()), conn_.get()); }

Transaction::Transaction(Connection& conn) : conn_(conn) { conn_.Exec("BEGIN"); }

Transaction::~Transaction() {
    if (!open_) return;
    try {
        conn_.Exec("ROLLBACK");
    } catch (const Error&) {
        // A broken connection has no transaction left to end.
    }
}

void Transaction::Commit() {
    // Cleared before COMMIT is sent, so a COMMIT that throws is not followed by a ROLLBACK from
    // the destructor.
    open_ = false;
    conn_.Exec("COMMIT");
}

bool ConninfoHasPassword(const std::string& conninfo) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
    if (error) PQfreemem(error);
    if (!options) return false;
    bool found = false;
    // The parser fills in only what the string itself says, not PGPASSWORD or other defaults.
    for (const PQconninfoOption* o = options; o->keyword; ++o)
        if (std::strcmp(o->keyword, "password") == 0 && o->val && *o->val) found = true;
    PQconninfoFree(options);
    return found;
}

Pool::Pool(std::string conninfo, size_t size, std::string onConnect)
    : conninfo_(std::move(conninfo)), size_(size ? size : 1), onConnect_(std::move(onConnect)) {}

Pool::Handle::~Handle() {
    if (pool_ && conn_) pool_->Release(std::move(conn_));
}

Pool::Handle Pool::Acquire(std::chrono::milliseconds wait) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!freed_.wait_for(lock, wait, [&] { return !idle_.empty() || inUse_ < size_; }))
            throw Error("no free database connection", "53300");
        // The slot is taken before connecting, so threads that connect outside the lock still
        // count: with size_ 2 and two of them connecting, a third waits.
        ++inUse_;
        if (!idle_.empty()) {
            auto conn = std::move(idle_.back());
            idle_.pop_back();
            // A connection that broke while idle is dropped here, and a new one is opened below in
            // the same slot.
            if (conn->Healthy()) return Handle(*this, std::move(conn));
        }
    }
    // Connecting takes a while: not under the lock.
    try {
        auto conn = std::make_unique<Connection>(Connection::Open(conninfo_));
        if (!onConnect_.empty()) conn->ExecScript(onConnect_);
        return Handle(*this, std::move(conn));
    } catch (...) {
        // No connection to return, but the slot must go back, or each failed connect would shrink
        // the pool for good.
        Release(nullptr);
        throw;
    }
}

void Pool::Release(std::unique_ptr<Connection> conn) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --inUse_;
        // A broken connection is dropped; the next Acquire opens a new one.
        if (conn && conn->Healthy()) idle_.push_back(std::move(conn));
    }
    freed_.notify_one();
}

}  // namespace line::db
