// FileReplacement: replaces the whole contents of the file a path names, so that a reader,
// or a crash, sees either the old file or the complete new one (for a file written in place,
// see below). Used by every writer of whole files (MEM files, XML files, the tool's project
// files); each keeps its own error texts, so failures come back as a step and errno.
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
// synced and renamed over it; then the folder is synced, so that a save reported done stays
// done through a power loss. The writer holds a lock (flock) on its temporary file while it
// works; a later save of the same file removes the temporary files no live save holds.
//
// Where a rename cannot keep the file (it has further hard links, or its owner cannot be
// given to a new file), the contents are written into the file itself at commit. One such
// writer of a file works at a time, across processes: each holds a lock (flock) on the file
// from the copy below to its last sync, and a reader that takes a ReadingLock waits for it,
// so that it reads the old contents or the whole new ones. First a complete copy of the
// new contents is written beside the file, synced and named ".<name>.saved-XXXXXX"; then
// room for any growth is reserved, so a full disk fails before the file is touched; then
// the start of the file is overwritten with bytes that no reader takes for a model, and
// synced; then the rest is written, the file cut to size and synced; then the start is
// written, synced, and the copy goes. The copy is the temporary file renamed, so the
// writer's lock holds it as well. A crash meanwhile leaves the old file, the new one, or a
// file whose spoiled start makes every open of it fail, with the complete copy beside it,
// which KeptCopyNote() names for the error of the failed open. The copy stays until a save
// of the file completes, on either path: the file is then whole and newer than the copy,
// and that save removes every copy of the file that no live save holds. Where the folder
// takes no new file at all (a read-only folder), the file is written in place the same way
// without a copy, and a crash during the writes leaves it unreadable. Where a new file
// could not be made for want of room (a full disk, its inode table, a quota), the save is
// refused, the file untouched. A failure that is not a crash puts the old contents back as
// far as the file system lets it (and keeps the copy where it could not). A device or a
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
    // replacement has not touched the file and leaves no copy.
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
    // Written in place: whether a copy of the new contents is made beside the file first
    // (false where no file can be made there).
    bool copiesFirst() const { return copies_; }

    // Takes all of the bytes (writes them, however many calls the kernel wants, or keeps
    // them for an in-place commit). False on failure, and from then on every Write and
    // Commit fails without touching anything, as they do after a commit.
    bool Write(const void* data, std::size_t size);
    // Makes the new contents the file's; once only. On failure the temporary file is gone
    // and the file is as it was, but for a failed sync of the folder (kSync after the
    // rename: the file holds the new contents, which a power loss may yet take back) and
    // for an in-place write whose old contents could not be put back (the copy stays).
    // On success the copies that earlier, cut-short saves left beside the file are gone,
    // but for those a live save holds (and for all of them where the file's name is too
    // long to tell its copies from another file's).
    bool Commit();

    bool ok() const { return step_ == Step::kNone; }
    Step failedStep() const { return step_; }
    // The errno of the failed step (EIO for a write that made no progress).
    int error() const { return error_; }
    // For the error of a save that failed or was given up: what became of the file, as
    // words to add to it ("; the old file was kept", or where the complete new contents
    // are when the old ones could not be put back). Empty where there was no file before.
    std::string FailureNote() const;

private:
    bool fail(Step step, int error);
    void discard();
    int makeBeside(const struct ::stat* old, bool keepOwner, std::string& name);
    bool makeTemporary(const struct ::stat* old);
    bool keepCopy();
    void dropCopy();
    bool commitInPlace();
    bool undoInPlace(Step step, int error);
    bool restoreInPlace();
    void startWriteback(std::size_t size);

    std::string target_;
    std::string file_;
    std::string temp_;
    int fd_ = -1;
    bool ours_ = false;  // the temporary file exists and is to be removed
    bool committed_ = false;
    bool inPlace_ = false;
    bool stream_ = false;
    bool cannotCreate_ = false;  // no file could be made beside the file
    int createError_ = 0;        // and why
    bool existed_ = false;       // a file was there to be replaced
    bool damaged_ = false;       // written in place, and the old contents could not be put back
    // In place: the new contents until the commit, and the old ones to put back on failure.
    std::string pending_;
    std::string old_;
    bool haveOld_ = false;
    off_t oldSize_ = 0;
    // In place: the copy beside the file, a temporary file until it is complete and synced,
    // then kept under its ".saved-" name until the file holds the new contents.
    bool copies_ = false;
    int copyFd_ = -1;
    std::string copy_;
    enum class Copy { kNone, kTemporary, kKept, kLeft } copyState_ = Copy::kNone;
    Step step_ = Step::kNone;
    int error_ = 0;
    // Written to the temporary file so far, and from where the kernel has not yet been asked
    // to start writing it out.
    static constexpr off_t kWritebackStep = off_t(1) << 19;
    off_t written_ = 0;
    off_t writebackFrom_ = 0;
};

// The complete copy a save writing `path` in place kept beside it when it was cut short,
// the newest where there are several; empty when there is none. Cheap: one look into the
// folder. For the error of an open that failed, so that the user learns where the model is.
std::string KeptCopyOf(const std::string& path);
// The words to add to such an error: empty, or where the complete copy is.
std::string KeptCopyNote(const std::string& path);

// A reader's hold on the file a path names while it reads the whole of it: waits while a
// save writes the file in place, and keeps the next such save from starting until the
// reader lets go, so that the reader meets the old contents or the whole new ones. Where
// the path names no regular file, or the file system has no locks, it holds nothing and
// the reader goes on as it would without it.
class ReadingLock {
public:
    explicit ReadingLock(const std::string& path);
    ~ReadingLock();
    ReadingLock(const ReadingLock&) = delete;
    ReadingLock& operator=(const ReadingLock&) = delete;

private:
    int fd_ = -1;
};

// Tests only: called before every step of a save that changes what is on disk ("create",
// "write", "sync", "rename", "sync folder", "write in place", "truncate", "remove"), so that
// a test can stop a save at exactly that point. None by default.
using SaveStepHook = void (*)(const char* step);
void SetSaveStepHook(SaveStepHook hook);

}  // namespace posix_platform
