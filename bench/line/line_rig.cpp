/*
 * Lays out the files a simulated station needs and reads back what its program left. MakeFirmware
 * has to run first, because each StationFolder copies its HEX file. SetAsideDevicesFile is meant
 * to be called before a program start, and DevicesFiles later returns the numbered files in that
 * order with the current one last. ReadStationLog and Quantile keep no state and work on what they
 * are given.
 */
#include "bench/line/line_rig.h"

#include "gang_programmer/image/hex_image.h"
#include "gang_programmer/image/image_area.h"
#include "harness/gang/hex_text.h"
#include "platform/records/production_log.h"
#include "station/line_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace linebench {

namespace fs = std::filesystem;

Firmware MakeFirmware(const std::string& folder) {
    fs::create_directories(folder);
    std::vector<uint8_t> image(gang::kImageAreaSize);
    // The values start 3, 10, 17 and wrap at 256. As 7 is odd, the 256 bytes of one cycle all
    // differ.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
    Firmware firmware;
    firmware.hexFile = folder + "/fw.hex";
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete when WriteImageFile reads it.
    std::ofstream(firmware.hexFile) << harness::IntelHexText(image);
    const gang::ImageFileResult made = gang::WriteImageFile(firmware.hexFile);
    if (!made.written) throw std::runtime_error(made.error ? made.error->Text() : firmware.hexFile + ": no image made");
    firmware.imageFile = gang::MakeImagePath(firmware.hexFile);
    return firmware;
}

StationFolder::StationFolder(const std::string& root, const std::string& name, const Firmware& firmware,
                             const LineSection& line)
    : name_(name), xdg_(root + "/" + name) {
    const std::string folder = ProgramFolder();
    fs::create_directories(folder);
    // A copy of its own: each program makes its image file beside the HEX file.
    const std::string hex = folder + "fw.hex";
    // Overwriting lets the same root folder be used again for a later run.
    fs::copy_file(firmware.hexFile, hex, fs::copy_options::overwrite_existing);
    std::ofstream config(folder + "config.ini");
    config << "[Firmware]\nPath=" << hex << "\n[Device]\nSerial number=256\n";
    if (!line.server.empty()) {
        config << "[Line]\nServer=" << line.server << "\nStation=" << line.station << "\nJob=" << line.job << "\n";
        const std::string token = station::TokenFilePath(folder + "config.ini");
        std::ofstream(token) << line.token << "\n";
        chmod(token.c_str(), 0600);
    }
    if (!config) throw std::runtime_error(folder + "config.ini: cannot be written");
}

void StationFolder::SetAsideDevicesFile() const {
    std::error_code ec;
    if (!fs::exists(DevicesFile(), ec)) return;
    // Takes the first free number, so with devices.1.txt and devices.2.txt present the file
    // becomes devices.3.txt. DevicesFiles stops at the first gap and relies on this unbroken
    // numbering.
    for (int n = 1;; ++n) {
        const std::string aside = xdg_ + "/devices." + std::to_string(n) + ".txt";
        if (fs::exists(aside, ec)) continue;
        fs::rename(DevicesFile(), aside, ec);
        return;
    }
}

std::vector<std::string> StationFolder::DevicesFiles() const {
    std::vector<std::string> files;
    std::error_code ec;
    for (int n = 1; fs::exists(xdg_ + "/devices." + std::to_string(n) + ".txt", ec); ++n)
        files.push_back(xdg_ + "/devices." + std::to_string(n) + ".txt");
    if (fs::exists(DevicesFile(), ec)) files.push_back(DevicesFile());
    return files;
}

StationLog ReadStationLog(const std::string& logFolder) {
    StationLog log;
    std::error_code ec;
    std::vector<fs::path> days;
    // With the error code passed, a log folder that does not exist gives an empty range instead of
    // an exception, and so an empty log.
    for (const auto& entry : fs::directory_iterator(logFolder, ec))
        if (entry.path().extension() == ".csv") days.push_back(entry.path());
    // Directory order is unspecified; sorting the paths makes the order of the rows repeatable.
    std::sort(days.begin(), days.end());
    for (const auto& day : days) {
        records::LogFile file = records::ReadLogFile(day.string());
        log.damagedLines += file.damagedLines;
        for (auto& row : file.rows) log.rows.push_back(std::move(row));
    }
    return log;
}

double Quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // Rank ceil(q*n), turned into an index from 0: for ten values, q = 0.5 gives index 4 and q =
    // 0.95 gives 9. For q = 0 nothing is subtracted, since the unsigned 0 would wrap round.
    const size_t at = static_cast<size_t>(std::ceil(q * static_cast<double>(values.size()))) - (q > 0 ? 1 : 0);
    return values[std::min(at, values.size() - 1)];
}

}  // namespace linebench
