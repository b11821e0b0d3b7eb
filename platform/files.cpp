/*
 * Opens files for reading only when they are regular, and replaces files by way of a temporary
 * one. A ReplacementFile creates its temporary in the constructor, collects writes, and ends in
 * either Commit or Discard. Both leave file_ null, which is how later calls know the work is over.
 * A failed write is remembered, so Commit then refuses to rename.
 */
#include "platform/files.h"

#include "platform/text.h"

#include <atomic>
#include <system_error>

#ifdef _WIN32
#include "platform/win/utf16.h"

#include <process.h>
#include <share.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

namespace fs = std::filesystem;

UniqueFile OpenRegularFileForReading(const std::string& utf8Path) {
    if (utf8Path.empty()) return nullptr;
#ifdef _WIN32
    std::error_code ec;
    const fs::path path = PathFromUtf8(utf8Path);
    if (!fs::is_regular_file(path, ec)) return nullptr;
    return UniqueFile(_wfsopen(path.c_str(), L"rb", _SH_DENYNO));
#else
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    const int fd = ::open(utf8Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    // Checked on the open descriptor rather than the path, so the file tested is the one read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // Reads of a regular file never block; clear the flag all the same.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, "rb");
    // fdopen takes over the descriptor only when it succeeds.
    if (!file) ::close(fd);
    return UniqueFile(file);
#endif
}

ReplacementFile::ReplacementFile(fs::path target) : target_(std::move(target)) {
    static std::atomic<unsigned> counter{0};
#ifdef _WIN32
    const long pid = _getpid();
#else
    const long pid = static_cast<long>(getpid());
#endif
    temp_ = target_;
    // Same folder as the target, so the rename stays within one file system. For "a.ini" in
    // process 42 the first name is "a.ini.tmp42_0".
    temp_ += ".tmp" + std::to_string(pid) + "_" + std::to_string(counter++);
#ifdef _WIN32
    file_ = _wfopen(temp_.c_str(), L"wb");
#else
    // The "x" makes creation fail if the name already exists, instead of truncating that file.
    file_ = std::fopen(temp_.c_str(), "wbx");
#endif
}

ReplacementFile::~ReplacementFile() { Discard(); }

bool ReplacementFile::Write(const void* data, size_t len) {
    if (!file_ || failed_) return false;
    // A zero length succeeds without touching data, which may then be null.
    if (len != 0 && std::fwrite(data, 1, len, file_) != len) failed_ = true;
    return !failed_;
}

void ReplacementFile::Discard() {
    if (!file_) return;
    std::fclose(file_);
    file_ = nullptr;
    std::error_code ec;
    fs::remove(temp_, ec);
}

bool ReplacementFile::Commit() {
    if (!file_) return false;
    bool ok = !failed_ && std::fflush(file_) == 0;
#ifndef _WIN32
    // The new content is on disk before it takes the old file's place.
    if (ok && ::fsync(::fileno(file_)) != 0) ok = false;
#endif
    // Closed even after an earlier failure, and checked because closing can report a write error
    // too.
    if (std::fclose(file_) != 0) ok = false;
    file_ = nullptr;
    std::error_code ec;
    if (ok) {
        const auto status = fs::status(target_, ec);
        // The temporary was created with default permissions, so it takes the target's before the
        // rename. A new target keeps the defaults.
        if (!ec && fs::exists(status)) fs::permissions(temp_, status.permissions(), ec);
        ec.clear();
        fs::rename(temp_, target_, ec);
        ok = !ec;
    }
    if (!ok) fs::remove(temp_, ec);
#ifndef _WIN32
    if (ok) {
        // The rename itself survives a power cut once the folder is synced.
        const fs::path folder = target_.has_parent_path() ? target_.parent_path() : fs::path(".");
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // The rename has already happened, so a folder that cannot be opened does not change the
        // result.
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
#endif
    return ok;
}

bool ReplaceFileContent(const fs::path& target, const std::string& content) {
    ReplacementFile file(target);
    return file.Write(content.data(), content.size()) && file.Commit();
}

}  // namespace platform
