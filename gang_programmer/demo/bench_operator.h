// The simulated front end's operator: plugs the mice in, reads what the
// console shows, as a person at the bench would, and takes each mouse out
// once its run ended: a passed one is put aside and a fresh one goes in, a
// failed or stopped one goes in again for another try. Long runs of the
// simulated line (many devices through one station) rest on it.
//
// The devices file notes, one line each, every number written into a
// mouse's information block and every mouse put aside as passed:
//   mouse 7 serial 01A3 written
//   mouse 7 serial 01A3 passed      ("serial none" when it holds no number)
// Mice are numbered as they are plugged in; a mouse keeps its number when it
// goes in again. A mouse whose run was cut off (the program killed) keeps
// what was written into it, as a real one on the bench does.
#pragma once

#include "sim/mouse/simulated_bench.h"

#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>

namespace gang {

struct BenchOperatorOptions {
    bool freshInAppMode = false;                         // fresh mice come in application mode (else ISP mode)
    int timesLeft = 8;                                   // of a fresh mouse
    std::string devicesFile;                             // appended to; empty: nothing noted
    platform::Duration swapPause = platform::Ms(300);    // taking a passed mouse out, putting the next in
    platform::Duration retryPause = platform::Ms(1000);  // before a failed mouse goes in again
};

class BenchOperator {
public:
    // Throws std::runtime_error when the devices file cannot be opened.
    BenchOperator(sim::SimulatedBench& bench, BenchOperatorOptions options);
    // Finishes the swap in hand and leaves.
    ~BenchOperator();
    BenchOperator(const BenchOperator&) = delete;
    BenchOperator& operator=(const BenchOperator&) = delete;

    // Plugs `isp` mice in ISP mode and `app` in application mode.
    void PlugMice(int isp, int app);

    // One line the console printed (text or --json), without its line end.
    // A result notes a passed mouse at once; the swap happens on the
    // operator's own thread.
    void ConsoleLine(const std::string& line);

private:
    struct Swap {
        sim::PlugId plug = 0;
        bool passed = false;
    };
    void Run();
    void Do(const Swap& swap);
    void Plug(bool appMode);
    sim::PlugId PlugOf(const std::string& dataPath) const;
    // A devices-file line for `mouse`, numbered on first sight.
    void Note(const sim::IspMouse& mouse, std::optional<uint16_t> serial, const char* what);

    sim::SimulatedBench& bench_;
    const BenchOperatorOptions options_;
    std::mutex notesMutex_;  // the devices file and the numbers; taken without mutex_
    std::ofstream devices_;
    std::map<const sim::IspMouse*, int> numbers_;
    std::map<int, std::string> boundPath_;  // slot -> the data path the console named
    std::mutex mutex_;
    std::condition_variable wake_;
    std::multimap<platform::Duration, Swap> swaps_;  // by when they are due, on the bench's clock
    bool leaving_ = false;
    std::thread thread_;  // last: started once the rest is there
};

// A stream buffer that passes everything on to `sink` and hands each
// complete line to `line` (without its '\n'), on the writing thread.
class LineTap : public std::streambuf {
public:
    using LineFn = std::function<void(const std::string&)>;
    LineTap(std::streambuf* sink, LineFn line) : sink_(sink), line_(std::move(line)) {}

protected:
    int overflow(int c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override { return sink_->pubsync(); }

private:
    std::streambuf* sink_;
    LineFn line_;
    std::string pending_;
};

}  // namespace gang
