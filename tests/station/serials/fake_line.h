// A line server in memory for the station's serial-number tests: jobs with
// a range, leases per station, numbers given back handed out again first,
// 409 when nothing is left. Unlike the real one it puts reserved numbers in
// its blocks (the station must pass over them), and it can be down or lose
// its answers after doing the work. It fails the test when a number a
// station gives back went out.
#pragma once

#include "platform/records/serial_numbers.h"
#include "station/serials/block_leaser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace serials_test {

class FakeLine {
public:
    void AddJob(const std::string& name, uint16_t first, uint16_t last, int64_t leaseSize) {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_[name] = {first, last, leaseSize, {}};
    }

    station::LeaseAnswer Lease(int station, const std::string& job) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++leaseCalls;
        if (down) return {station::LeaseAnswer::Kind::Unreachable, 0, {}, {}, "connect: Connection refused"};
        const auto found = jobs_.find(job);
        if (found == jobs_.end()) return {station::LeaseAnswer::Kind::Refused, 0, {}, {}, "404: no job " + job};
        Job& j = found->second;
        std::vector<uint16_t> numbers;
        int64_t usable = 0;
        while (!j.returned.empty() && usable < j.leaseSize) {
            numbers.push_back(*j.returned.begin());
            j.returned.erase(j.returned.begin());
            ++usable;
        }
        while (usable < j.leaseSize && j.next <= j.last) {
            numbers.push_back(static_cast<uint16_t>(j.next));
            if (!records::IsReservedSerial16(static_cast<uint16_t>(j.next++))) ++usable;
        }
        if (usable == 0) return {station::LeaseAnswer::Kind::UsedUp, 0, {}, {}, "409: job " + job + " used up"};
        std::sort(numbers.begin(), numbers.end());
        const int64_t id = nextLease_++;
        leases_[id] = {station, job, std::set<uint16_t>(numbers.begin(), numbers.end())};
        station::LeaseAnswer answer{station::LeaseAnswer::Kind::Granted, id, job, {}, {}};
        for (uint16_t n : numbers) {
            if (!answer.ranges.empty() && answer.ranges.back().last + 1 == n)
                answer.ranges.back().last = n;
            else
                answer.ranges.push_back({n, n});
        }
        if (loseAnswers) return {station::LeaseAnswer::Kind::Unreachable, 0, {}, {}, "read: Connection reset"};
        return answer;
    }

    station::ReturnAnswer Return(int station, int64_t lease, const std::vector<uint16_t>& unused) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (down) return {station::ReturnAnswer::Kind::Unreachable, {}, {}, "connect: Connection refused"};
        const auto found = leases_.find(lease);
        if (found == leases_.end() || found->second.station != station)
            return {station::ReturnAnswer::Kind::Refused, {}, {}, "404: no such lease"};
        Leased& held = found->second;
        station::ReturnAnswer answer{station::ReturnAnswer::Kind::Answered, {}, {}, {}};
        for (uint16_t n : unused) {
            // Like the server, only what the lease still holds goes back.
            if (held.numbers.erase(n) && !records::IsReservedSerial16(n)) {
                EXPECT_FALSE(handedOut_[held.job].count(n))
                    << "lease " << lease << " gives back " << n << ", which went out";
                jobs_[held.job].returned.insert(n);
                answer.returned.push_back(n);
            } else {
                answer.kept.push_back(n);
            }
        }
        if (loseAnswers) return {station::ReturnAnswer::Kind::Unreachable, {}, {}, "read: Connection reset"};
        return answer;
    }

    // A number went out at `station`: it must be one its leases hold, and
    // never have gone out before.
    void HandedOut(int station, const std::string& job, uint16_t serial) {
        std::lock_guard<std::mutex> lock(mutex_);
        EXPECT_FALSE(records::IsReservedSerial16(serial)) << serial;
        EXPECT_TRUE(handedOut_[job].insert(serial).second) << "number " << serial << " of " << job << " went out twice";
        bool held = false;
        for (const auto& [id, lease] : leases_)
            held = held || (lease.station == station && lease.job == job && lease.numbers.count(serial));
        EXPECT_TRUE(held) << "number " << serial << " of " << job << " is in no lease of station " << station;
    }

    // What the server still counts as held by the lease.
    std::set<uint16_t> Held(int64_t lease) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::set<uint16_t> held;
        for (uint16_t n : leases_.at(lease).numbers)
            if (!records::IsReservedSerial16(n)) held.insert(n);
        return held;
    }
    // All a station's leases of the job still hold.
    size_t HeldCount(int station, const std::string& job) {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t held = 0;
        for (const auto& [id, lease] : leases_)
            if (lease.station == station && lease.job == job)
                held += static_cast<size_t>(std::count_if(lease.numbers.begin(), lease.numbers.end(),
                                                          [](uint16_t n) { return !records::IsReservedSerial16(n); }));
        return held;
    }
    size_t HandedOutCount(const std::string& job) {
        std::lock_guard<std::mutex> lock(mutex_);
        return handedOut_[job].size();
    }

    // Set by the tests between calls.
    std::atomic<bool> down{false};
    std::atomic<bool> loseAnswers{false};
    std::atomic<int> leaseCalls{0};

private:
    struct Job {
        uint32_t next = 0, last = 0;
        int64_t leaseSize = 0;
        std::set<uint16_t> returned;
    };
    struct Leased {
        int station = 0;
        std::string job;
        std::set<uint16_t> numbers;
    };
    std::mutex mutex_;
    std::map<std::string, Job> jobs_;
    std::map<int64_t, Leased> leases_;
    int64_t nextLease_ = 1;
    std::map<std::string, std::set<uint16_t>> handedOut_;
};

// One station's requests to the fake line.
class FakeLeaser : public station::BlockLeaser {
public:
    FakeLeaser(FakeLine& line, int station) : line_(line), station_(station) {}
    station::LeaseAnswer Lease(const std::string& job) override { return line_.Lease(station_, job); }
    station::ReturnAnswer Return(int64_t lease, const std::vector<uint16_t>& unused) override {
        return line_.Return(station_, lease, unused);
    }

private:
    FakeLine& line_;
    int station_;
};

// A fresh folder for a test's ledgers, removed again. Every record is
// synced, which costs milliseconds on a disk: in memory (tmpfs) when the
// machine has it.
class TempFolder {
public:
    TempFolder() {
        std::error_code ec;
        std::filesystem::path base = std::filesystem::path("/dev/shm");
        if (!std::filesystem::is_directory(base, ec)) base = ::testing::TempDir();
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("station-serials-") + test->test_suite_name() + "-" + test->name() + "-" +
                           std::to_string(ProcessId());
        for (char& c : name)
            if (c == '/') c = '_';
        path_ = base / name;
        std::filesystem::remove_all(path_, ec);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    static long ProcessId() {
#ifdef _WIN32
        return _getpid();
#else
        return static_cast<long>(getpid());
#endif
    }
    std::filesystem::path path_;
};

}  // namespace serials_test
