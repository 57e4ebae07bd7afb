// FileReplacement: replaces the whole contents of the file a path names, so that a reader,
// or a crash, sees either the old file or the complete new one. Used by every writer of whole
// files (MEM files, XML files, the tool's project files); each keeps its own error texts, so
// failures come back as a step and errno.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace posix_platform {

// What is replaced is the file, not the name: a symbolic link is followed and stays a link,
// the file keeps its mode, owner and other hard links. The file is refused when opening it
// for writing would be. The new contents go to a private temporary file beside the file,
// ".<name>.saving-XXXXXX" (so that one left by a killed save tells what it is), which is
// synced and renamed over it. Where that cannot keep the file (it has further hard links,
// its owner cannot be given to a new file, or no temporary file can be made beside it), the
// contents are written into the file itself at commit: growth first, so a full disk fails
// before any old byte is overwritten, then the rest, the sync and the close, each checked;
// a failure puts the old contents back as far as the file system lets it. A device or a
// pipe is written to as opening it for writing would, never replaced by a file.
class FileReplacement {
public:
    // Where a replacement went wrong; kNone while all is well. kOpen: the file may not be
    // written (or its name does not resolve); kCreate: no new file could be made.
    enum class Step { kNone, kOpen, kCreate, kWrite, kSync, kClose, kRename };

    // Resolves the target and prepares the replacement. A new file gets what a plain
    // create would give it (0666 less the umask). A failure shows as failedStep().
    explicit FileReplacement(std::string target);
    // Removes the temporary file unless it was committed; an uncommitted in-place
    // replacement has not touched the file.
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // The descriptor written to: the temporary file's, or the file's own when writing in
    // place; -1 once closed or when preparing failed.
    int fd() const { return fd_; }
    // The path as given, and the file it resolves to (the same unless it is a link).
    const std::string& target() const { return target_; }
    const std::string& resolved() const { return file_; }
    // The temporary file's name (its template when creating it failed; empty when the
    // contents go into the file itself).
    const std::string& temporaryPath() const { return temp_; }
    // Whether the contents go into the file itself (no temporary file): a file written in
    // place, or a device or pipe, which is written to as it comes.
    bool inPlace() const { return inPlace_ || stream_; }

    // Takes all of the bytes (writes them, however many calls the kernel wants, or keeps
    // them for an in-place commit). False on failure, and from then on every Write and
    // Commit fails without touching anything, as they do after a commit.
    bool Write(const void* data, std::size_t size);
    // Makes the new contents the file's; once only. On failure the temporary file is gone
    // and the file is as it was.
    bool Commit();

    bool ok() const { return step_ == Step::kNone; }
    Step failedStep() const { return step_; }
    // The errno of the failed step (EIO for a write that made no progress).
    int error() const { return error_; }

private:
    bool fail(Step step, int error);
    void discard();
    bool makeTemporary(const struct ::stat* old);
    bool commitInPlace();
    void restoreInPlace();

    std::string target_;
    std::string file_;
    std::string temp_;
    int fd_ = -1;
    bool ours_ = false;  // the temporary file exists and is to be removed
    bool committed_ = false;
    bool inPlace_ = false;
    bool stream_ = false;
    // In place: the new contents until the commit, and the old ones to put back on failure.
    std::string pending_;
    std::string old_;
    bool haveOld_ = false;
    off_t oldSize_ = 0;
    Step step_ = Step::kNone;
    int error_ = 0;
};

}  // namespace posix_platform
