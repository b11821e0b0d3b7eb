/*
 * Answers the stations' HTTP requests: a health probe, a job's data, serial number blocks taken
 * and given back, attempts and heartbeats. Api::Handle takes a pooled connection, finds the
 * station by its token and passes both to one handler, with the parsed body for a POST. The
 * handlers read fields through small helpers that throw Refusal, which Handle turns into an error
 * reply. Lease and ReturnLease take turns on the job's row lock, and Attempts relies on unique
 * attempt ids, so a station may send a batch again.
 */
#include "line/api.h"

#include "line/admin.h"
#include "line/serials.h"
#include "line/tokens.h"
#include "platform/records/line_name.h"
#include "platform/records/outcome.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <tuple>

namespace line {

namespace {

using nlohmann::json;

// A text field of an attempt longer than this is not one the programs write.
constexpr size_t kMaxFieldBytes = 4096;
constexpr size_t kMaxShortFieldBytes = 64;
// Wider than the 0..0xFFFF a job can hand out: an attempt may report any 32-bit number.
constexpr int64_t kMaxSerial32 = 0xFFFFFFFFLL;

// Thrown by the checks: the request is answered with it, nothing written.
struct Refusal {
    // Not derived from std::exception, so the general handlers do not catch it; Api::Handle has a
    // clause of its own for it.
    int status;
    std::string message;
};

// Being noreturn, it lets callers use a checked pointer or optional right after the check, without
// an else branch.
[[noreturn]] void Refuse(int status, std::string message) { throw Refusal{status, std::move(message)}; }

HttpReply Reply(int status, const json& body) {
    // Error messages can echo text from the request, such as its path. With the replace handler,
    // bytes that are not UTF-8 become the replacement character; the default handler would throw
    // while the reply is being built.
    return {status, body.dump(-1, ' ', false, json::error_handler_t::replace)};
}

// The checks of a JSON body's fields. A null counts as missing.
const json* Find(const json& object, const char* key) {
    // The pointer leads into the caller's object and is valid only as long as that object lives.
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// A missing optional field comes back as "", so callers cannot tell it from an empty one. Required
// means only that the key is present: "" still passes, which is why ParseAttempt tests program for
// emptiness itself.
std::string Text(const json& object, const char* key, size_t maxBytes, bool required) {
    const json* value = Find(object, key);
    if (!value) {
        if (required) Refuse(kBadRequest, std::string(key) + ": missing");
        return {};
    }
    if (!value->is_string()) Refuse(kBadRequest, std::string(key) + ": not a text");
    const auto& text = value->get_ref<const std::string&>();
    // The limit counts bytes, not characters: a letter that takes two bytes in UTF-8 counts twice.
    if (text.size() > maxBytes)
        Refuse(kBadRequest, std::string(key) + ": longer than " + std::to_string(maxBytes) + " bytes");
    // libpq passes C strings: a NUL would cut the text short unseen.
    if (text.find('\0') != std::string::npos) Refuse(kBadRequest, std::string(key) + ": holds a NUL character");
    return text;
}

std::optional<int64_t> OptionalInt(const json& object, const char* key, int64_t min, int64_t max) {
    const json* value = Find(object, key);
    if (!value) return std::nullopt;
    const std::string range = ": a whole number " + std::to_string(min) + ".." + std::to_string(max);
    int64_t number = 0;
    // Must come before the next branch, since is_number_integer is also true for unsigned values.
    // A number written as 1.0 is a float for the parser and is refused by the last branch.
    if (value->is_number_unsigned()) {
        const auto u = value->get<uint64_t>();
        // Without this test the cast would wrap: 18446744073709551615 would become -1 and pass as
        // a result_code, whose range includes negative numbers.
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) Refuse(kBadRequest, key + range);
        number = static_cast<int64_t>(u);
    } else if (value->is_number_integer()) {
        number = value->get<int64_t>();
    } else {
        Refuse(kBadRequest, key + range);
    }
    if (number < min || number > max) Refuse(kBadRequest, key + range);
    return number;
}

int64_t Int(const json& object, const char* key, int64_t min, int64_t max) {
    const auto number = OptionalInt(object, key, min, max);
    if (!number) Refuse(kBadRequest, std::string(key) + ": missing");
    return *number;
}

bool IsHex(const std::string& text, size_t length) {
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// Changes ASCII letters only and does not depend on the locale; the bytes of other UTF-8
// characters stay as they are.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// "" or 64 hex digits, as lower case.
std::string Sha256Field(const json& object, const char* key, bool required) {
    // A required digest may still be empty: Heartbeat accepts image_sha256 as "" but refuses a
    // body without the key.
    std::string text = Lower(Text(object, key, 64, required));
    if (!text.empty() && !IsHex(text, 64)) Refuse(kBadRequest, std::string(key) + ": not a SHA-256 (64 hex digits)");
    return text;
}

std::string NameField(const json& object, const char* key, bool required) {
    std::string name = Text(object, key, 64, required);
    // Only an optional name may be empty. A required "" goes on to IsLineName like other text.
    if ((required || !name.empty()) && !records::IsLineName(name))
        Refuse(kBadRequest, std::string(key) + ": a name of " + records::kLineNameRule);
    return name;
}

// Checks the 8-4-4-4-12 layout of hex digits only; the version and variant digits are not looked
// at.
bool IsUuid(const std::string& text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // Catches both mistakes at once: a missing dash at one of the four places and a dash
        // anywhere else.
        if (dash != (text[i] == '-')) return false;
        if (!dash && !IsHex(text.substr(i, 1), 1)) return false;
    }
    return true;
}

bool IsDigits(const std::string& text, size_t from, size_t count) {
    // Makes it legal to ask about places past the end, which IsTimestamp does when it counts the
    // digits of a fraction.
    if (from + count > text.size()) return false;
    for (size_t i = from; i < from + count; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// "2026-12-15T11:02:03.456+01:00" (the production log's), or with Z.
bool IsTimestamp(const std::string& t) {
    // The order matters: the length test stands before the first direct index, and 20 is the 19
    // characters up to the seconds plus at least a Z. Only the shape is checked, so month 13
    // passes here.
    if (!IsDigits(t, 0, 4) || t.size() < 20 || t[4] != '-' || !IsDigits(t, 5, 2) || t[7] != '-' || !IsDigits(t, 8, 2) ||
        t[10] != 'T' || !IsDigits(t, 11, 2) || t[13] != ':' || !IsDigits(t, 14, 2) || t[16] != ':' ||
        !IsDigits(t, 17, 2))
        return false;
    // Index 19 is the character after the seconds. With ".456+01:00" three digits are counted, i
    // moves to 23, where the + stands, and 23 + 6 is the full length of 29.
    size_t i = 19;
    if (t[i] == '.') {
        size_t digits = 0;
        while (IsDigits(t, i + 1 + digits, 1)) ++digits;
        if (digits == 0 || digits > 9) return false;
        i += 1 + digits;
    }
    // On the last character only Z is valid. A text that ends without a zone, like "03.456",
    // leaves i at the end, fails this test and then the length test below, which stops before t[i]
    // is read.
    if (i == t.size() - 1) return t[i] == 'Z';
    return i + 6 == t.size() && (t[i] == '+' || t[i] == '-') && IsDigits(t, i + 1, 2) && t[i + 3] == ':' &&
           IsDigits(t, i + 4, 2);
}

json ParseObject(const std::string& body) {
    // The false turns parse exceptions off: broken JSON comes back as a discarded value and is
    // answered as a bad request rather than as a server failure.
    json parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) Refuse(kBadRequest, "the body is not a JSON object");
    return parsed;
}

struct Station {
    int64_t id = 0;
    std::string name;
};

// The lookup goes by the token's hash, so the token itself is not sent to the database. A missing
// or malformed header and an unknown token all give nullopt, and the caller answers them alike.
std::optional<Station> Authenticate(db::Connection& conn, const std::string& authorization) {
    const auto token = BearerToken(authorization);
    if (!token) return std::nullopt;
    auto r = conn.Exec("SELECT id, name FROM stations WHERE token_sha256 = $1", {db::Text(TokenSha256(*token))});
    if (r.Rows() == 0) return std::nullopt;
    return Station{r.GetInt(0, 0), r.Get(0, 1)};
}

json Ranges(const std::vector<int64_t>& sorted) {
    json ranges = json::array();
    // Each pair becomes a two-number array, [first, last], both ends belonging to the block.
    for (const auto& [first, last] : AsRanges(sorted)) ranges.push_back({first, last});
    return ranges;
}

// Expects the serial number in column 0 and keeps the rows' order, which for RETURNING is not
// defined; callers that need an order sort the result.
std::vector<int64_t> SerialsOf(const db::Result& r) {
    std::vector<int64_t> serials;
    serials.reserve(static_cast<size_t>(r.Rows()));
    for (int i = 0; i < r.Rows(); ++i) serials.push_back(r.GetInt(i, 0));
    return serials;
}

HttpReply GetJob(db::Connection& conn, const std::string& name) {
    // A name that could not have been stored gets the same answer as an unknown one, without a
    // query.
    if (!records::IsLineName(name)) Refuse(kNotFound, "no job " + name);
    const auto job = FindJob(conn, name);
    if (!job) Refuse(kNotFound, "no job " + name);
    return Reply(kOk, json{{"name", job->name},
                           {"image_file", job->imageFile},
                           {"image_sha256", job->imageSha256},
                           {"image_size", job->imageSize},
                           {"lease_size", job->leaseSize},
                           {"serial_first", job->first},
                           {"serial_last", job->last},
                           {"quantity", job->quantity}});
}

// One block: returned numbers first (lowest first), then fresh ones, under
// the job's row lock, so two servers never hand out the same number.
HttpReply Lease(db::Connection& conn, const Station& station, const json& body) {
    const std::string name = NameField(body, "job", true);
    return db::InTransaction(conn, [&](db::Connection& c) {
        // FOR UPDATE holds the row until the transaction ends, so next_serial and handed_out
        // cannot change between this read and the UPDATE below. A second lease of the same job
        // waits here.
        auto job = c.Exec(
            "SELECT id, serial_last, quantity, lease_size, next_serial, handed_out FROM jobs WHERE name = $1"
            " FOR UPDATE",
            {db::Text(name)});
        if (job.Rows() == 0) Refuse(kNotFound, "no job " + name);
        const int64_t jobId = job.GetInt(0, 0);
        const int64_t leaseSize = job.GetInt(0, 3);
        // The values are given by position, in the order next_serial, serial_last, handed_out,
        // quantity, which is not the order of the SELECT.
        FreshNumbers fresh{job.GetInt(0, 4), job.GetInt(0, 1), job.GetInt(0, 5), job.GetInt(0, 2)};

        // Taking a returned number deletes its row in the same statement, so it cannot be offered
        // again unless a station gives it back once more.
        std::vector<int64_t> serials =
            SerialsOf(c.Exec("DELETE FROM returned_serials WHERE job_id = $1 AND serial IN"
                             " (SELECT serial FROM returned_serials WHERE job_id = $1 ORDER BY serial LIMIT $2)"
                             " RETURNING serial",
                             {db::Int(jobId), db::Int(leaseSize)}));
        // TakeFresh moves the counters in fresh. Comparing with this value later shows whether any
        // new number was used or the whole block came from returned ones.
        const int64_t handedBefore = fresh.handedOut;
        // With a lease size of 100 and 30 returned numbers, 70 fresh ones are asked for. Fewer may
        // come near the end of a job, and the shorter block is still leased.
        const auto taken = TakeFresh(fresh, leaseSize - static_cast<int64_t>(serials.size()));
        serials.insert(serials.end(), taken.begin(), taken.end());
        // Only an empty block is refused. At this point the DELETE found no rows either, so the
        // refusal gives up no returned number.
        if (serials.empty()) Refuse(kConflict, "job " + name + " has no serial number left");
        // DELETE ... RETURNING promises no order, and returned numbers can lie below the fresh
        // ones; Ranges needs them ascending.
        std::sort(serials.begin(), serials.end());

        // Inserted before the numbers because each lease_serials row carries the new lease's id.
        auto lease = c.Exec("INSERT INTO leases (job_id, station_id) VALUES ($1, $2) RETURNING id",
                            {db::Int(jobId), db::Int(station.id)});
        const int64_t leaseId = lease.GetInt(0, 0);
        c.Exec("INSERT INTO lease_serials (lease_id, job_id, serial) SELECT $1, $2, unnest($3::integer[])",
               {db::Int(leaseId), db::Int(jobId), db::IntArray(serials)});
        if (fresh.handedOut != handedBefore)
            c.Exec("UPDATE jobs SET next_serial = $2, handed_out = $3 WHERE id = $1",
                   {db::Int(jobId), db::Int(fresh.next), db::Int(fresh.handedOut)});
        return Reply(kOk,
                     json{{"lease", leaseId}, {"job", name}, {"count", serials.size()}, {"ranges", Ranges(serials)}});
    });
}

// The unused rest of a station's own block goes back to its job; a number
// an attempt reported as written stays out.
HttpReply ReturnLease(db::Connection& conn, const Station& station, const json& body) {
    const int64_t leaseId = Int(body, "lease", 1, std::numeric_limits<int64_t>::max());
    const json* unused = Find(body, "unused");
    if (!unused || !unused->is_array()) Refuse(kBadRequest, "unused: not a list of serial numbers");
    // 0x10000 is the count of different values in 0..0xFFFF. Repeated numbers count too, as they
    // are removed only afterwards.
    if (unused->size() > 0x10000) Refuse(kBadRequest, "unused: too many numbers");
    std::set<int64_t> asked;
    for (const auto& n : *unused) {
        // The type test must come first: get on a text would throw a JSON error, which Handle
        // answers as a server failure. An unsigned value too large for int64_t turns negative in
        // get and is refused by the < 0 test.
        if (!n.is_number_integer() || n.get<int64_t>() < 0 || n.get<int64_t>() > 0xFFFF)
            Refuse(kBadRequest, "unused: not a list of serial numbers 0..65535");
        // The set drops repeats and leaves the numbers ascending, as set_difference below
        // requires.
        asked.insert(n.get<int64_t>());
    }
    const std::vector<int64_t> numbers(asked.begin(), asked.end());

    return db::InTransaction(conn, [&](db::Connection& c) {
        auto lease = c.Exec("SELECT job_id, station_id FROM leases WHERE id = $1", {db::Int(leaseId)});
        // Another station's lease is answered exactly like one that does not exist.
        if (lease.Rows() == 0 || lease.GetInt(0, 1) != station.id)
            Refuse(kNotFound, "no lease " + std::to_string(leaseId) + " of station " + station.name);
        const int64_t jobId = lease.GetInt(0, 0);
        // Taken before the numbers move: a lease of the job waits.
        c.Exec("SELECT 1 FROM jobs WHERE id = $1 FOR UPDATE", {db::Int(jobId)});
        // A number goes back only if it belongs to this lease, was not given back before and
        // appears in no attempt of the job, whatever that attempt's outcome. Sending the same
        // return again therefore finds nothing left to move, and no number enters returned_serials
        // twice.
        const auto back = SerialsOf(
            c.Exec("UPDATE lease_serials ls SET returned_at = now()"
                   " WHERE ls.lease_id = $1 AND ls.returned_at IS NULL AND ls.serial = ANY($2::integer[])"
                   " AND NOT EXISTS (SELECT 1 FROM attempts a WHERE a.job_id = ls.job_id AND a.serial = ls.serial)"
                   " RETURNING ls.serial",
                   {db::Int(leaseId), db::IntArray(numbers)}));
        if (!back.empty())
            c.Exec("INSERT INTO returned_serials (job_id, serial) SELECT $1, unnest($2::integer[])",
                   {db::Int(jobId), db::IntArray(back)});
        std::vector<int64_t> returned = back;
        std::sort(returned.begin(), returned.end());
        // Asked for 5, 6 and 7 with an attempt on 6, the reply has returned 5 and 7 and kept 6.
        // Numbers that were never in the lease, or were given back earlier, also land in kept.
        std::vector<int64_t> kept;
        std::set_difference(numbers.begin(), numbers.end(), returned.begin(), returned.end(), std::back_inserter(kept));
        return Reply(kOk, json{{"lease", leaseId}, {"returned", returned}, {"kept", kept}});
    });
}

// One attempt as the production log has it, checked.
struct Attempt {
    std::string id, job, program, programVersion, timestamp, host, devicePath, vidPid, imageFile, imageCrc32,
        imageSha256, resultText, outcomeName, outcomeStep, outcomeDetail;
    int64_t slot = 0, durationMs = 0, outcomeCode = 0;
    // Optional because 0 is a valid value for each of them and must stay distinct from a field
    // that was not sent.
    std::optional<int64_t> serial, resultCode, timesLeft;
    size_t index = 0;  // where it came in the batch: the log's order
};

Attempt ParseAttempt(const json& item, size_t index) {
    const std::string where = "attempts[" + std::to_string(index) + "].";
    // Outside the try block, because this message already names the item; the catch below would
    // put the prefix in front a second time.
    if (!item.is_object()) Refuse(kBadRequest, "attempts[" + std::to_string(index) + "]: not an object");
    try {
        Attempt a;
        a.index = index;
        // Lower case, so that one id written in two ways is the same text wherever ids are
        // compared or sorted.
        a.id = Lower(Text(item, "attempt_id", 36, true));
        if (!IsUuid(a.id)) Refuse(kBadRequest, "attempt_id: not a UUID");
        a.job = NameField(item, "job", true);
        a.program = Text(item, "program", kMaxShortFieldBytes, true);
        if (a.program.empty()) Refuse(kBadRequest, "program: empty");
        a.programVersion = Text(item, "program_version", kMaxShortFieldBytes, true);
        a.timestamp = Text(item, "timestamp", kMaxShortFieldBytes, true);
        if (!IsTimestamp(a.timestamp)) Refuse(kBadRequest, "timestamp: not like 2026-12-15T11:02:03.456+01:00");
        a.host = Text(item, "host", kMaxFieldBytes, false);
        // A missing slot is stored as 0, the same as a slot sent as 0.
        a.slot = OptionalInt(item, "slot", 0, 64).value_or(0);
        a.devicePath = Text(item, "device_path", kMaxFieldBytes, false);
        a.vidPid = Text(item, "vid_pid", kMaxShortFieldBytes, false);
        a.imageFile = Text(item, "image_file", kMaxFieldBytes, false);
        a.imageCrc32 = Lower(Text(item, "image_crc32", 8, false));
        if (!a.imageCrc32.empty() && !IsHex(a.imageCrc32, 8)) Refuse(kBadRequest, "image_crc32: not 8 hex digits");
        a.imageSha256 = Sha256Field(item, "image_sha256", false);
        a.serial = OptionalInt(item, "serial", 0, kMaxSerial32);
        a.resultCode = OptionalInt(item, "result_code", -1000000, 1000000);
        a.resultText = Text(item, "result_text", kMaxFieldBytes, false);
        a.timesLeft = OptionalInt(item, "times_left", -1000000, 1000000);
        a.durationMs = Int(item, "duration_ms", 0, std::numeric_limits<int64_t>::max());
        a.outcomeCode = Int(item, "outcome_code", 0, 9999);
        a.outcomeName = Text(item, "outcome_name", kMaxShortFieldBytes, true);
        // A code this server knows must carry its name, and a known name
        // its code; a newer station's new code is stored as it comes.
        const auto code = static_cast<records::ResultCode>(a.outcomeCode);
        const auto named = records::ResultCodeFromName(a.outcomeName);
        const std::string_view known = records::ResultCodeName(code);
        // The two halves catch different mismatches: the first a known code under another name,
        // the second a known name under a code this server does not know. A pair unknown on both
        // sides passes.
        if ((known != "unknown" && known != a.outcomeName) || (named && *named != code))
            Refuse(kBadRequest,
                   "outcome_name: " + a.outcomeName + " is not the name of code " + std::to_string(a.outcomeCode));
        a.outcomeStep = Text(item, "outcome_step", kMaxFieldBytes, false);
        a.outcomeDetail = Text(item, "outcome_detail", kMaxFieldBytes, false);
        return a;
    } catch (const Refusal& r) {
        // Adds the place in the batch, so the station reads for example "attempts[3].duration_ms:
        // missing".
        throw Refusal{r.status, where + r.message};
    }
}

// Stored once per attempt id, in one transaction: a batch sent again (the
// reply was lost) adds nothing. A second pass of a serial number in a job
// is stored and flagged with the first pass's attempt.
HttpReply Attempts(db::Connection& conn, const Station& station, const json& body) {
    const json* items = Find(body, "attempts");
    if (!items || !items->is_array()) Refuse(kBadRequest, "attempts: not a list");
    if (items->size() > kMaxAttemptsPerBatch)
        Refuse(kBadRequest, "attempts: more than " + std::to_string(kMaxAttemptsPerBatch) + " in one request");
    std::vector<Attempt> attempts;
    // Every item is checked before the transaction starts, so one bad attempt refuses the whole
    // batch before anything is written.
    for (size_t i = 0; i < items->size(); ++i) attempts.push_back(ParseAttempt((*items)[i], i));
    // One order for every batch, so two batches wait on each other rather
    // than lock each other out.
    std::sort(attempts.begin(), attempts.end(), [](const Attempt& a, const Attempt& b) { return a.id < b.id; });

    return db::InTransaction(conn, [&](db::Connection& c) {
        // Each job name is looked up once per batch, and all names are resolved before the first
        // INSERT. One unknown job refuses the whole batch.
        std::map<std::string, int64_t> jobIds;
        for (const auto& a : attempts) {
            if (jobIds.count(a.job)) continue;
            auto r = c.Exec("SELECT id FROM jobs WHERE name = $1", {db::Text(a.job)});
            if (r.Rows() == 0) Refuse(kBadRequest, "no job " + a.job);
            jobIds[a.job] = r.GetInt(0, 0);
        }
        auto optional = [](const std::optional<int64_t>& v) { return v ? db::Int(*v) : db::Param(); };
        // Keeps the place in the log, which the sort by id has lost, for deciding which of two
        // passes came first.
        struct Pass {
            int64_t jobId, serial;
            size_t index;
            std::string id;
        };
        std::vector<Pass> passes;
        std::vector<std::string> stored;
        for (const auto& a : attempts) {
            // On an id already stored, DO NOTHING makes RETURNING give no row, and that is how a
            // repeat is recognised, also within one batch. The stored row stays as it is, even if
            // the repeat carries other values.
            auto r = c.Exec(
                "INSERT INTO attempts (attempt_id, station_id, job_id, program, program_version, logged_at, host,"
                " slot, device_path, vid_pid, image_file, image_crc32, image_sha256, serial, result_code,"
                " result_text, times_left, duration_ms, outcome_code, outcome_name, outcome_step, outcome_detail)"
                " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19,"
                " $20, $21, $22) ON CONFLICT (attempt_id) DO NOTHING RETURNING attempt_id",
                {db::Text(a.id),
                 db::Int(station.id),
                 db::Int(jobIds[a.job]),
                 db::Text(a.program),
                 db::Text(a.programVersion),
                 db::Text(a.timestamp),
                 db::Text(a.host),
                 db::Int(a.slot),
                 db::Text(a.devicePath),
                 db::Text(a.vidPid),
                 db::Text(a.imageFile),
                 db::Text(a.imageCrc32),
                 db::Text(a.imageSha256),
                 optional(a.serial),
                 optional(a.resultCode),
                 db::Text(a.resultText),
                 optional(a.timesLeft),
                 db::Int(a.durationMs),
                 db::Int(a.outcomeCode),
                 db::Text(a.outcomeName),
                 db::Text(a.outcomeStep),
                 db::Text(a.outcomeDetail)});
            // A repeat must not go further. Its pass would meet its own row in first_passes and be
            // flagged as a duplicate of itself, and the attempt would be handed to count_attempts
            // again.
            if (r.Rows() == 0) continue;
            stored.push_back(a.id);
            // Only a pass that names its serial number can claim that number; failed attempts on
            // the same number are stored without a flag.
            if (a.outcomeCode == static_cast<int64_t>(records::ResultCode::Passed) && a.serial)
                passes.push_back({jobIds[a.job], *a.serial, a.index, a.id});
        }
        // The dashboard's counts move with the attempts, in this transaction.
        if (!stored.empty()) c.Exec("SELECT count_attempts($1::uuid[])", {db::TextArray(stored)});
        // Of two passes of one number in a batch, the earlier in the log is
        // the first.
        std::sort(passes.begin(), passes.end(), [](const Pass& x, const Pass& y) {
            // Groups the passes by job and number, then by place in the log, so the first of each
            // group reaches first_passes first. The fixed order also lets concurrent batches claim
            // numbers in the same sequence.
            return std::tie(x.jobId, x.serial, x.index) < std::tie(y.jobId, y.serial, y.index);
        });
        json flagged = json::array();
        for (const auto& p : passes) {
            // The unique pair of job and number decides, even between two batches stored at the
            // same moment. Across batches the first one stored wins, whatever the timestamps say.
            auto first = c.Exec(
                "INSERT INTO first_passes (job_id, serial, attempt_id) VALUES ($1, $2, $3)"
                " ON CONFLICT (job_id, serial) DO NOTHING RETURNING attempt_id",
                {db::Int(p.jobId), db::Int(p.serial), db::Text(p.id)});
            // A returned row means this attempt is the number's first pass, so there is nothing to
            // flag.
            if (first.Rows() != 0) continue;
            c.Exec(
                "UPDATE attempts SET duplicate_of ="
                " (SELECT attempt_id FROM first_passes WHERE job_id = $1 AND serial = $2) WHERE attempt_id = $3",
                {db::Int(p.jobId), db::Int(p.serial), db::Text(p.id)});
            // If one number passes at places 2 and 5 of a batch, place 2 enters first_passes, and
            // place 5 gets that attempt's id in duplicate_of and is listed here.
            flagged.push_back(p.id);
        }
        // Ten attempts sent a second time give received 10, stored 0 and an empty flagged list:
        // flags are reported only in the reply to the request that stored the attempt.
        return Reply(kOk, json{{"received", attempts.size()}, {"stored", stored.size()}, {"flagged", flagged}});
    });
}

// Keeps one row per station, overwritten by each heartbeat, so the table holds the latest state
// and no history. The time is the database's now(), so a station's wrong clock does not matter.
HttpReply Heartbeat(db::Connection& conn, const Station& station, const json& body) {
    // May be missing or empty, and is then stored as "".
    const std::string job = NameField(body, "job", false);
    const int64_t slotsBusy = Int(body, "slots_busy", 0, 64);
    const int64_t passes = Int(body, "passes", 0, std::numeric_limits<int64_t>::max());
    const int64_t fails = Int(body, "fails", 0, std::numeric_limits<int64_t>::max());
    const int64_t numbersLeft = Int(body, "numbers_left", 0, 0x10000);
    const std::string imageSha256 = Sha256Field(body, "image_sha256", true);
    const std::string version = Text(body, "program_version", kMaxShortFieldBytes, true);
    conn.Exec(
        "INSERT INTO heartbeats (station_id, received_at, job, slots_busy, passes, fails, numbers_left, image_sha256,"
        " program_version) VALUES ($1, now(), $2, $3, $4, $5, $6, $7, $8)"
        " ON CONFLICT (station_id) DO UPDATE SET received_at = EXCLUDED.received_at, job = EXCLUDED.job,"
        " slots_busy = EXCLUDED.slots_busy, passes = EXCLUDED.passes, fails = EXCLUDED.fails,"
        " numbers_left = EXCLUDED.numbers_left, image_sha256 = EXCLUDED.image_sha256,"
        " program_version = EXCLUDED.program_version",
        {db::Int(station.id), db::Text(job), db::Int(slotsBusy), db::Int(passes), db::Int(fails), db::Int(numbersLeft),
         db::Text(imageSha256), db::Text(version)});
    return Reply(kOk, json{{"station", station.name}});
}

}  // namespace

HttpReply Api::Handle(const HttpRequest& request) {
    try {
        // Handled before the token check, so a probe needs no token. The query makes the answer
        // cover the database as well: if it fails, the catch below replies with an error instead
        // of ok.
        if (request.path == "/health") {
            if (request.method != "GET") return ErrorReply(kMethodNotAllowed, "GET only");
            auto conn = pool_.Acquire();
            conn->Exec("SELECT 1");
            return Reply(kOk, json{{"status", "ok"}});
        }
        auto conn = pool_.Acquire();
        const auto station = Authenticate(*conn, request.authorization);
        if (!station) return ErrorReply(kUnauthorized, "a station's token is needed: Authorization: Bearer TOKEN");

        constexpr std::string_view kJobPath = "/v1/job/";
        // rfind with position 0 tests for a prefix. Whatever follows it, further slashes included,
        // is taken as the job's name and checked in GetJob.
        if (request.path.rfind(kJobPath, 0) == 0) {
            if (request.method != "GET") return ErrorReply(kMethodNotAllowed, "GET only");
            return GetJob(*conn, request.path.substr(kJobPath.size()));
        }
        using Handler = HttpReply (*)(db::Connection&, const Station&, const json&);
        // Built once and never changed afterwards, so requests on several threads can read it
        // without a lock. A new POST resource needs only a handler of this signature and a line
        // here.
        static const std::map<std::string, Handler, std::less<>> kPosts = {
            {"/v1/lease", &Lease},
            {"/v1/lease/return", &ReturnLease},
            {"/v1/attempts", &Attempts},
            {"/v1/heartbeat", &Heartbeat},
        };
        // The path is judged before the method: an unknown path is 404 for any method, a known one
        // with the wrong method 405. Without a valid token both have already been answered with
        // 401.
        const auto route = kPosts.find(request.path);
        if (route == kPosts.end()) return ErrorReply(kNotFound, "no such resource: " + request.path);
        if (request.method != "POST") return ErrorReply(kMethodNotAllowed, "POST only");
        // The body is parsed only here, once the station, path and method are accepted.
        return route->second(*conn, *station, ParseObject(request.body));
    } catch (const Refusal& r) {
        return ErrorReply(r.status, r.message);
    } catch (const db::Error& e) {
        return DatabaseFailureReply(request, e);
    } catch (const std::exception& e) {
        return InternalFailureReply(request, e);
    }
}

HttpReply ErrorReply(int status, const std::string& message) { return Reply(status, json{{"error", message}}); }

HttpReply DatabaseFailureReply(const HttpRequest& request, const db::Error& error) {
    // The first two characters of an SQLSTATE are its class, which the prefix tests below compare:
    // 57014, a cancelled statement, falls under 57.
    const std::string& state = error.Sqlstate();
    // Lost or busy database, deadlock after retries, a statement stopped
    // for its time: the client tries later.
    if (error.Retryable() || state.rfind("08", 0) == 0 || state.rfind("53", 0) == 0 || state.rfind("57", 0) == 0) {
        // The database's own message goes to the log only; the station gets a general text and a
        // status that tells it to try again.
        std::fprintf(stderr, "rv31k508-line: %s %s: %s\n", request.method.c_str(), request.path.c_str(), error.what());
        return ErrorReply(kUnavailable, "the database is not available; try again");
    }
    // Here the request's own values are at fault, so the database's message goes back to the
    // station and nothing is logged.
    if (error.DataError()) return ErrorReply(kBadRequest, error.what());
    std::fprintf(stderr, "rv31k508-line: %s %s: %s\n", request.method.c_str(), request.path.c_str(), error.what());
    return ErrorReply(kInternalError, "the server failed; see its log");
}

// The last resort for exceptions that are neither a Refusal nor a db::Error: the cause goes to
// stderr, and the reply does not reveal it.
HttpReply InternalFailureReply(const HttpRequest& request, const std::exception& error) {
    std::fprintf(stderr, "rv31k508-line: %s %s: %s\n", request.method.c_str(), request.path.c_str(), error.what());
    return ErrorReply(kInternalError, "the server failed; see its log");
}

}  // namespace line
