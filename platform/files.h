// Files the programs read and write whole: images, firmware dumps, INI files.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace platform {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// A regular file opened for reading as raw bytes; null for anything else.
// The path is UTF-8 (the wide call on Windows, where others may still read
// and write the file). Folders, FIFOs and devices count as not openable: a
// FIFO named like an image would block the caller in open() forever.
UniqueFile OpenRegularFileForReading(const std::string& utf8Path);

// New content for a file, written beside it and renamed over it only when
// all of it was written and flushed to disk, so a reader (or a crash) sees
// the old content or the new one, never a part. The target keeps its
// permissions. Destroyed without commit(), the temporary file is removed.
class ReplacementFile {
public:
    explicit ReplacementFile(std::filesystem::path target);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // False when the temporary file could not be created.
    bool IsOpen() const { return file_ != nullptr; }
    bool Write(const void* data, size_t len);
    // Flushes, syncs and renames over the target. False on any failure; the
    // target is then unchanged and the temporary file removed.
    bool Commit();
    // Removes the temporary file; the target is unchanged.
    void Discard();

private:
    std::filesystem::path target_;
    std::filesystem::path temp_;
    std::FILE* file_ = nullptr;
    bool failed_ = false;
};

// The whole of `content` as the file's new content (ReplacementFile).
bool ReplaceFileContent(const std::filesystem::path& target, const std::string& content);

}  // namespace platform
