// Measures a hot-plug burst: the real slot engine plays the window and
// handles the queued hot-plug events as the main window does (every event
// queued when it turns to them, together), on the calling thread, while a
// counting wrapper around the backend records what each enumeration costs. Used by hotplug_bench (simulated bus) and by
// the VM benchmark (real kernel, uhid devices).
#pragma once

#include "platform/hid/hid.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hotplug {

struct BurstSetup {
    std::shared_ptr<hid::Backend> backend;         // what the engine lists and opens
    std::unique_ptr<hid::HotplugMonitor> monitor;  // that backend's events
    std::function<void()> plugAll;                 // plugs the burst's mice
    int mice = 1;                                  // how many slots must end up bound
    std::chrono::seconds limit{120};               // a burst that takes longer has failed
    int steadyEnumerations = 10;                   // timed enumerations once settled
};

// One turn of the window thread that handled events.
struct HandlerSample {
    size_t interfaces = 0;  // collections its listing gave
    double ms = 0;          // the whole turn: enumeration, binding, buttons
};

struct BurstFigures {
    int mice = 0;
    bool settled = false;  // every mouse bound to slots 1..n in time
    std::string problem;   // why not, when not
    double firstPlugToLastBoundMs = 0;
    double firstPlugToSettledMs = 0;  // every event handled, the queue empty
    int events = 0;
    int turns = 0;         // turns of the window thread that handled events
    int enumerations = 0;  // listings the engine ran
    int opens = 0;
    int enterIspRequests = 0;
    double longestStretchMs = 0;  // the window thread's longest busy stretch: one turn
    // Over the bursts MedianBurst chose from (one: this one's).
    int bursts = 1;
    double fastestSettledMs = 0, slowestSettledMs = 0;
    // The slowest single backend calls the window thread made.
    double longestListingMs = 0;
    double longestOpenMs = 0;
    double longestFeatureMs = 0;
    int featureCallsOverOneSecond = 0;
    std::vector<HandlerSample> handlers;
    // Enumerations alone once the burst settled, timed on the settled bus,
    // and their parts: the listing, and one open and close of a collection.
    size_t steadyInterfaces = 0;
    double steadyEnumerationMs = 0;
    double steadyListingMs = 0;
    double steadyOpenCloseMs = 0;
};

// Plugs the burst, handles the events until the n mice are bound (or the
// limit passes), then times steadyEnumerations enumerations.
BurstFigures RunBurst(BurstSetup& setup);

// Of several bursts of one size: the one with the median settling time,
// with the longest busy stretch and the settling spread of them all.
BurstFigures MedianBurst(std::vector<BurstFigures> bursts);

// The figures of several bursts, with the goals, as one table.
void PrintFigures(std::FILE* out, const std::vector<BurstFigures>& runs);

}  // namespace hotplug
