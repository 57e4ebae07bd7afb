// FileReplacement: replaces a whole file so that a reader, or a crash, sees either the old
// file or the complete new one: a private temporary file beside the target, written, synced
// and renamed over it. Used by every writer of whole files (MEM files, XML files, the tool's
// project files); each keeps its own error texts, so failures come back as a step and errno.
#pragma once

#include <cstddef>
#include <string>

namespace posix_platform {

class FileReplacement {
public:
    // Where a replacement went wrong; kNone while all is well.
    enum class Step { kNone, kCreate, kWrite, kSync, kClose, kRename };

    // Creates the temporary file "<target>.XXXXXX" (a unique name, never an existing file
    // or link). It gets the old file's permissions, or what a plain create would give a new
    // one (0666 less the umask). A failure shows as failedStep() == kCreate.
    explicit FileReplacement(std::string target);
    // Removes the temporary file unless it was committed.
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // The temporary file's descriptor, or -1 once closed or when creation failed.
    int fd() const { return fd_; }
    const std::string& target() const { return target_; }
    // The temporary file's name (its template when creation failed).
    const std::string& temporaryPath() const { return temp_; }

    // Writes all of the bytes, however many calls the kernel wants. False on failure, and
    // from then on every Write and Commit fails without touching anything, as they do after
    // a commit.
    bool Write(const void* data, std::size_t size);
    // Syncs the data to disk, closes and renames the file over the target; once only. On
    // failure the temporary file is gone and the target is as it was.
    bool Commit();

    bool ok() const { return step_ == Step::kNone; }
    Step failedStep() const { return step_; }
    // The errno of the failed step (EIO for a write that made no progress).
    int error() const { return error_; }

private:
    bool fail(Step step, int error);
    void discard();

    std::string target_;
    std::string temp_;
    int fd_ = -1;
    bool ours_ = false;  // the temporary file exists and is to be removed
    bool committed_ = false;
    Step step_ = Step::kNone;
    int error_ = 0;
};

}  // namespace posix_platform
