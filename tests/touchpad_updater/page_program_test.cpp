/*
 * Checks the firmware transfer on a simulated touchpad, from page checksums up to whole burns with
 * retries, faults and stops. BurnTest does the common work: Prepare writes the files, plugs the
 * touchpad in and takes its handles, and Burn makes one BurnFirmware call. Afterwards the bus
 * record, notes_, sleeps_ and log_ hold the reports, the progress, the pauses and the log lines to
 * compare. PassingAttempt builds the expected reports from the image alone. Faults are set after
 * Prepare, because they belong to the touchpad it plugged in.
 */
#include "tests/support/quillet/quillet_fixture.h"

#include "touchpad_updater/hidfind.h"
#include "touchpad_updater/page_program.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace quillet::testing {
namespace {

using sim::Exchange;

// --- checksums -------------------------------------------------------------

TEST(CalcPageChecksums, WorkedValues) {
    // The checksum is not a plain sum of bytes: 1024 times 0xFF adds up to 0x3FC00, which would
    // leave 0xFC00 in 16 bits, while the all FF page must give 0x8E81.
    struct Case {
        const char* name;
        std::vector<uint8_t> page;
        uint32_t sum;
    };
    std::vector<uint8_t> ramp(1024);
    for (int i = 0; i < 1024; ++i) ramp[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> one(1024, 0), ffThen1(1024, 0);
    one[0] = 0x01;
    ffThen1[0] = 0xFF;
    ffThen1[1] = 0x01;
    const Case cases[] = {
        {"zeros", std::vector<uint8_t>(1024, 0), 0x0000},
        {"01 then zeros", one, 0x0001},
        {"FF 01 then zeros", ffThen1, 0x0100},
        {"all FF", std::vector<uint8_t>(1024, 0xFF), 0x8E81},
        {"0..255 four times", ramp, 0xF8E2},
    };
    for (const auto& c : cases) {
        // The page under test sits at page 5; the others are zero.
        std::vector<uint8_t> flash(kImageSize, 0);
        std::copy(c.page.begin(), c.page.end(), flash.begin() + 5 * kPageSize);
        const auto nSum = CalcPageChecksums(flash.data());
        EXPECT_EQ(nSum[5], c.sum) << c.name;
        // The neighbour page must stay at zero, which shows that each sum starts and ends at its
        // own page boundary.
        EXPECT_EQ(nSum[4], 0u) << c.name;
        // The simulator has its own checksum code. Holding it to the same constants lets the later
        // tests use it as an independent reference.
        EXPECT_EQ(sim::TouchpadModel::PageChecksum(c.page.data()), c.sum) << c.name;
    }
}

// --- BurnFirmware -------------------------------------------------------------

std::vector<uint8_t> Report(std::initializer_list<uint8_t> bytes) {
    // Reports are 8 bytes long, so the bytes not named are sent as zeros.
    std::vector<uint8_t> r(bytes);
    r.resize(8, 0);
    return r;
}

// One feature report as the bus should have recorded it; for a Get, data is the touchpad's answer.
struct Expected {
    Exchange::Op op;
    int collection;
    std::vector<uint8_t> data;
};

// Every report of one passing attempt, built from the image by the rules of
// the protocol.
std::vector<Expected> PassingAttempt(const std::vector<uint8_t>& image) {
    constexpr int kCmd = sim::TouchpadModel::kCommand, kDat = sim::TouchpadModel::kData;
    std::vector<uint8_t> flash(image);
    flash.resize(kImageSize, 0);
    std::vector<Expected> out;
    out.push_back({Exchange::Op::Set, kCmd, Report({0x30, 0x91, 0x03})});
    out.push_back({Exchange::Op::Get, kCmd, Report({0x30, 'O', 'K'})});
    for (int p = 0; p < kPageCount; ++p) {
        out.push_back({Exchange::Op::Set, kCmd, Report({0x30, 0x94, static_cast<uint8_t>(p)})});
        // The buffer is made once per page and not cleared between reports, because the bytes left
        // over from one report are part of the next expected one. The command bytes put in here do
        // not survive: report 0 overwrites all eight.
        std::vector<uint8_t> data = Report({0x30, 0x94, static_cast<uint8_t>(p)});
        size_t pos = static_cast<size_t>(p) * kPageSize;
        for (int j = 0; j < kReportsPerPage; ++j) {
            // 146 reports of 7 bytes carry 1022 bytes, and the last one brings the 2 that are
            // missing to 1024. Its other five bytes still hold image bytes 1017 to 1021 from
            // report 145.
            const size_t n = j < 146 ? 7 : 2;
            data[0] = 0x31;
            std::copy(flash.begin() + pos, flash.begin() + pos + n, data.begin() + 1);
            pos += n;
            out.push_back({Exchange::Op::Set, kDat, data});
        }
        // The touchpad answers with the high byte first, then the low byte, then a status of 1.
        // For the ramp page, 0xF8E2 would come back as 0xF8, 0xE2, 0x01.
        const uint16_t sum = sim::TouchpadModel::PageChecksum(flash.data() + p * kPageSize);
        out.push_back({Exchange::Op::Set, kCmd, Report({0x30, 0x92, 0x05})});
        out.push_back({Exchange::Op::Get, kCmd,
                       Report({0x30, 0x00, static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum & 0xFF), 0x01})});
    }
    out.push_back({Exchange::Op::Set, kCmd, Report({0x30, 0x93, 0x04})});
    out.push_back({Exchange::Op::Get, kCmd, Report({0x30, 0x93})});
    return out;
}

class BurnTest : public QuilletFixture {
protected:
    // The order matters: the config must be on disk before it is loaded, and the ids must be
    // loaded before FindDevice can match the touchpad. The record is cleared and the sleep hook
    // set last, so that both begin with the first step of the burn.
    void Prepare(const std::vector<uint8_t>& image, const std::string& config = {}) {
        WriteConfig(config);
        WriteImage(image);
        LoadConfig(Updater());
        PlugTouchpad();
        // gtest's fatal assertions need a function that returns void, which is why the handles are
        // passed on through members and not returned.
        ASSERT_TRUE(FindDevice(Updater(), *bus_));
        Updater().context.GetHandles(hDevice_, hData_);
        bus_->ClearRecord(plugId_);
        clock_->SetSleepHook([this](platform::Duration d) { sleeps_.push_back(d); });
    }
    records::Outcome Burn() {
        // Just the log is cleared here, so that it drops the lines of the device search. notes_,
        // sleeps_ and stop_ keep what an earlier burn in the same test left in them.
        log_.Clear();
        return BurnFirmware(Updater(), hDevice_.get(), hData_.get(), Updater().context.dumpFilePath, &notes_, pauses_,
                            &stop_);
    }
    std::vector<Exchange> Record() { return bus_->Record(plugId_); }

    // These references keep both devices open while BurnFirmware works with the raw pointers.
    std::shared_ptr<hid::Device> hDevice_, hData_;
    NotifyRecorder notes_;
    std::atomic<bool> stop_{false};
    std::vector<platform::Duration> sleeps_;
};

TEST_F(BurnTest, WholeTransferSendsExactlyTheDescribedReports) {
    const auto image = TestImage();
    Prepare(image);
    ASSERT_TRUE(Burn().Passed());

    const auto record = Record();
    const auto expected = PassingAttempt(image);
    // The loop below indexes expected by the record's length, so a difference in size must end the
    // test here. A passing attempt has 2 + 16 x 150 + 2 = 2404 reports.
    ASSERT_EQ(record.size(), expected.size());
    for (size_t i = 0; i < record.size(); ++i) {
        EXPECT_EQ(record[i].op, expected[i].op) << i;
        EXPECT_EQ(record[i].collection, expected[i].collection) << i;
        EXPECT_EQ(record[i].data, expected[i].data) << i;
    }
    // Page 3, report 10 carries image bytes 3142..3148.
    const size_t page3 = 2 + 3 * 150;  // init set and get, then 150 per page
    // Index 452 is the start command of page 3, so its data report 10 is at 463. The image offset
    // is 3 x 1024 + 10 x 7 = 3142.
    const auto& r10 = record[page3 + 1 + 10].data;
    EXPECT_EQ(std::vector<uint8_t>(r10.begin() + 1, r10.end()),
              std::vector<uint8_t>(image.begin() + 3142, image.begin() + 3149));
    // The last report of page 0: 0x31, bytes 1022, 1023, then 1017..1021 again.
    EXPECT_EQ(record[2 + 1 + 146].data, (std::vector<uint8_t>{0x31, image[1022], image[1023], image[1017], image[1018],
                                                              image[1019], image[1020], image[1021]}));
    EXPECT_EQ(touchpad_->Flash(), image);

    // Pauses in order: 10, per page 15 + 147 x 5 + 30 + 6, then 30 and 5.
    std::vector<platform::Duration> pauses{platform::Ms(10)};
    for (int p = 0; p < kPageCount; ++p) {
        pauses.push_back(platform::Ms(15));
        for (int j = 0; j < kReportsPerPage; ++j) pauses.push_back(platform::Ms(5));
        pauses.push_back(platform::Ms(30));
        pauses.push_back(platform::Ms(6));
    }
    pauses.push_back(platform::Ms(30));
    pauses.push_back(platform::Ms(5));
    // The list adds up to about 12.6 s, which pass on the virtual clock. Comparing the whole
    // sequence also catches a pause that has the right length but stands in the wrong place.
    EXPECT_EQ(sleeps_, pauses);

    // An attempt opens with 5, and page p then posts 10 + 5 x p when it is done, so page 15 gives
    // 85. The closing 100 comes from the end of the burn.
    std::vector<intptr_t> progress{5};
    for (int v = 10; v <= 85; v += 5) progress.push_back(v);
    progress.push_back(100);
    EXPECT_EQ(notes_.Progress(), progress);

    // The checksums of the image are logged for all pages before the first answer is read back, so
    // the log has two blocks of lines and not pairs.
    const auto nSum = CalcPageChecksums(image.data());
    std::vector<std::string> lines;
    char text[128];
    for (int p = 0; p < kPageCount; ++p) {
        std::snprintf(text, sizeof text, "Page %d Checksum = 0x%04x", p, nSum[p]);
        lines.push_back(text);
    }
    for (int p = 0; p < kPageCount; ++p) {
        std::snprintf(text, sizeof text, "Get Page %d Checksum: high=0x%02x, low=0x%02x", p, nSum[p] >> 8,
                      nSum[p] & 0xFF);
        lines.push_back(text);
    }
    EXPECT_EQ(log_.Lines(), lines);
}

TEST_F(BurnTest, ShortImageIsPaddedWithZeros) {
    // 10000 bytes fill pages 0 to 8 and 784 bytes of page 9. Page 10 is therefore the first one
    // made of padding alone, and its checksum is 0.
    const auto image = TestImage(10000);
    Prepare(image);
    ASSERT_TRUE(Burn().Passed());
    auto padded = image;
    padded.resize(kImageSize, 0);
    EXPECT_EQ(touchpad_->Flash(), padded);
    const auto record = Record();
    // PassingAttempt pads the short image in the same way, so the zero pages are expected to be
    // sent like any other and not skipped.
    const auto expected = PassingAttempt(image);
    ASSERT_EQ(record.size(), expected.size());
    for (size_t i = 0; i < record.size(); ++i) EXPECT_EQ(record[i].data, expected[i].data) << i;
    EXPECT_EQ(log_.Count("Page 10 Checksum = 0x0000"), 1);
}

struct FailureCase;
// gtest finds this function by the argument type and prints the case's name; without it a failing
// case would be shown as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os);

struct FailureCase {
    const char* name;
    sim::TouchpadModel::Faults faults;
    // Counts the tries in total, not the extra ones: 5 gives 5 attempts with 4 "Retry" lines
    // between them, and 0 still gives one attempt.
    int retryCnt;
    bool passed;
    int attempts;          // init burn commands the touchpad saw
    const char* failLine;  // logged once per failed attempt
    int failLines;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class BurnFailureTest : public BurnTest, public ::testing::WithParamInterface<FailureCase> {};

// Starts from the simulator's defaults and lets the caller change single fields, so a case names
// just the fault it is about.
sim::TouchpadModel::Faults Faults(const std::function<void(sim::TouchpadModel::Faults&)>& edit) {
    sim::TouchpadModel::Faults f;
    edit(f);
    return f;
}

TEST_P(BurnFailureTest, FailsTheAttemptAndRetriesFromTheStart) {
    const auto& c = GetParam();
    Prepare(TestImage(), "RetryCnt=" + std::to_string(c.retryCnt) + "\n");
    touchpad_->SetFaults(c.faults);
    EXPECT_EQ(Burn().Passed(), c.passed);
    EXPECT_EQ(touchpad_->InitCount(), c.attempts);
    EXPECT_EQ(log_.Count(c.failLine), c.failLines);
    // The line stands between two attempts, so one attempt logs none and the last failure is not
    // followed by it.
    EXPECT_EQ(log_.Count("Retry"), c.attempts - 1);
    // Every attempt starts at 5; 100 comes once, at the end.
    const auto progress = notes_.Progress();
    ASSERT_FALSE(progress.empty());
    // The final 100 is posted for a failed burn as well, so it says that the burn is over and not
    // that it passed.
    EXPECT_EQ(progress.back(), 100);
    EXPECT_EQ(std::count(progress.begin(), progress.end(), 5), c.attempts);
    EXPECT_EQ(std::count(progress.begin(), progress.end(), 100), 1);
}

// Status0 expects no line for page 1, because the attempt ends at page 0. NoEndReply fails after
// all pages went over, with EPIPE (0x20), and still starts again from the beginning.
// Page7OnceThenPass needs two attempts of its five, since the fault goes away after one wrong
// answer.
INSTANTIATE_TEST_SUITE_P(
    Faults, BurnFailureTest,
    ::testing::Values(
        FailureCase{"KO", Faults([](auto& f) { f.initReply1 = 'K', f.initReply2 = 'O'; }), 1, false, 1,
                    "Init Fw Failed.", 1},
        FailureCase{"Status0", Faults([](auto& f) { f.checksumStatus = 0; }), 1, false, 1, "Get Page 1 Checksum", 0},
        FailureCase{"NeverAnswersFiveTries", Faults([](auto& f) { f.commandGetFails = true; }), 5, false, 5,
                    "Init Fw Failed.", 5},
        FailureCase{"RetryCntZeroIsOneTry", Faults([](auto& f) { f.commandGetFails = true; }), 0, false, 1,
                    "Init Fw Failed.", 1},
        FailureCase{"NoEndReply", Faults([](auto& f) { f.endReplyFails = true; }), 2, false, 2,
                    "Get end failed. err=0x20", 2},
        FailureCase{"Page7OnceThenPass", Faults([](auto& f) { f.badChecksumPage = 7, f.badChecksumTimes = 1; }), 5,
                    true, 2, "Retry", 1}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(BurnTest, StatusZeroLogsTheDeviceChecksum) {
    const auto image = TestImage();
    Prepare(image, "RetryCnt=1\n");
    touchpad_->SetFaults(Faults([](auto& f) { f.checksumStatus = 0; }));
    EXPECT_FALSE(Burn().Passed());
    // The simulator returns the right checksum here and just a status of 0, so the logged value
    // equals the image's own sum. The attempt must fail all the same.
    const uint16_t sum = sim::TouchpadModel::PageChecksum(image.data());
    char text[128];
    std::snprintf(text, sizeof text, "Checksum unmatch for page 0. devsum high=0x%x, low=0x%x", sum >> 8, sum & 0xFF);
    EXPECT_EQ(log_.Count(text), 1);
}

TEST_F(BurnTest, FailureAtPage7RetriesFromInitAndPage0) {
    const auto image = TestImage();
    Prepare(image, "RetryCnt=2\n");
    touchpad_->SetFaults(Faults([](auto& f) { f.badChecksumPage = 7, f.badChecksumTimes = 1; }));
    ASSERT_TRUE(Burn().Passed());
    const auto record = Record();
    // First attempt: init, pages 0..7 (150 reports each), then the retry.
    const size_t firstAttempt = 2 + 8 * 150;
    const auto second = PassingAttempt(image);
    // The failed attempt leaves 1202 reports: 2 for the init and 150 for each of the pages 0 to 7,
    // as page 7 is sent in full before its checksum is found wrong. A complete attempt of 2404
    // follows.
    ASSERT_EQ(record.size(), firstAttempt + second.size());
    for (size_t i = 0; i < second.size(); ++i) EXPECT_EQ(record[firstAttempt + i].data, second[i].data) << i;
    EXPECT_EQ(log_.Count("Retry"), 1);
    const auto progress = notes_.Progress();
    // 5 .. 40 (pages 0..6), then 5 again and up to 85, then 100.
    std::vector<intptr_t> want{5, 10, 15, 20, 25, 30, 35, 40, 5};
    for (int v = 10; v <= 85; v += 5) want.push_back(v);
    want.push_back(100);
    EXPECT_EQ(progress, want);
    // The failed attempt's pause before the retry.
    EXPECT_EQ(std::count(sleeps_.begin(), sleeps_.end(), platform::Ms(20)), 1);
}

TEST_F(BurnTest, MissingFirmwareFileFailsAtOnceWithoutMessages) {
    Prepare(TestImage());
    // The device search in Prepare may have logged lines, and the test ends by checking that the
    // log is empty.
    log_.Clear();
    std::vector<std::string> paths{std::string(), Folder() + "missing.dump"};
#ifndef _WIN32
    // A FIFO never opens as an image (opening it would wait for a writer).
    ASSERT_EQ(::mkfifo((Folder() + "pipe.dump").c_str(), 0600), 0);
    paths.push_back(Folder() + "pipe.dump");
#endif
    for (const std::string& path : paths) {
        EXPECT_FALSE(BurnFirmware(Updater(), hDevice_.get(), hData_.get(), path, &notes_, pauses_).Passed());
    }
    // A file that cannot be read ends the burn before the first progress message, so not even the
    // closing 100 is posted.
    EXPECT_TRUE(notes_.Posts().empty());
    EXPECT_TRUE(Record().empty());
    EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(BurnTest, UnplugMidTransferFailsEveryAttempt) {
    Prepare(TestImage(), "RetryCnt=3\n");
    // The index counts from 1: 2 init reports and 300 for pages 0 and 1, so page 2 starts at 303,
    // its data report 0 is 304 and data report 96 is 400.
    bus_->SetFault(plugId_, [](const sim::FaultContext& f) {
        return f.index == 400 ? sim::FaultAction::Unplug : sim::FaultAction::Pass;
    });
    EXPECT_FALSE(Burn().Passed());
    // Report 400 is page 2's data report 96: its failure ends the attempt;
    // the later attempts fail at once on the init burn command. The device
    // is gone: ENODEV (0x13), as hidraw answers.
    EXPECT_EQ(log_.Count("Write block 96 failed. err=0x13"), 1);
    EXPECT_EQ(log_.Count("Send init burn cmd failed. err=0x13"), 2);
    EXPECT_EQ(log_.Count("Retry"), 2);
    EXPECT_EQ(notes_.Progress().back(), 100);
}

TEST_F(BurnTest, StopEndsTheTransferAtTheNextReport) {
    Prepare(TestImage());
    int reports = 0;
    bus_->SetFault(plugId_, [&](const sim::FaultContext&) {
        // The flag is raised while report 50 is on its way and that report still passes, so the
        // record holds exactly 50. This is data report 46 of page 0.
        if (++reports == 50) stop_ = true;
        return sim::FaultAction::Pass;
    });
    EXPECT_FALSE(Burn().Passed());
    EXPECT_EQ(Record().size(), 50u);
    EXPECT_EQ(log_.Count("Retry"), 0);
    // A stopped burn posts no closing 100, unlike a failed one, and page 0 was not finished, so
    // the 5 from the start is all there is.
    EXPECT_EQ(notes_.Progress(), std::vector<intptr_t>{5});
}

TEST_F(BurnTest, RealTimeTransferWithoutReportPauses) {
    const auto image = TestImage();
    // At the default of 5 ms, the pauses after data reports would take 16 x 147 x 5 ms = 11.76 s
    // of real time.
    Prepare(image, "MS=0\n");
    // Real time: the bus keeps its virtual clock, the pauses are real.
    pauses_ = RealPauseClock();
    EXPECT_TRUE(Burn().Passed());
    EXPECT_EQ(touchpad_->Flash(), image);
    EXPECT_EQ(notes_.Progress().back(), 100);
}

// --- outcomes ---------------------------------------------------------------

using records::ResultCode;

// Pads to four digits, as the outcome texts do: 0x1F becomes 0x001f.
std::string Hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}
// What the simulated bus says for a rejected report and a device that left,
// as hidraw does.
std::string Stalled() { return std::generic_category().message(EPIPE); }
// The text comes from the running system's own error messages, so the expected details fit
// whatever wording the platform uses.
std::string Gone() { return std::generic_category().message(ENODEV); }
// The image must reach to the end of the page asked for, since the checksum reads a whole page
// from there.
uint16_t PageSum(const std::vector<uint8_t>& image, int page) {
    return sim::TouchpadModel::PageChecksum(image.data() + page * kPageSize);
}

// Reports counted from 1 since plug-in: the init command and its answer;
// per page its start command, 147 data reports, the checksum command and
// its answer; then the end command and its answer.
constexpr int PageStart(int page) { return 3 + 150 * page; }
// Data report 96 of page 2 is 303 + 1 + 96 = 400.
constexpr int DataReport(int page, int report) { return PageStart(page) + 1 + report; }
// The start command and 147 data reports come first, which makes 148. The touchpad's answer is the
// report after this one.
constexpr int ChecksumRequest(int page) { return PageStart(page) + 148; }
// With 16 pages this is report 2403, the first after the last page's checksum answer; the end
// command's own answer is 2404.
constexpr int kEndRequest = PageStart(kPageCount);

struct OutcomeCase;
void PrintTo(const OutcomeCase& c, std::ostream* os);

struct OutcomeCase {
    const char* name;
    sim::TouchpadModel::Faults faults;
    int faultAt;  // the bus rejects (or, with unplug, loses the touchpad at) this report; 0: none
    bool unplug;
    ResultCode code;
    const char* step;
    // Takes the image because the checksum texts contain sums worked out from it. The lambdas in
    // the table capture nothing, so they convert to this plain function pointer.
    std::string (*detail)(const std::vector<uint8_t>& image);
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class BurnOutcomeTest : public BurnTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(BurnOutcomeTest, NamesTheCodeTheStepAndTheCause) {
    const auto& c = GetParam();
    const auto image = TestImage();
    // A single attempt keeps the first failure as the result; a second one would start afresh and
    // replace it.
    Prepare(image, "RetryCnt=1\n");
    touchpad_->SetFaults(c.faults);
    if (c.faultAt)
        bus_->SetFault(plugId_, [&c](const sim::FaultContext& f) {
            if (f.index != c.faultAt) return sim::FaultAction::Pass;
            return c.unplug ? sim::FaultAction::Unplug : sim::FaultAction::Reject;
        });
    const records::Outcome outcome = Burn();
    // Comparing names and not the enum values makes a failing case print readable codes.
    EXPECT_EQ(records::ResultCodeName(outcome.code), records::ResultCodeName(c.code));
    EXPECT_EQ(outcome.step, c.step);
    EXPECT_EQ(outcome.detail, c.detail(image));
}

// A rejected report is either the command or its answer, and the detail tells them apart by "set
// feature" or "get feature". The checksum step has two codes: PageChecksumFailed when the exchange
// fails or the status is 0, and PageChecksumMismatch when the touchpad answers with another sum
// than the image's.
INSTANTIATE_TEST_SUITE_P(
    Faults, BurnOutcomeTest,
    ::testing::Values(OutcomeCase{"Passes", {}, 0, false, ResultCode::Passed, "", [](auto&) { return std::string(); }},
                      OutcomeCase{"InitRejected",
                                  {},
                                  1,
                                  false,
                                  ResultCode::InitBurnFailed,
                                  "init burn",
                                  [](auto&) { return "init burn: set feature: " + Stalled(); }},
                      OutcomeCase{"InitNeverAnswered", Faults([](auto& f) { f.commandGetFails = true; }), 0, false,
                                  ResultCode::InitBurnFailed, "init burn",
                                  [](auto&) { return "init burn: get feature: " + Stalled(); }},
                      OutcomeCase{"InitAnsweredKO", Faults([](auto& f) { f.initReply1 = 'K', f.initReply2 = 'O'; }), 0,
                                  false, ResultCode::InitBurnFailed, "init burn",
                                  [](auto&) { return std::string("init burn: answered 0x4b 0x4f, not \"OK\""); }},
                      OutcomeCase{"PageStartRejected",
                                  {},
                                  PageStart(3),
                                  false,
                                  ResultCode::PageStartFailed,
                                  "page 3 start",
                                  [](auto&) { return "page 3 start: set feature: " + Stalled(); }},
                      OutcomeCase{"DataReportRejected",
                                  {},
                                  DataReport(2, 96),
                                  false,
                                  ResultCode::PageWriteFailed,
                                  "page 2 data",
                                  [](auto&) { return "page 2 data: report 96: set feature: " + Stalled(); }},
                      OutcomeCase{"PulledOutDuringData",
                                  {},
                                  DataReport(2, 96),
                                  true,
                                  ResultCode::PageWriteFailed,
                                  "page 2 data",
                                  [](auto&) { return "page 2 data: report 96: set feature: " + Gone(); }},
                      OutcomeCase{"ChecksumRequestRejected",
                                  {},
                                  ChecksumRequest(0),
                                  false,
                                  ResultCode::PageChecksumFailed,
                                  "page 0 checksum",
                                  [](auto&) { return "page 0 checksum: set feature: " + Stalled(); }},
                      OutcomeCase{"ChecksumAnswerRejected",
                                  {},
                                  ChecksumRequest(5) + 1,
                                  false,
                                  ResultCode::PageChecksumFailed,
                                  "page 5 checksum",
                                  [](auto&) { return "page 5 checksum: get feature: " + Stalled(); }},
                      OutcomeCase{"ChecksumStatus0", Faults([](auto& f) { f.checksumStatus = 0; }), 0, false,
                                  ResultCode::PageChecksumFailed, "page 0 checksum",
                                  [](auto& image) {
                                      // Both numbers are the same here, as the fault changes the
                                      // status and not the sum.
                                      const std::string sum = Hex4(PageSum(image, 0));
                                      return "page 0 checksum: status 0 (touchpad " + sum + ", image " + sum + ")";
                                  }},
                      OutcomeCase{"ChecksumWrongAtPage7",
                                  Faults([](auto& f) { f.badChecksumPage = 7, f.badChecksumTimes = -1; }), 0, false,
                                  ResultCode::PageChecksumMismatch, "page 7 checksum",
                                  [](auto& image) {
                                      // The faulty touchpad answers with the right sum plus one.
                                      // The cast keeps that in 16 bits, so 0xFFFF would become
                                      // 0x0000.
                                      return "page 7 checksum: touchpad " +
                                             Hex4(static_cast<uint16_t>(PageSum(image, 7) + 1)) + ", image " +
                                             Hex4(PageSum(image, 7));
                                  }},
                      OutcomeCase{"EndRejected",
                                  {},
                                  kEndRequest,
                                  false,
                                  ResultCode::EndBurnFailed,
                                  "end burn",
                                  [](auto&) { return "end burn: set feature: " + Stalled(); }},
                      OutcomeCase{"EndNeverAnswered", Faults([](auto& f) { f.endReplyFails = true; }), 0, false,
                                  ResultCode::EndBurnFailed, "end burn",
                                  [](auto&) { return "end burn: get feature: " + Stalled(); }}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(BurnTest, MissingHandleOrFileHasItsOwnCode) {
    Prepare(TestImage());
    const std::string file = Updater().context.dumpFilePath, missing = Folder() + "missing.dump";
    struct Case {
        const char* name;
        // A missing handle is reported at its first use and not up front. Without the command
        // handle that is the init burn; without the data handle the init and the start of page 0
        // go through, and data report 0 is the first to need it.
        hid::Device *command, *data;
        std::string path;
        ResultCode code;
        const char* step;
        std::string detail;
    } cases[] = {
        {"no touchpad", nullptr, nullptr, file, ResultCode::TouchpadMissing, "init burn",
         "init burn: no device handle"},
        {"no data collection", hDevice_.get(), nullptr, file, ResultCode::TouchpadMissing, "page 0 data",
         "page 0 data: report 0: no device handle"},
        {"no firmware file", hDevice_.get(), hData_.get(), "", ResultCode::FirmwareUnreadable, "firmware file",
         "firmware file: no .dump file found"},
        {"firmware file gone", hDevice_.get(), hData_.get(), missing, ResultCode::FirmwareUnreadable, "firmware file",
         "firmware file: cannot open " + missing},
    };
    for (const Case& c : cases) {
        const records::Outcome outcome = BurnFirmware(Updater(), c.command, c.data, c.path, &notes_, pauses_);
        EXPECT_EQ(records::ResultCodeName(outcome.code), records::ResultCodeName(c.code)) << c.name;
        EXPECT_EQ(outcome.step, c.step) << c.name;
        EXPECT_EQ(outcome.detail, c.detail) << c.name;
    }
}

// Each attempt starts afresh: the outcome is the last one's.
TEST_F(BurnTest, RetriesEndWithTheLastAttemptsOutcome) {
    Prepare(TestImage(), "RetryCnt=3\n");
    bus_->SetFault(plugId_, [](const sim::FaultContext& f) {
        return f.index == DataReport(2, 96) ? sim::FaultAction::Unplug : sim::FaultAction::Pass;
    });
    const records::Outcome gone = Burn();
    // The first attempt ended in the data of page 2, but the two after it could not even send the
    // init command, and the last of them decides.
    EXPECT_EQ(gone.code, ResultCode::InitBurnFailed);
    EXPECT_EQ(gone.step, "init burn");
    EXPECT_EQ(gone.detail, "init burn: set feature: " + Gone());

    // Prepare plugs in a new touchpad and its reports are counted from 1 again. The count runs on
    // through the retry, so index 400 comes once: attempt one is rejected there and attempt two
    // passes.
    Prepare(TestImage(), "RetryCnt=2\n");
    bus_->SetFault(plugId_, [](const sim::FaultContext& f) {
        return f.index == DataReport(2, 96) ? sim::FaultAction::Reject : sim::FaultAction::Pass;
    });
    const records::Outcome second = Burn();
    EXPECT_TRUE(second.Passed());
    // A passing attempt must leave no step or cause behind from the failed one before it.
    EXPECT_EQ(second.step, "");
    EXPECT_EQ(second.detail, "");
}

TEST_F(BurnTest, StopEndsInTheStepItCameIn) {
    struct Case {
        int atReport;  // stop asked while the touchpad takes this report; 0: in the pause before the retry
        const char* step;
    } cases[] = {
        {1, "init burn"},
        {DataReport(0, 46), "page 0 data"},
        {ChecksumRequest(4), "page 4 checksum"},
        {kEndRequest, "end burn"},
        {0, "retry"},
    };
    for (const Case& c : cases) {
        // Two attempts are needed for the last case, as a single one would end without the pause
        // before a retry.
        Prepare(TestImage(), "RetryCnt=2\n");
        // The flag is still set from the case before and would stop this burn at its start.
        stop_ = false;
        bus_->SetFault(plugId_, [&](const sim::FaultContext& f) {
            if (c.atReport && f.index == c.atReport) stop_ = true;
            // Without a stop point the first attempt fails at once.
            return !c.atReport && f.index == 1 ? sim::FaultAction::Reject : sim::FaultAction::Pass;
        });
        if (!c.atReport)
            clock_->SetSleepHook([this](platform::Duration d) {
                // This hook takes the place of the one set by Prepare. It picks the retry wait by
                // its length, which no other pause shares.
                if (d == platform::Ms(kRetryWaitMs)) stop_ = true;
            });
        const records::Outcome outcome = Burn();
        // The touchpad accepted the report at which the stop was asked, so the outcome must be a
        // stop and not a failure, and there is no cause to put in the detail.
        EXPECT_TRUE(outcome.Stopped()) << c.step;
        EXPECT_EQ(outcome.step, c.step);
        EXPECT_EQ(outcome.detail, "") << c.step;
        // Also holds for a stop during the retry wait: the flag is looked at after the pause and
        // before the line is logged.
        EXPECT_EQ(log_.Count("Retry"), 0) << c.step;
        // The next case plugs in a touchpad with the same ids, so this one has to leave first or
        // the search could find the old one.
        bus_->Unplug(plugId_);
    }
}

}  // namespace
}  // namespace quillet::testing
