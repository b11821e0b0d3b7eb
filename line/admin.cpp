/*
 * Writes the rows the server later works from: jobs pinned to the hash of their image, and
 * stations and viewers known by the hash of their token. CreateJob makes its checks and reads the
 * whole image before its single INSERT, so a refused request leaves no row behind. A name already
 * taken is found by the INSERT itself, not by a query beforehand, so two administrators adding the
 * same name at once cannot both succeed.
 */
#include "line/admin.h"

#include "line/serials.h"
#include "line/tokens.h"
#include "platform/records/digest.h"
#include "platform/records/line_name.h"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

namespace line {

namespace {

// An image larger than this is not firmware for these devices.
constexpr long kMaxImageBytes = 64L * 1024 * 1024;

std::vector<uint8_t> ReadImage(const std::string& path) {
    std::unique_ptr<FILE, decltype(&fclose)> file(fopen(path.c_str(), "rb"), &fclose);
    if (!file) throw std::invalid_argument("image " + path + ": cannot be opened");
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + n);
        // Checked after each chunk, so an oversized file is given up at most one 64 KiB buffer
        // past the limit instead of being read to its end.
        if (bytes.size() > static_cast<size_t>(kMaxImageBytes))
            throw std::invalid_argument("image " + path + ": too large");
    }
    // fread returns 0 both at the end of the file and on an error. Without this check a partly
    // read image would be hashed and pinned as if it were whole.
    if (ferror(file.get())) throw std::invalid_argument("image " + path + ": cannot be read");
    if (bytes.empty()) throw std::invalid_argument("image " + path + ": empty");
    return bytes;
}

std::string BaseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads row 0 by position, so the caller must know there is a row, and both kJobColumns and the
// RETURNING list in CreateJob must keep this column order.
Job JobOfRow(const db::Result& r) {
    Job job;
    job.id = r.GetInt(0, 0);
    job.name = r.Get(0, 1);
    job.imageFile = r.Get(0, 2);
    job.imageSha256 = r.Get(0, 3);
    job.imageSize = r.GetInt(0, 4);
    job.first = r.GetInt(0, 5);
    job.last = r.GetInt(0, 6);
    job.quantity = r.GetInt(0, 7);
    job.leaseSize = r.GetInt(0, 8);
    return job;
}

constexpr const char* kJobColumns =
    "id, name, image_file, image_sha256, image_size, serial_first, serial_last, quantity, lease_size";

}  // namespace

Job CreateJob(db::Connection& conn, const JobRequest& request) {
    if (!records::IsLineName(request.name))
        throw std::invalid_argument(std::string("job name: ") + records::kLineNameRule);
    if (request.first < 0 || request.last > 0xFFFF || request.first > request.last)
        throw std::invalid_argument("serial numbers: FIRST..LAST within 0x0000..0xFFFF, FIRST not above LAST");
    bool any = false;
    // Stops at the first assignable number; only a range made up of reserved numbers is walked to
    // its end, at most 65536 steps.
    for (int64_t s = request.first; s <= request.last && !any; ++s) any = IsAssignableSerial(s);
    if (!any) throw std::invalid_argument("serial numbers: the range holds only reserved numbers");
    // Not compared with the range: 0x0000..0x000F with a quantity of 100 is accepted, because the
    // quantity is only an upper limit.
    if (request.quantity < 1 || request.quantity > 0x10000) throw std::invalid_argument("quantity: 1..65536");
    if (request.leaseSize < 1 || request.leaseSize > 4096) throw std::invalid_argument("lease size: 1..4096");

    const auto image = ReadImage(request.imagePath);
    const std::string sha256 = records::Sha256Hex(image.data(), image.size());
    try {
        // $5 is used twice: next_serial starts at serial_first, so a job for 0x0100..0x01FF has
        // 0x0100 as its next number.
        auto r = conn.Exec(
            "INSERT INTO jobs (name, image_file, image_sha256, image_size, serial_first, serial_last, quantity,"
            " lease_size, next_serial) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $5)"
            " RETURNING id, name, image_file, image_sha256, image_size, serial_first, serial_last, quantity,"
            " lease_size",
            {db::Text(request.name), db::Text(BaseName(request.imagePath)), db::Text(sha256),
             db::Int(static_cast<int64_t>(image.size())), db::Int(request.first), db::Int(request.last),
             db::Int(request.quantity), db::Int(request.leaseSize)});
        return JobOfRow(r);
    } catch (const db::Error& e) {
        // 23505 is PostgreSQL's unique violation. The new error keeps the SQLSTATE, so a caller
        // can still tell a taken name from other failures.
        if (e.Sqlstate() == "23505") throw db::Error("job " + request.name + " exists", e.Sqlstate());
        throw;
    }
}

std::optional<Job> FindJob(db::Connection& conn, const std::string& name) {
    auto r = conn.Exec((std::string("SELECT ") + kJobColumns + " FROM jobs WHERE name = $1").c_str(), {db::Text(name)});
    if (r.Rows() == 0) return std::nullopt;
    return JobOfRow(r);
}

namespace {

// A named holder of a token: a station or a viewer. `table` is ours.
std::string AddTokenHolder(db::Connection& conn, const char* table, const char* what, const std::string& name) {
    if (!records::IsLineName(name)) throw std::invalid_argument(std::string(what) + " name: " + records::kLineNameRule);
    std::string token = NewToken();
    try {
        // A placeholder cannot stand for a table name, so the table is joined into the text; it
        // must stay a literal from the callers below, while the name goes in as a parameter.
        conn.Exec((std::string("INSERT INTO ") + table + " (name, token_sha256) VALUES ($1, $2)").c_str(),
                  {db::Text(name), db::Text(TokenSha256(token))});
    } catch (const db::Error& e) {
        if (e.Sqlstate() == "23505") throw db::Error(std::string(what) + " " + name + " exists", e.Sqlstate());
        throw;
    }
    return token;
}

}  // namespace

std::string AddStation(db::Connection& conn, const std::string& name) {
    return AddTokenHolder(conn, "stations", "station", name);
}

std::string AddViewer(db::Connection& conn, const std::string& name) {
    return AddTokenHolder(conn, "viewers", "viewer", name);
}

bool RemoveViewer(db::Connection& conn, const std::string& name) {
    return conn.Exec("DELETE FROM viewers WHERE name = $1", {db::Text(name)}).Affected() > 0;
}

}  // namespace line
