/*
 * Turns each station call into one HTTP request and its answer into a checked, typed result. A
 * call builds its body, Send adds the token, Judge sorts the HTTP status, and Interpret parses a
 * 200's body and runs the call's own reader on it. The field helpers and readers throw BadAnswer
 * at the first thing that does not fit; Interpret catches it and returns an Unreachable status
 * with an empty value. So a result is either complete and consistent or carries no data at all.
 */
#include "station/line_client.h"

#include "platform/records/serial_numbers.h"
#include "platform/records/line_name.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <set>
#include <utility>

namespace station {

namespace {

using nlohmann::json;

constexpr int kHttpOk = 200;
// Of an error text the server sends, this much goes into a message.
constexpr size_t kMaxErrorText = 300;

// Writes compact JSON. Bytes that are not valid UTF-8, say from a device path or a result text,
// are replaced; the library's default handler would throw on them.
std::string Dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// What an answer holds that the call cannot use.
struct BadAnswer {
    std::string what;
};

// Gives Unreachable although the server did answer, so the caller tries again later; the HTTP
// status is kept beside it, which tells this case from no answer at all.
CallStatus BadAnswerStatus(int httpStatus, const std::string& what) {
    return {CallState::Unreachable, httpStatus,
            "bad answer from the line server (HTTP " + std::to_string(httpStatus) + "): " + what};
}

// The "error" text of an error answer, printable and short; empty when none.
std::string ErrorText(const std::string& body) {
    // With exceptions off, a body that is not JSON comes back as a discarded value, so an HTML
    // error page simply yields no text.
    const json parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return {};
    const auto it = parsed.find("error");
    if (it == parsed.end() || !it->is_string()) return {};
    std::string text = it->get<std::string>().substr(0, kMaxErrorText);
    // Line breaks and other control characters become blanks, which keeps the message on one line.
    // Without the cast, bytes from 0x80 up would be negative where char is signed and be blanked
    // too.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return text;
}

// What a response that is not a 200 means; Ok for a 200.
CallStatus Judge(const http::Response& r) {
    // The order of the tests matters: 401 and 409 must come before the general 4xx test and 503
    // before the general 5xx one, or their own states and messages would never be reached.
    if (!r.Answered())
        return {CallState::Unreachable, 0,
                "no answer from the line server: " + (r.error.empty() ? std::string("no reason given") : r.error)};
    if (r.status == kHttpOk) return {CallState::Ok, r.status, {}};
    const std::string code = "HTTP " + std::to_string(r.status);
    std::string text = ErrorText(r.body);
    const std::string said = text.empty() ? code : code + ": " + text;
    if (r.status == 401)
        return {CallState::TokenRefused, r.status,
                "the line server does not accept this station's token (" + said + ")"};
    if (r.status == 409) return {CallState::UsedUp, r.status, "the job's serial numbers are used up (" + said + ")"};
    if (r.status >= 400 && r.status < 500)
        return {CallState::Refused, r.status, "the line server refused (" + said + ")"};
    if (r.status == 503)
        return {CallState::Unreachable, r.status,
                "the line server's database is not available (" + said + "); trying again later"};
    if (r.status >= 500 && r.status < 600)
        return {CallState::Unreachable, r.status, "the line server failed (" + said + ")"};
    // What is left is neither 200 nor an error, such as a 204 or a redirect; it brings no usable
    // result, so it counts as try again later.
    return {CallState::Unreachable, r.status, "unexpected answer from the line server (" + code + ")"};
}

// The reference points into the given object, so it is good only as long as the parsed body lives,
// which is until Interpret returns.
const json& Field(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) throw BadAnswer{std::string(key) + " is missing"};
    return *it;
}

// Accepts only JSON integers: 5 passes, while 5.0 and "5" are refused. The key serves only for the
// error message. max must not be negative, because it is compared as unsigned below.
int64_t IntValue(const json& value, const std::string& key, int64_t min, int64_t max) {
    const std::string range = key + " is not a whole number " + std::to_string(min) + ".." + std::to_string(max);
    if (!value.is_number_integer()) throw BadAnswer{range};
    // Must come before the signed read: 18446744073709551615 would turn into -1 there and be
    // judged as a number the server never sent.
    if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(max)) throw BadAnswer{range};
    const int64_t number = value.get<int64_t>();
    if (number < min || number > max) throw BadAnswer{range};
    return number;
}

int64_t IntField(const json& object, const char* key, int64_t min, int64_t max) {
    return IntValue(Field(object, key), key, min, max);
}

std::string TextField(const json& object, const char* key) {
    const json& value = Field(object, key);
    if (!value.is_string()) throw BadAnswer{std::string(key) + " is not a text"};
    return value.get<std::string>();
}

std::vector<uint16_t> SerialList(const json& object, const char* key) {
    const json& value = Field(object, key);
    if (!value.is_array()) throw BadAnswer{std::string(key) + " is not a list"};
    std::vector<uint16_t> out;
    // The range check comes before the cast, so 65536 is refused instead of becoming serial number
    // 0.
    for (const json& n : value) out.push_back(static_cast<uint16_t>(IntValue(n, key, 0, 0xFFFF)));
    return out;
}

// Changes the caller's text to lower case in place, also when the answer is false. The stored hash
// therefore has one spelling, whichever case the server used.
bool IsHex64(std::string& text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Parses a 200's body and hands it to `read`; a body that is not a JSON
// object, or that `read` finds wrong, is a bad answer.
template <class T, class Read>
CallResult<T> Interpret(const http::Response& r, Read read) {
    CallResult<T> result;
    result.status = Judge(r);
    if (!result.status.Ok()) return result;
    const json body = json::parse(r.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        result.status = BadAnswerStatus(r.status, "not a JSON object");
        return result;
    }
    // The reader reports a misfit by throwing. The library's own exceptions are caught as well, so
    // a value of the wrong type ends as a bad answer and not as an exception in the caller.
    try {
        result.value = read(body);
    } catch (const BadAnswer& bad) {
        result.status = BadAnswerStatus(r.status, bad.what);
        result.value = T{};
    } catch (const json::exception& e) {
        result.status = BadAnswerStatus(r.status, e.what());
        result.value = T{};
    }
    return result;
}

// For a request turned away before sending: Refused with HTTP status 0, since trying the same name
// again cannot help.
template <class T>
CallResult<T> RefusedHere(const std::string& message) {
    CallResult<T> result;
    result.status = {CallState::Refused, 0, message};
    return result;
}

std::string NotAJobName(const std::string& job) {
    return "job \"" + job + "\" is not a name of the line: " + records::kLineNameRule;
}

}  // namespace

std::string AttemptJson(const Attempt& a) {
    // These fields are sent even when empty or zero; the optional ones are added below only when
    // they hold something.
    json o = {{"attempt_id", a.attemptId},     {"job", a.job},
              {"program", a.program},          {"program_version", a.programVersion},
              {"timestamp", a.timestamp},      {"duration_ms", a.durationMs},
              {"outcome_code", a.outcomeCode}, {"outcome_name", a.outcomeName}};
    const std::pair<const char*, const std::string*> texts[] = {
        {"host", &a.host},
        {"device_path", &a.devicePath},
        {"vid_pid", &a.vidPid},
        {"image_file", &a.imageFile},
        {"image_crc32", &a.imageCrc32},
        {"image_sha256", &a.imageSha256},
        {"result_text", &a.resultText},
        {"outcome_step", &a.outcomeStep},
        {"outcome_detail", &a.outcomeDetail},
    };
    for (const auto& [key, text] : texts)
        if (!text->empty()) o[key] = *text;
    // Tests whether a value is present, not whether it is zero: slot 0 and result code 0 are sent.
    if (a.slot) o["slot"] = *a.slot;
    if (a.resultCode) o["result_code"] = *a.resultCode;
    if (a.timesLeft) o["times_left"] = *a.timesLeft;
    // Unlike the other optional fields, the serial is never left out: null says outright that no
    // number was written.
    o["serial"] = a.serial ? json(*a.serial) : json(nullptr);
    return Dump(o);
}

// Keeps a reference to the HTTP client, which must outlive this object.
LineClient::LineClient(http::Client& http, std::string server, std::string token)
    : http_(http), server_(std::move(server)), token_(std::move(token)) {}

http::Response LineClient::Send(const char* method, const std::string& path, const std::string& body) {
    http::Request request;
    request.method = method;
    request.url = server_ + path;
    request.headers.push_back({"Authorization", "Bearer " + token_});
    request.body = body;
    return http_.Send(request);
}

CallResult<JobInfo> LineClient::GetJob(const std::string& job) {
    // The name goes into the URL path as it is, without escaping, so it is checked before the path
    // is built.
    if (!records::IsLineName(job)) return RefusedHere<JobInfo>(NotAJobName(job));
    return Interpret<JobInfo>(Send("GET", "/v1/job/" + job, {}), [&](const json& o) {
        JobInfo info;
        info.name = job;
        // The server may leave the name out, but one that differs means the answer is for another
        // job, and its image and range must not be used.
        if (o.contains("name") && TextField(o, "name") != job) throw BadAnswer{"name is not the job asked for"};
        info.imageSha256 = TextField(o, "image_sha256");
        if (!IsHex64(info.imageSha256)) throw BadAnswer{"image_sha256 is not 64 hex digits"};
        info.imageFile = TextField(o, "image_file");
        info.imageSize = IntField(o, "image_size", 0, std::numeric_limits<int64_t>::max());
        // The upper bound 0x10000 is 65536, the count of all 16-bit numbers 0..65535. It does not
        // fit in a uint16_t, so counts are kept as int64_t.
        info.leaseSize = IntField(o, "lease_size", 1, 0x10000);
        info.serialFirst = static_cast<uint16_t>(IntField(o, "serial_first", 0, 0xFFFF));
        info.serialLast = static_cast<uint16_t>(IntField(o, "serial_last", 0, 0xFFFF));
        if (info.serialFirst > info.serialLast) throw BadAnswer{"serial_first is above serial_last"};
        info.quantity = IntField(o, "quantity", 1, 0x10000);
        return info;
    });
}

CallResult<Lease> LineClient::TakeLease(const std::string& job) {
    if (!records::IsLineName(job)) return RefusedHere<Lease>(NotAJobName(job));
    return Interpret<Lease>(Send("POST", "/v1/lease", Dump(json{{"job", job}})), [&](const json& o) {
        Lease lease;
        lease.id = IntField(o, "lease", 1, std::numeric_limits<int64_t>::max());
        lease.job = TextField(o, "job");
        if (lease.job != job) throw BadAnswer{"job is not the job asked for"};
        lease.count = IntField(o, "count", 1, 0x10000);
        const json& ranges = Field(o, "ranges");
        if (!ranges.is_array() || ranges.empty()) throw BadAnswer{"ranges is not a list of [first, last]"};
        // Starting previous at -1 lets the first range begin at 0.
        int64_t total = 0, previous = -1;
        for (const json& range : ranges) {
            if (!range.is_array() || range.size() != 2) throw BadAnswer{"ranges is not a list of [first, last]"};
            // Both ends stay int64_t so that the loop over the range can pass 65535 and end; a
            // 16-bit counter would wrap to 0 and never finish.
            const int64_t first = IntValue(range[0], "ranges", 0, 0xFFFF);
            const int64_t last = IntValue(range[1], "ranges", 0, 0xFFFF);
            // Each range must start above the end of the one before: after [10, 19], a range from
            // 19 is refused, since number 19 would be handed out twice, while one from 20 is
            // accepted.
            if (first > last || first <= previous) throw BadAnswer{"ranges are not rising and apart"};
            // A number a device must never carry would be programmed.
            for (int64_t n = first; n <= last; ++n)
                if (records::IsReservedSerial16(static_cast<uint16_t>(n)))
                    throw BadAnswer{"ranges hold the reserved serial number " + std::to_string(n)};
            lease.ranges.push_back({static_cast<uint16_t>(first), static_cast<uint16_t>(last)});
            // Both ends count: [10, 19] adds 10 and [30, 34] adds 5, so the server's count must be
            // 15. Any other count drops the whole lease.
            total += last - first + 1;
            previous = last;
        }
        if (total != lease.count) throw BadAnswer{"count is not the number of serial numbers in ranges"};
        return lease;
    });
}

CallResult<LeaseReturn> LineClient::ReturnLease(int64_t lease, const std::vector<uint16_t>& unused) {
    // A set, so order and repeats in the caller's list do not matter when the answer is compared
    // with it. An empty list is still sent, and then both answered lists must be empty.
    const std::set<uint16_t> asked(unused.begin(), unused.end());
    return Interpret<LeaseReturn>(Send("POST", "/v1/lease/return", Dump(json{{"lease", lease}, {"unused", unused}})),
                                  [&](const json& o) {
                                      LeaseReturn back;
                                      back.returned = SerialList(o, "returned");
                                      back.kept = SerialList(o, "kept");
                                      std::set<uint16_t> answered;
                                      for (const auto* list : {&back.returned, &back.kept})
                                          for (uint16_t n : *list)
                                              if (!answered.insert(n).second)
                                                  throw BadAnswer{"a number is both returned and kept, or twice"};
                                      // Every number given back must be accounted for, and no
                                      // other. For 5, 6 and 7, returned [5, 6] with kept [7]
                                      // passes; without the 7, or with an 8 added, the answer is
                                      // refused.
                                      if (answered != asked)
                                          throw BadAnswer{"returned and kept are not the numbers given back"};
                                      return back;
                                  });
}

CallResult<UploadReceipt> LineClient::UploadAttempts(const std::vector<Attempt>& batch) {
    CallResult<UploadReceipt> result;
    // Nothing to send counts as done: Ok with HTTP status 0 and a receipt of zeros, without a
    // request.
    if (batch.empty()) {
        result.status = {CallState::Ok, 0, {}};
        return result;
    }
    // The list is joined as text from AttemptJson, so an attempt has the same form here as when it
    // is written singly. The ids are collected along the way to check the answer.
    std::string body = "{\"attempts\":[";
    std::set<std::string> ids;
    for (size_t i = 0; i < batch.size(); ++i) {
        body += (i ? "," : "") + AttemptJson(batch[i]);
        ids.insert(batch[i].attemptId);
    }
    body += "]}";
    return Interpret<UploadReceipt>(Send("POST", "/v1/attempts", body), [&](const json& o) {
        UploadReceipt receipt;
        const auto size = static_cast<int64_t>(batch.size());
        receipt.received = IntField(o, "received", 0, std::numeric_limits<int64_t>::max());
        // A partial receipt makes the whole batch fail, so the caller must not take any of its
        // attempts as delivered.
        if (receipt.received != size)
            throw BadAnswer{"received " + std::to_string(receipt.received) + " of " + std::to_string(size) +
                            " attempts"};
        // May be lower than the batch: with 3 sent and 2 stored, the server had one already, as
        // happens when a batch is sent again.
        receipt.stored = IntField(o, "stored", 0, size);
        const json& flagged = Field(o, "flagged");
        if (!flagged.is_array()) throw BadAnswer{"flagged is not a list"};
        for (const json& id : flagged) {
            // Only ids of this batch may be flagged, so the caller can match each one to an
            // attempt it sent.
            if (!id.is_string() || !ids.count(id.get<std::string>()))
                throw BadAnswer{"flagged names an attempt that was not sent"};
            receipt.flagged.push_back(id.get<std::string>());
        }
        return receipt;
    });
}

CallStatus LineClient::Heartbeat(const HeartbeatState& s) {
    // All fields go out each time, empty texts and zeros included.
    const json body = {{"job", s.job},
                       {"slots_busy", s.slotsBusy},
                       {"passes", s.passes},
                       {"fails", s.fails},
                       {"numbers_left", s.numbersLeft},
                       {"image_sha256", s.imageSha256},
                       {"program_version", s.programVersion}};
    // No field of the answer is read, but the body must still be a JSON object: a 200 with an
    // empty body counts as a failed heartbeat.
    struct Nothing {};
    return Interpret<Nothing>(Send("POST", "/v1/heartbeat", Dump(body)), [](const json&) { return Nothing{}; }).status;
}

}  // namespace station
