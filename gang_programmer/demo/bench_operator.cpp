#include "gang_programmer/demo/bench_operator.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <regex>
#include <stdexcept>

namespace gang {

namespace {

// How often the operator looks up while a swap is not due yet (on the
// bench's clock): a sooner one may have come in meanwhile.
constexpr platform::Duration kLook = std::chrono::milliseconds(20);

struct ConsoleEvent {
    bool bound = false;  // else a result
    int slot = 0;
    std::string path;  // the data collection's; a text result names none
    bool passed = false;
};

// The console's bound and result lines, as text or JSON (cli.cpp's
// RunResultLine and the binding report); nothing for any other line.
std::optional<ConsoleEvent> ParseConsoleLine(const std::string& line) {
    static const std::regex kTextBound(R"re(^slot (\d+): bound (\S+) )re");
    static const std::regex kTextResult(R"re(^slot (\d+): (passed|failed|stopped))re");
    static const std::regex kJsonEvent(R"re(^\{"event":"(bound|result)","slot":(\d+),"path":"([^"]*)")re");
    static const std::regex kJsonResult(R"re("result":"(passed|failed|stopped)")re");
    std::smatch m;
    ConsoleEvent e;
    if (std::regex_search(line, m, kJsonEvent)) {
        e.bound = m[1] == "bound";
        e.slot = std::stoi(m[2]);
        e.path = m[3];
        std::smatch r;
        if (!e.bound) {
            if (!std::regex_search(line, r, kJsonResult)) return std::nullopt;
            e.passed = r[1] == "passed";
        }
        return e;
    }
    if (std::regex_search(line, m, kTextBound)) {
        e.bound = true;
        e.slot = std::stoi(m[1]);
        e.path = m[2];
        return e;
    }
    if (std::regex_search(line, m, kTextResult)) {
        e.slot = std::stoi(m[1]);
        e.passed = m[2] == "passed";
        return e;
    }
    return std::nullopt;
}

}  // namespace

BenchOperator::BenchOperator(sim::SimulatedBench& bench, BenchOperatorOptions options)
    : bench_(bench), options_(std::move(options)) {
    if (!options_.devicesFile.empty()) {
        devices_.open(options_.devicesFile, std::ios::app);
        if (!devices_) throw std::runtime_error(options_.devicesFile + ": cannot be written");
    }
    thread_ = std::thread([this] { Run(); });
}

BenchOperator::~BenchOperator() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        leaving_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void BenchOperator::Note(const sim::IspMouse& mouse, std::optional<uint16_t> serial, const char* what) {
    std::lock_guard<std::mutex> lock(notesMutex_);
    const int number = numbers_.emplace(&mouse, static_cast<int>(numbers_.size()) + 1).first->second;
    if (!devices_.is_open()) return;
    char text[64];
    if (serial)
        std::snprintf(text, sizeof text, "mouse %d serial %04X %s\n", number, *serial, what);
    else
        std::snprintf(text, sizeof text, "mouse %d serial none %s\n", number, what);
    devices_ << text << std::flush;
}

void BenchOperator::PlugMice(int isp, int app) {
    for (int i = 0; i < isp; ++i) Plug(false);
    for (int i = 0; i < app; ++i) Plug(true);
}

void BenchOperator::Plug(bool appMode) {
    sim::IspMouseOptions isp;
    isp.timesLeft = options_.timesLeft;
    isp.serialWritten = [this](const sim::IspMouse& mouse, uint16_t serial) { Note(mouse, serial, "written"); };
    if (appMode) {
        sim::AppMouseOptions app;
        app.isp = isp;
        bench_.PlugApp(app);
    } else {
        bench_.PlugIsp(isp);
    }
}

sim::PlugId BenchOperator::PlugOf(const std::string& dataPath) const {
    for (const sim::PlugId id : bench_.Bus()->PluggedIds())
        if (bench_.Bus()->PathOf(id, sim::IspMouse::kDataCollection) == dataPath) return id;
    return 0;
}

void BenchOperator::ConsoleLine(const std::string& line) {
    const auto event = ParseConsoleLine(line);
    if (!event) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (event->bound) {
        boundPath_[event->slot] = event->path;
        return;
    }
    const std::string& path = event->path.empty() ? boundPath_[event->slot] : event->path;
    const sim::PlugId plug = PlugOf(path);
    const auto mouse = bench_.Isp(plug);
    if (!mouse) return;  // gone already: pulled during its run
    // Noted before the swap, so a process that dies now loses no passed mouse.
    if (event->passed) Note(*mouse, mouse->InfoSerial(), "passed");
    const auto due = bench_.Clock().Now() + (event->passed ? options_.swapPause : options_.retryPause);
    swaps_.emplace(due, Swap{plug, event->passed});
    wake_.notify_all();
}

void BenchOperator::Run() {
    platform::Clock& clock = bench_.Clock();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return leaving_ || !swaps_.empty(); });
        if (leaving_) return;
        const auto next = swaps_.begin();
        const platform::Duration wait = next->first - clock.Now();
        if (wait.count() > 0) {
            lock.unlock();
            clock.SleepFor(std::min(wait, kLook));
            lock.lock();
            continue;
        }
        const Swap swap = next->second;
        swaps_.erase(next);
        lock.unlock();
        Do(swap);
        lock.lock();
    }
}

void BenchOperator::Do(const Swap& swap) {
    if (!swap.passed) {
        // Another try on the same mouse while it has a cycle left.
        const auto mouse = bench_.Isp(swap.plug);
        if (mouse && mouse->TimesLeft() > 0 && bench_.Replug(swap.plug) != 0) return;
    }
    bench_.Unplug(swap.plug);
    Plug(options_.freshInAppMode);
}

int LineTap::overflow(int c) {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
}

std::streamsize LineTap::xsputn(const char* s, std::streamsize n) {
    const std::streamsize written = sink_->sputn(s, n);
    for (std::streamsize i = 0; i < n; ++i) {
        if (s[i] != '\n') {
            pending_ += s[i];
            continue;
        }
        line_(pending_);
        pending_.clear();
    }
    return written;
}

}  // namespace gang
