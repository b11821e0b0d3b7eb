/*
 * Makes models on a simulated bus appear as kernel HID devices through uhid. Bus hotplug events
 * wake the loop thread (Run), which builds or retires a Served entry and queues the matching
 * create or destroy event for the changer thread. Each device has its own answering thread, which
 * turns the kernel's feature requests into calls on the bus handles and writes the replies. After
 * a destroy is written, the id goes back to the loop thread, which ends the answering thread and
 * closes its descriptors. Shutdown follows the same direction: loop, changer, then the devices.
 */
#include "sim/uhid/uhid_host.h"

#include "platform/hid/descriptor.h"

#include <linux/uhid.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace sim {

namespace {

using sim::PlugId;

// Each uhid event goes out in one write, so a short write counts as failure and is not continued.
// Only an interrupted call is repeated; after another error errno is left for the caller's
// message.
bool WriteEvent(int fd, const uhid_event& ev) {
    for (;;) {
        const ssize_t n = ::write(fd, &ev, sizeof ev);
        if (n == static_cast<ssize_t>(sizeof ev)) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

// One model served as a kernel device. Its own thread answers the kernel's
// requests; the other fields are set before that thread starts.
struct Served {
    PlugId id = 0;
    int fd = -1;
    int stopFd = -1;  // readable: the answering thread ends
    hid::ReportDescriptor descriptor;
    std::vector<std::string> paths;                     // bus paths per collection
    std::vector<std::unique_ptr<hid::Device>> handles;  // bus handles per collection
    bool leaving = false;                               // its UHID_DESTROY is queued (loop thread)
    std::thread answering;
};

}  // namespace

// The two mutexes are never held together: changeMutex covers the job queue and changerQuit, mutex
// covers the results and the sync counters. Keep it so, because jobs take mutex while other
// threads queue new jobs.
struct UhidHost::Impl {
    Options options;
    std::shared_ptr<sim::SimBus> bus;
    std::unique_ptr<hid::HotplugMonitor> monitor;
    int wakeFd = -1;
    std::atomic<bool> quit{false};
    std::thread thread;

    // Plug changes (UHID_CREATE2, UHID_DESTROY), in order, on a thread of
    // their own: a destroy can block in the kernel until another device's
    // feature request is answered.
    std::thread changer;
    std::mutex changeMutex;
    std::condition_variable changeReady;
    std::deque<std::function<void()>> changes;
    bool changerQuit = false;

    // Loop thread only (and the destructor, once the threads ended).
    std::map<PlugId, std::unique_ptr<Served>> served;
    // Has one entry per collection path, so the removal of any collection finds its device.
    std::map<std::string, PlugId> pathToId;

    mutable std::mutex mutex;  // guards what other threads read
    std::condition_variable done;
    std::set<PlugId> created;
    std::vector<std::string> errors;
    std::vector<PlugId> destroyed;  // UHID_DESTROY written; the loop ends their threads
    // Sync takes a ticket by raising syncRequested; a queued job later raises syncDone to the
    // value the loop saw.
    uint64_t syncRequested = 0, syncDone = 0;

    // May be called from any thread. A write that fails because the eventfd counter is full loses
    // nothing, as the descriptor is readable then anyway.
    void Wake() {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
    }

    // Locks mutex itself, so it must not be called with mutex held.
    void Fail(PlugId id, const std::string& why) {
        char head[48];
        std::snprintf(head, sizeof head, "plug %u: ", id);
        std::lock_guard<std::mutex> lock(mutex);
        errors.push_back(head + why);
    }

    void Run();
    void RunChanges();
    void Change(std::function<void()> job);
    void Arrive(const std::string& path);
    void Remove(const std::string& path);
    void Destroy(Served& s);
    void Answer(Served& s);
    void Serve(Served& s, uhid_event& in, uhid_event& out);
    void Release(Served& s);
    static int CollectionFor(const Served& s, uint8_t reportId);
};

// Picks the first collection that declares a feature report with this id. An id that none declares
// falls back to collection 0.
int UhidHost::Impl::CollectionFor(const Served& s, uint8_t reportId) {
    for (size_t c = 0; c < s.descriptor.collections.size(); ++c)
        if (s.descriptor.collections[c].featureBits.count(reportId)) return static_cast<int>(c);
    return 0;
}

// Looks only for the path of collection 0, so a device with three collections leads to one kernel
// device, not three. Early returns before the thread starts leave nothing in served.
void UhidHost::Impl::Arrive(const std::string& path) {
    PlugId id = 0;
    for (PlugId candidate : bus->PluggedIds())
        if (bus->PathOf(candidate, 0) == path) id = candidate;
    // Later collections of a device already served, or a device that left
    // again before we got here (its removal follows in the queue).
    if (id == 0 || served.count(id)) return;

    auto model = bus->Model(id);
    if (!model) return;
    std::vector<uint8_t> rd = options.descriptorFor ? options.descriptorFor(*model) : model->ReportDescriptor();
    // The upper limit also protects the copy into the fixed rd_data array further down.
    if (rd.empty() || rd.size() > HID_MAX_DESCRIPTOR_SIZE) {
        Fail(id, rd.empty() ? "the model has no report descriptor" : "report descriptor too long");
        return;
    }
    auto parsed = hid::ParseReportDescriptor(rd);
    if (!parsed) {
        Fail(id, "the model's report descriptor does not parse");
        return;
    }

    auto s = std::make_unique<Served>();
    s->id = id;
    s->descriptor = *parsed;
    const size_t collections = model->Collections().size();
    for (size_t c = 0; c < collections; ++c) {
        s->paths.push_back(bus->PathOf(id, static_cast<int>(c)));
        // The handle may be null; Serve checks it before use and answers with an error.
        s->handles.push_back(bus->Open(s->paths.back()));
    }

    // Non-blocking, so a read after a wakeup without an event returns at once and the answering
    // thread can still see its stop signal.
    s->fd = ::open(options.uhidPath.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (s->fd < 0) {
        Fail(id, "cannot open " + options.uhidPath + ": " + std::strerror(errno));
        return;
    }
    s->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s->stopFd < 0) {
        Fail(id, std::string("eventfd failed: ") + std::strerror(errno));
        ::close(s->fd);
        return;
    }
    // Shared because the job outlives this call and std::function needs something it can copy; the
    // event itself is several kilobytes.
    auto create = std::make_shared<uhid_event>();
    uhid_event& ev = *create;
    std::memset(&ev, 0, sizeof ev);
    ev.type = UHID_CREATE2;
    auto& c2 = ev.u.create2;
    std::snprintf(reinterpret_cast<char*>(c2.name), sizeof c2.name, "%s %04X:%04X", options.namePrefix.c_str(),
                  model->VendorId(), model->ProductId());
    std::snprintf(reinterpret_cast<char*>(c2.phys), sizeof c2.phys, "devsim/uhid/%u", id);
    c2.rd_size = static_cast<uint16_t>(rd.size());
    c2.bus = 0x03;  // BUS_USB: the kernel names the device 0003:VVVV:PPPP.NNNN
    c2.vendor = model->VendorId();
    c2.product = model->ProductId();
    c2.version = 0x0100;
    std::memcpy(c2.rd_data, rd.data(), rd.size());
    for (auto& p : s->paths) pathToId[p] = id;
    const int fd = s->fd;
    Served* raw = s.get();
    // Answering starts before the create event is queued, since the kernel may send requests as
    // soon as the device exists. The raw pointer stays valid when s moves into the map, and
    // Release joins the thread before the entry is erased.
    s->answering = std::thread([this, raw] { Answer(*raw); });
    served.emplace(id, std::move(s));
    // The descriptor is still open when this runs: it is closed only after the device's destroy
    // job, which is queued later, or after the changer has ended.
    Change([this, id, fd, create] {
        if (!WriteEvent(fd, *create)) {
            Fail(id, std::string("UHID_CREATE2 failed: ") + std::strerror(errno));
            return;
        }
        std::lock_guard<std::mutex> lock(mutex);
        created.insert(id);
    });
}

// The device keeps answering until its UHID_DESTROY is written: the kernel
// fails what is still pending then, as on a real unplug.
void UhidHost::Impl::Destroy(Served& s) {
    // With the paths gone, removal events for the device's other collections find nothing and
    // cannot queue a second destroy.
    for (auto& p : s.paths) pathToId.erase(p);
    s.leaving = true;
    const int fd = s.fd;
    const PlugId id = s.id;
    // Copies the descriptor and the id instead of referring to s, so the job does not touch an
    // entry that belongs to the loop thread.
    Change([this, fd, id] {
        uhid_event ev;
        std::memset(&ev, 0, sizeof ev);
        ev.type = UHID_DESTROY;
        // The result is ignored on purpose of cleanup: a device whose create failed must also be
        // handed back and released.
        WriteEvent(fd, ev);
        {
            std::lock_guard<std::mutex> lock(mutex);
            created.erase(id);
            destroyed.push_back(id);
        }
        // Comes after the id is in destroyed, so the loop thread finds it there when it wakes.
        Wake();
    });
}

// Ends the answering thread and closes the descriptors.
void UhidHost::Impl::Release(Served& s) {
    // Stop, join, close, in this order: a descriptor closed earlier could have its number reused
    // while the thread still polls it. The join waits for a request in progress.
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(s.stopFd, &one, sizeof one);
    if (s.answering.joinable()) s.answering.join();
    ::close(s.fd);
    ::close(s.stopFd);
}

// Jobs run one at a time in the order queued, so a create is written before the destroy of the
// same device.
void UhidHost::Impl::Change(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(changeMutex);
        changes.push_back(std::move(job));
    }
    changeReady.notify_one();
}

void UhidHost::Impl::RunChanges() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(changeMutex);
            changeReady.wait(lock, [&] { return changerQuit || !changes.empty(); });
            // Checked only after the wait, so on quitting the jobs still queued are run first.
            if (changes.empty()) return;  // quitting, and everything done
            job = std::move(changes.front());
            changes.pop_front();
        }
        // Runs without the lock, so others can go on queueing while a destroy blocks in the
        // kernel.
        job();
    }
}

void UhidHost::Impl::Remove(const std::string& path) {
    auto it = pathToId.find(path);
    if (it == pathToId.end()) return;
    auto s = served.find(it->second);
    // A device already on its way out needs no second destroy.
    if (s == served.end() || s->second->leaving) return;
    Destroy(*s->second);
}

void UhidHost::Impl::Answer(Served& s) {
    auto in = std::make_unique<uhid_event>();
    auto out = std::make_unique<uhid_event>();
    for (;;) {
        // Rebuilt each round, so revents is zero after an interrupted poll and neither test below
        // acts on old flags.
        pollfd fds[2] = {{s.fd, POLLIN, 0}, {s.stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        // Tested first, so a stop wins over waiting requests. The stop descriptor is never read
        // and stays readable.
        if (fds[1].revents & POLLIN) return;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) Serve(s, *in, *out);
    }
}

// Handles one event per call. Each get or set request gets a reply, also when it fails, since the
// kernel's caller would otherwise wait for its timeout.
void UhidHost::Impl::Serve(Served& s, uhid_event& ev, uhid_event& reply) {
    const ssize_t n = ::read(s.fd, &ev, sizeof ev);
    if (n <= 0) return;
    // The plug changes a report causes (a model leaving and coming back)
    // wait until its reply is out, as a real device acknowledges first.
    const sim::SimBus::DeferScope answerFirst;
    std::memset(&reply, 0, sizeof reply);
    if (ev.type == UHID_GET_REPORT) {
        const auto& rq = ev.u.get_report;
        reply.type = UHID_GET_REPORT_REPLY;
        auto& r = reply.u.get_report_reply;
        // The kernel pairs a reply with its request by this id.
        r.id = rq.id;
        // Failure is the default; only a completed read below clears it.
        r.err = EIO;
        const size_t len = s.descriptor.FeatureReportLength(rq.rnum);
        const int c = CollectionFor(s, rq.rnum);
        if (rq.rtype == UHID_FEATURE_REPORT && len > 0 && len <= UHID_DATA_MAX &&
            c < static_cast<int>(s.handles.size()) && s.handles[c]) {
            // The models route by byte 0, so the report id must be in place before the call.
            r.data[0] = rq.rnum;
            if (s.handles[c]->GetFeature(r.data, len)) {
                r.err = 0;
                r.size = static_cast<uint16_t>(len);
            }
        }
        WriteEvent(s.fd, reply);
    } else if (ev.type == UHID_SET_REPORT) {
        const auto& rq = ev.u.set_report;
        reply.type = UHID_SET_REPORT_REPLY;
        auto& r = reply.u.set_report_reply;
        r.id = rq.id;
        r.err = EIO;
        const int c = CollectionFor(s, rq.rnum);
        // Keeps the length within the event's data array; a request with no data is answered with
        // EIO.
        const size_t len = std::min<size_t>(rq.size, UHID_DATA_MAX);
        if (rq.rtype == UHID_FEATURE_REPORT && len > 0 && c < static_cast<int>(s.handles.size()) && s.handles[c] &&
            s.handles[c]->SetFeature(rq.data, len).Ok())
            r.err = 0;
        WriteEvent(s.fd, reply);
    }
    // UHID_START/STOP/OPEN/CLOSE/OUTPUT need no answer.
}

void UhidHost::Impl::Run() {
    while (!quit.load()) {
        pollfd wakeup{wakeFd, POLLIN, 0};
        if (::poll(&wakeup, 1, -1) < 0 && errno != EINTR) break;
        uint64_t target;
        {
            std::lock_guard<std::mutex> lock(mutex);
            target = syncRequested;
        }
        if (wakeup.revents & POLLIN) {
            uint64_t count;
            [[maybe_unused]] ssize_t n = ::read(wakeFd, &count, sizeof count);
        }
        std::vector<PlugId> gone;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Swapped out so that mutex is free during Release, which can wait for a model to
            // finish a request.
            gone.swap(destroyed);
        }
        for (PlugId id : gone) {
            auto it = served.find(id);
            // The id stays in served until this point, which keeps Arrive from serving it twice.
            if (it == served.end()) continue;
            Release(*it->second);
            served.erase(it);
        }
        for (const auto& e : monitor->TakeEvents()) {
            if (e.kind == hid::HotplugEvent::Kind::Arrival)
                Arrive(e.path);
            else
                Remove(e.path);
        }
        // Done once the changes queued so far are carried out.
        Change([this, target] {
            {
                std::lock_guard<std::mutex> lock(mutex);
                syncDone = std::max(syncDone, target);
            }
            done.notify_all();
        });
    }
    // Queues a destroy for each remaining device. The changer is still running and writes them
    // before it ends.
    for (auto& [id, s] : served)
        if (!s->leaving) Destroy(*s);
}

UhidHost::UhidHost() : UhidHost(Options{}) {}

UhidHost::UhidHost(Options options)
    : bus_(std::make_shared<sim::SimBus>(platform::RealClock(), sim::NoLatency())), impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    impl_->bus = bus_;
    impl_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    impl_->monitor = bus_->CreateMonitor();
    Impl* impl = impl_.get();
    // Set after wakeFd exists, because the callback writes to it. The threads start last, as they
    // use all the fields set above.
    impl_->monitor->SetWakeup([impl] { impl->Wake(); });
    impl_->changer = std::thread([impl] { impl->RunChanges(); });
    impl_->thread = std::thread([impl] { impl->Run(); });
}

UhidHost::~UhidHost() {
    impl_->quit = true;
    impl_->Wake();
    // The loop ends first because it queues jobs; then the changer can empty its queue for good.
    impl_->thread.join();
    {
        std::lock_guard<std::mutex> lock(impl_->changeMutex);
        impl_->changerQuit = true;
    }
    impl_->changeReady.notify_one();
    impl_->changer.join();
    // All destroy events are written by now and both threads have ended, so served can be used
    // here without a lock.
    for (auto& [id, s] : impl_->served) impl_->Release(*s);
    impl_->served.clear();
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->syncDone = impl_->syncRequested;
    }
    impl_->done.notify_all();
    // The monitor's callback and the destroy jobs both write to wakeFd, so it is closed last.
    impl_->monitor.reset();
    ::close(impl_->wakeFd);
}

// Opening the node creates no device by itself; this only tests that it exists and may be read and
// written.
bool UhidHost::Available(const std::string& uhidPath) {
    const int fd = ::open(uhidPath.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Returns when the bus has the model; the kernel device follows on the other threads.
PlugId UhidHost::Plug(const std::shared_ptr<sim::DeviceModel>& model) { return bus_->Plug(model); }

bool UhidHost::Unplug(PlugId id) { return bus_->Unplug(id); }

void UhidHost::Sync() {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    const uint64_t ticket = ++impl_->syncRequested;
    impl_->Wake();
    // If syncRequested was 4, the ticket is 5 and the wait ends at syncDone >= 5 or on shutdown.
    // The wait releases mutex, which the job needs to raise the counter.
    impl_->done.wait(lock, [&] { return impl_->syncDone >= ticket || impl_->quit.load(); });
}

// True from the written create event until the destroy event is written; it does not tell whether
// a device node has appeared yet.
bool UhidHost::IsCreated(PlugId id) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->created.count(id) > 0;
}

// Returns a copy of all failures so far; reading does not clear them.
std::vector<std::string> UhidHost::Errors() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->errors;
}

}  // namespace sim
