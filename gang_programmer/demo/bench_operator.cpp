#include "gang_programmer/demo/bench_operator.h"

#include <algorithm>
#include <cstdio>
#include <charconv>
#include <optional>
#include <stdexcept>
#include <string_view>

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

// Moves past `what` when the text goes on with it at pos.
bool Eat(std::string_view text, size_t& pos, std::string_view what) {
    if (text.substr(pos).substr(0, what.size()) != what) return false;
    pos += what.size();
    return true;
}

// The decimal number at pos (digits only), moving past it.
std::optional<int> Number(std::string_view text, size_t& pos) {
    if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return std::nullopt;
    int value = 0;
    const char* const first = text.data() + pos;
    const auto [last, error] = std::from_chars(first, text.data() + text.size(), value);
    if (error != std::errc()) return std::nullopt;
    pos += static_cast<size_t>(last - first);
    return value;
}

// "passed", "failed" or "stopped" at pos: whether it is a pass.
std::optional<bool> Outcome(std::string_view text, size_t pos) {
    if (Eat(text, pos, "passed")) return true;
    if (Eat(text, pos, "failed") || Eat(text, pos, "stopped")) return false;
    return std::nullopt;
}

// The console's bound and result lines, as text or JSON (cli.cpp's
// RunResultLine and the binding report); nothing for any other line.
std::optional<ConsoleEvent> ParseConsoleLine(std::string_view line) {
    ConsoleEvent e;
    size_t pos = 0;
    if (Eat(line, pos, R"({"event":")")) {
        if (Eat(line, pos, "bound"))
            e.bound = true;
        else if (!Eat(line, pos, "result"))
            return std::nullopt;
        if (!Eat(line, pos, R"(","slot":)")) return std::nullopt;
        const auto slot = Number(line, pos);
        if (!slot || !Eat(line, pos, R"(,"path":")")) return std::nullopt;
        const size_t quote = line.find('"', pos);
        if (quote == std::string_view::npos) return std::nullopt;
        e.slot = *slot;
        e.path = std::string(line.substr(pos, quote - pos));
        if (!e.bound) {
            constexpr std::string_view kResult = R"("result":")";
            const size_t at = line.find(kResult);
            const auto passed = at == std::string_view::npos ? std::nullopt : Outcome(line, at + kResult.size());
            if (!passed) return std::nullopt;
            e.passed = *passed;
        }
        return e;
    }
    if (!Eat(line, pos, "slot ")) return std::nullopt;
    const auto slot = Number(line, pos);
    if (!slot || !Eat(line, pos, ": ")) return std::nullopt;
    e.slot = *slot;
    if (Eat(line, pos, "bound ")) {
        // The path runs to the next space, and one must follow it.
        const size_t space = line.find(' ', pos);
        if (space == std::string_view::npos || space == pos) return std::nullopt;
        e.bound = true;
        e.path = std::string(line.substr(pos, space - pos));
        return e;
    }
    const auto passed = Outcome(line, pos);
    if (!passed) return std::nullopt;
    e.passed = *passed;
    return e;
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
