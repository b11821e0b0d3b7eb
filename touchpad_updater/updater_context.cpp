/*
 * Fills a Quillet's context from its config.ini. LoadConfig empties the context, works out the
 * folder, hands the file's bytes to ApplyConfigText and locates the firmware last, once
 * filesFolder is set. Each key passes through ReadConfigValue, which parses it strictly and checks
 * its range, so one bad value costs only its own setting. The handles are swapped and copied under
 * handleMutex, apart from the settings.
 */
#include "touchpad_updater/updater_context.h"

#include "touchpad_updater/debug_log.h"
#include "touchpad_updater/firmware_file.h"
#include "touchpad_updater/quillet.h"

#include "platform/ini/private_profile.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <charconv>
#include <climits>
#include <utility>

namespace quillet {

platform::ProgramFiles UpdaterFiles(platform::Edition edition) {
    return platform::ProgramFilesOf(edition == platform::Edition::Simulated ? kSimProgramName : kProgramName, edition);
}

void UpdaterContext::Reset() {
    filesFolder.clear();
    dumpFilePath.clear();
    vid = pid = 0;
    SetHandles(nullptr, nullptr);
    autoStart = false;
    busy = false;
    reportDelayMs = 0;
    retryCnt = 0;
}

// One lock for both, so a transfer gets a pair stored by the same SetHandles call.
void UpdaterContext::GetHandles(std::shared_ptr<hid::Device>& device, std::shared_ptr<hid::Device>& data) {
    std::lock_guard<std::mutex> lock(handleMutex);
    device = hDevice;
    data = hData;
}

void UpdaterContext::SetHandles(std::shared_ptr<hid::Device> device, std::shared_ptr<hid::Device> data) {
    std::shared_ptr<hid::Device> oldDevice, oldData;
    {
        std::lock_guard<std::mutex> lock(handleMutex);
        oldDevice = std::exchange(hDevice, std::move(device));
        oldData = std::exchange(hData, std::move(data));
    }
    // The earlier handles close here, outside the lock.
}

namespace {

// A whole number: blanks around it, an optional sign, decimal digits or
// "0x" and hex digits, nothing else.
bool ParseWholeNumber(std::string text, long long& value) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return false;
    // Cuts the outer blanks: for " 12 " first is 1 and the last non-blank is 2, so 2 characters
    // are kept.
    text = text.substr(first, text.find_last_not_of(" \t") + 1 - first);
    bool negative = false;
    size_t at = 0;
    if (text[at] == '+' || text[at] == '-') negative = text[at++] == '-';
    int base = 10;
    // Needs a character after the prefix: a bare "0x" stays decimal and fails below, where parsing
    // stops at the 'x'.
    if (text.size() > at + 2 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
        base = 16;
        at += 2;
    }
    // Refuses a lone sign and a second one, as in "+-5" or "0x-5".
    if (at >= text.size() || text[at] == '+' || text[at] == '-') return false;
    const char* end = text.data() + text.size();
    unsigned long long magnitude = 0;
    const auto [stop, error] = std::from_chars(text.data() + at, end, magnitude, base);
    // stop != end refuses trailing text such as "5ms". The limit is 2147483648, one above INT_MAX,
    // so that "-2147483648" (INT_MIN) still parses; without the minus sign it is left to the
    // caller's range check.
    if (error != std::errc() || stop != end || magnitude > static_cast<unsigned long long>(INT_MAX) + 1) return false;
    value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    return true;
}

}  // namespace

int ReadConfigValue(const platform::ini::ProfileText& config, const char* key, int defaultValue, long long low,
                    long long high, const DebugLog& debugLog) {
    // Cut as the file functions cut a value into a Windows path buffer.
    const std::string text = platform::CutToUtf16Units(config.Value("Device", key).value_or(""), kMaxPath - 1);
    if (text.empty()) return defaultValue;  // missing: the default, nothing to say
    long long value = 0;
    // The cast to int loses nothing as long as low and high lie within int. For VID, "0xFFFF"
    // gives 65535, while "65536" is out of range and gives the default.
    if (ParseWholeNumber(text, value) && value >= low && value <= high) return static_cast<int>(value);
    debugLog.Print("config.ini: %s=%s is not a number in %lld..%lld, using %d\n", key, text.c_str(), low, high,
                   defaultValue);
    return defaultValue;
}

void ApplyConfigText(Quillet& quillet, std::string_view bytes) {
    const platform::ini::ProfileText config(bytes);
    UpdaterContext& context = quillet.context;
    const DebugLog& log = quillet.debugLog;
    quillet.debugLog.SetEnabled(ReadConfigValue(config, "debug", kDefaultDebug, INT_MIN, INT_MAX, log) != 0);
    // The 0..0xFFFF range is what keeps the cast to 16 bits from dropping digits.
    context.vid = static_cast<uint16_t>(ReadConfigValue(config, "VID", kDefaultVid, 0, 0xFFFF, log));
    context.pid = static_cast<uint16_t>(ReadConfigValue(config, "PID", kDefaultPid, 0, 0xFFFF, log));
    context.autoStart = ReadConfigValue(config, "Auto", kDefaultAuto, INT_MIN, INT_MAX, log) != 0;
    context.reportDelayMs = ReadConfigValue(config, "MS", kDefaultReportDelayMs, 0, kMaxReportDelayMs, log);
    context.retryCnt = ReadConfigValue(config, "RetryCnt", kDefaultRetryCnt, 0, kMaxRetryCnt, log);
}

bool LoadConfig(Quillet& quillet) {
    UpdaterContext& context = quillet.context;
    context.Reset();
    // Off until the new text is read, so an earlier load's setting does not carry over.
    quillet.debugLog.SetEnabled(false);
    context.filesFolder = platform::CutToUtf16Units(quillet.Files().folder, kMaxPath - 1);
    const std::string file = platform::CutToUtf16Units(context.filesFolder + "config.ini", kMaxPath - 1);
    // Without a readable file the text is empty, and the keys take their defaults.
    ApplyConfigText(quillet, platform::ini::ReadProfileFile(file).value_or(""));
    return LocateFirmware(context);
}

}  // namespace quillet
