// Busy loops a benchmark starts beside itself, so that a measurement under
// load is one command and can be repeated: `--busy-loops N` on every
// benchmark that measures under load.
#pragma once

#include <string>

namespace bench_load {

// The option every such benchmark takes, and how many loops it starts
// when the option is not given.
inline constexpr const char* kBusyLoopsOption = "--busy-loops";
inline constexpr int kDefaultBusyLoops = 2;

// Busy loops (sh -c 'while :; do :; done'; threads on Windows) that compete
// for the cores while the object lives; they die with it, and with this
// process if it is killed.
class BusyLoad {
public:
    explicit BusyLoad(int loops);
    ~BusyLoad();
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;
    int Running() const;

private:
    struct Impl;
    Impl* impl_;
};

// "two busy loops", "one busy loop", "5 busy loops".
std::string BusyLoopsText(int loops);

}  // namespace bench_load
