// What the line's benchmark and chaos run share: the firmware both the job
// and the stations use, a station's folder for rv31k508-mp-tool-sim
// (config.ini with or without [Line], the token file, the HEX file), its
// production log read back, and free loopback ports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace linebench {

// The simulated command line and the line server, built with the harness.
inline constexpr const char* kSimCli = SIM_CLI_PROGRAM;
inline constexpr const char* kLineProgram = LINE_PROGRAM;

// The largest image in a HEX file, and the image file the programs make of
// it (what a job pins).
struct Firmware {
    std::string hexFile;
    std::string imageFile;
};
// Throws std::runtime_error when the files cannot be made.
Firmware MakeFirmware(const std::string& folder);

struct LineSection {
    std::string server;  // "http://127.0.0.1:PORT"; empty: no [Line]
    std::string station, job, token;
};

// The simulated programmer's files of one station: `root`/NAME/, which the
// program finds as $XDG_CONFIG_HOME.
class StationFolder {
public:
    StationFolder(const std::string& root, const std::string& name, const Firmware& firmware, const LineSection& line);

    const std::string& Name() const { return name_; }
    // The environment the program runs with.
    std::vector<std::string> Environment() const { return {"XDG_CONFIG_HOME=" + xdg_}; }
    std::string ProgramFolder() const { return xdg_ + "/RV31K508_MP_Tool_Sim/"; }
    std::string LogFolder() const { return ProgramFolder() + "logs/"; }
    // Where the simulated operator notes the numbers written into mice and
    // each passed mouse (--devices). Mice are numbered per program start:
    // before a start, the last start's file is set aside (devices.N.txt).
    std::string DevicesFile() const { return xdg_ + "/devices.txt"; }
    void SetAsideDevicesFile() const;
    // Every start's devices file, the current one last.
    std::vector<std::string> DevicesFiles() const;
    // Its own output and errors, as the supervisor keeps them.
    std::string OutputFile() const { return xdg_ + "/output.log"; }

private:
    std::string name_, xdg_;
};

// Every complete line of every day file in a log folder (records::ReadLogFile
// rows: all columns), and how many were damaged.
struct StationLog {
    std::vector<std::vector<std::string>> rows;
    int damagedLines = 0;
};
StationLog ReadStationLog(const std::string& logFolder);

// The quantile q (0..1) of `values` (sorted here); 0 for none.
double Quantile(std::vector<double> values, double q);

}  // namespace linebench
