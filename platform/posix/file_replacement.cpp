#include "platform/posix/file_replacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <mutex>
#include <utility>
#include <vector>

namespace posix_platform {
namespace {

// The kernel reports the umask in /proc/self/status; reading it there leaves the process's
// mask alone, where umask() can only be read by setting it, which races with every other
// thread that creates a file meanwhile.
bool umaskFromProc(mode_t& mask) {
    int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const char* const kKey = "\nUmask:";
    auto at = text.find(kKey);
    if (at == std::string::npos) return false;
    const char* p = text.c_str() + at + std::strlen(kKey);
    char* end = nullptr;
    errno = 0;
    unsigned long value = std::strtoul(p, &end, 8);
    if (end == p || errno != 0 || value > 0777) return false;
    mask = static_cast<mode_t>(value);
    return true;
}

mode_t currentUmask() {
    mode_t mask = 0;
    if (umaskFromProc(mask)) return mask;
    // Without /proc: at least our own writers never see each other's zero mask.
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// Follows symbolic links at the end of the path, as open() does, to the name of the file
// itself; a name that does not exist (a new file, or the target of a dangling link) is the
// answer too. Returns 0 or the errno that stops the walk.
int resolveLinks(const std::string& path, std::string& out) {
    std::string p = path;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) {
            if (errno != ENOENT) return errno;
            out = p;
            return 0;
        }
        if (!S_ISLNK(st.st_mode)) {
            out = p;
            return 0;
        }
        if (hops == 40) return ELOOP;  // the kernel's own bound
        std::string link(PATH_MAX, '\0');
        ssize_t n = ::readlink(p.c_str(), link.data(), link.size());
        if (n < 0) return errno;
        if (static_cast<std::size_t>(n) >= link.size()) return ENAMETOOLONG;
        link.resize(static_cast<std::size_t>(n));
        if (link.empty()) return ENOENT;
        auto slash = p.rfind('/');
        p = link[0] == '/' || slash == std::string::npos ? link : p.substr(0, slash + 1) + link;
    }
}

std::atomic<SaveStepHook> stepHook{nullptr};

void step(const char* name) {
    if (SaveStepHook hook = stepHook.load(std::memory_order_relaxed)) hook(name);
}

// Pieces of this size: a write the kernel takes whole is still never more than one piece
// past where a crash could stop it.
constexpr std::size_t kPiece = std::size_t(64) << 10;

bool writeAllAt(int fd, const char* p, std::size_t size, off_t at) {
    while (size > 0) {
        step("write in place");
        ssize_t w = ::pwrite(fd, p, size < kPiece ? size : kPiece, at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            return false;
        }
        p += w;
        at += w;
        size -= static_cast<std::size_t>(w);
    }
    return true;
}

// Appends at the descriptor's offset; 0 or the errno (EIO for a write that made no progress).
int writeAll(int fd, const char* p, std::size_t size) {
    while (size > 0) {
        step("write");
        ssize_t w = ::write(fd, p, size < kPiece ? size : kPiece);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return w < 0 ? errno : EIO;
        p += w;
        size -= static_cast<std::size_t>(w);
    }
    return 0;
}

int syncFile(int fd) {
    step("sync");
    return ::fsync(fd) == 0 ? 0 : errno;
}

// Makes a rename, creation or removal in the folder survive a power loss. 0 or the errno;
// a folder that may not be read cannot be opened to be synced, and some file systems cannot
// sync a folder at all: nothing better can be done there.
int syncFolder(const std::string& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    step("sync folder");
    int e = ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS ? 0 : errno;
    ::close(fd);
    return e;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The folder (with its slash, empty for the current one) and the hidden prefix of the files
// made beside `file`, ".<name>": a long name is cut so that the longest of them, with its
// ".saving-XXXXXX", still fits a folder entry.
const char* const kSaving = ".saving-";
const char* const kSaved = ".saved-";
constexpr std::size_t kSuffixRoom = std::char_traits<char>::length(".saving-XXXXXX") + 1;

// Returns whether the name was cut: the files beside it may then be another file's too.
bool splitBeside(const std::string& file, std::string& folder, std::string& prefix) {
    auto slash = file.rfind('/');
    folder = slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
    const bool cut = base.size() + kSuffixRoom > NAME_MAX;
    if (cut) base.resize(NAME_MAX - kSuffixRoom);
    prefix = "." + base;
    return cut;
}

// The names in `folder` that are `prefix` + `kind` + six characters.
std::vector<std::string> namesBeside(const std::string& folder, const std::string& prefix, const char* kind) {
    std::vector<std::string> names;
    const std::string start = prefix + kind;
    DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!d) return names;
    while (const dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name.size() == start.size() + 6 && name.compare(0, start.size(), start) == 0) names.push_back(name);
    }
    ::closedir(d);
    return names;
}

// Removes the files of `kind` beside the file that no live save holds: a live save keeps
// its lock on its temporary file, and on the copy it makes of it, until it is done. A name
// is removed only while it still names the file locked, which a save that has renamed it
// away no longer does.
void removeUnheld(const std::string& folder, const std::string& prefix, const char* kind) {
    bool removed = false;
    for (const std::string& name : namesBeside(folder, prefix, kind)) {
        const std::string path = folder + name;
        const int flags = O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
        int fd = ::open(path.c_str(), O_RDONLY | flags);
        if (fd < 0) fd = ::open(path.c_str(), O_WRONLY | flags);
        if (fd < 0) continue;
        struct stat mine {}, named {};
        if (::fstat(fd, &mine) == 0 && S_ISREG(mine.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::lstat(path.c_str(), &named) == 0 && sameFile(mine, named)) {
            step("remove");
            if (::unlink(path.c_str()) == 0) removed = true;
        }
        ::close(fd);
    }
    if (removed) (void)syncFolder(folder);
}

// Once a save has completed, the file is whole and newer than any copy an earlier save
// that was cut short left beside it: those copies go. A copy that a running save holds
// stays. Where the file's name had to be cut, the copies may be another file's: they stay.
void removeEarlierCopies(const std::string& file) {
    std::string folder, prefix;
    if (!splitBeside(file, folder, prefix)) removeUnheld(folder, prefix, kSaved);
}

// Renames `from` to `to` unless `to` exists: EEXIST then. Where the file system has no
// such rename, a link and an unlink do the same.
int renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

// The whole of a file that is open for reading, or false when it cannot be read whole.
bool readAll(int fd, std::string& out) {
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

// Where a new file cannot be made because the folder itself takes none (its permissions, a
// read-only mount), a file is written in place. Every other reason (no room for the file's
// blocks or its inode, a quota, a limit of the process) refuses the save instead.
bool folderTakesNoFile(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// Waits for the lock on an open file; false where the file system has no locks.
bool lockFile(int fd, int how) {
    int locked;
    while ((locked = ::flock(fd, how)) != 0 && errno == EINTR) {
    }
    return locked == 0;
}

// The first bytes of a file being written in place, from before the first of its new bytes
// is written until all the others are: no backend reads a file that starts so (the XML
// parser refuses the first byte, the MEM reader the first class name, the tool's reader the
// first line), so a file cut short there fails to open, naming the complete copy.
constexpr std::size_t kStart = 512;
const std::string& spoiledStart() {
    static const std::string bytes = [] {
        std::string s =
            "\xff\xff This file is being written in place. Should that not complete, its complete new contents "
            "are in the .saved- file beside it.\n";
        s.resize(kStart, '\xff');
        return s;
    }();
    return bytes;
}

}  // namespace

FileReplacement::FileReplacement(std::string target) : target_(std::move(target)) {
    if (int e = resolveLinks(target_, file_)) {
        fail(Step::kOpen, e);
        return;
    }
    struct stat st {};
    if (::lstat(file_.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            fail(Step::kOpen, errno);
            return;
        }
        if (!makeTemporary(nullptr)) fail(Step::kCreate, errno);
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        // The rename at commit reports that a folder cannot be replaced.
        if (!makeTemporary(nullptr)) fail(Step::kCreate, errno);
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        // A device or a pipe (/dev/null, say) is written to, never replaced by a file.
        int own = ::open(file_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (own < 0) {
            fail(Step::kOpen, errno);
            return;
        }
        int flags = ::fcntl(own, F_GETFL);
        if (flags >= 0) ::fcntl(own, F_SETFL, flags & ~O_NONBLOCK);
        fd_ = own;
        stream_ = true;
        return;
    }
    existed_ = true;
    // Refused exactly when opening the file for writing would be: its mode and owner,
    // access lists, a read-only mount, an immutable file.
    int own = ::open(file_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (own < 0 || ::fstat(own, &st) != 0) {
        int e = errno;
        if (own >= 0) ::close(own);
        fail(Step::kOpen, e);
        return;
    }
    // Another name of the file would keep the old contents after a rename.
    if (st.st_nlink <= 1 && makeTemporary(&st)) {
        ::close(own);
        return;
    }
    if (cannotCreate_ && !folderTakesNoFile(createError_)) {
        ::close(own);
        fail(Step::kCreate, createError_);
        return;
    }
    inPlace_ = true;
    temp_.clear();
    fd_ = own;
    int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    oldSize_ = st.st_size;
    // The copy that a crash during the writes in place leaves beside a damaged file; where
    // the folder takes no new file (a read-only folder), the file is written without it.
    copyFd_ = cannotCreate_ ? -1 : makeBeside(&st, false, copy_);
    if (copyFd_ >= 0) {
        copies_ = true;
        copyState_ = Copy::kTemporary;
        return;
    }
    const int e = cannotCreate_ ? createError_ : errno;
    copy_.clear();
    if (!cannotCreate_ || !folderTakesNoFile(e)) fail(Step::kCreate, e);
}

// A new temporary file beside the file, locked as a live save's, with the old file's mode
// (and owner, which must be given to it when `keepOwner`). -1 with errno when none can be
// made.
int FileReplacement::makeBeside(const struct ::stat* old, bool keepOwner, std::string& name) {
    std::string folder, prefix;
    splitBeside(file_, folder, prefix);
    // The temporary files of killed saves; their copies stay until a save completes.
    removeUnheld(folder, prefix, kSaving);
    const std::string pattern = folder + prefix + kSaving + "XXXXXX";
    int fd = -1;
    // A save removing strays may take a file this one has only just made and not yet
    // locked; it then makes another.
    for (int tries = 0; fd < 0; ++tries) {
        std::vector<char> chars(pattern.begin(), pattern.end());
        chars.push_back('\0');
        step("create");
        fd = ::mkostemp(chars.data(), O_CLOEXEC);
        if (fd < 0) {
            cannotCreate_ = true;
            createError_ = errno;
            name = pattern;
            return -1;
        }
        name.assign(chars.data());
        // Where the file system has no locks, no save can tell a stray from a live file,
        // so none removes one either.
        int locked;
        while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        struct stat mine {}, named {};
        if (locked == 0 && (::fstat(fd, &mine) != 0 || ::lstat(name.c_str(), &named) != 0 || !sameFile(mine, named))) {
            ::close(fd);
            fd = -1;
            if (tries == 100) {
                errno = EAGAIN;
                return -1;
            }
        }
    }
    if (old) {
        // The file keeps its owner: where the new one cannot be given it, the caller
        // writes in place instead.
        struct stat mine {};
        if (::fstat(fd, &mine) != 0 ||
            ((mine.st_uid != old->st_uid || mine.st_gid != old->st_gid) && ::fchown(fd, old->st_uid, old->st_gid) != 0 &&
             keepOwner)) {
            int e = errno;
            ::close(fd);
            step("remove");
            ::unlink(name.c_str());
            (void)syncFolder(folder);
            errno = e;
            return -1;
        }
    }
    // After the owner, which clears set-id bits. A file system without permissions
    // refuses fchmod; the file is still worth writing. A copy is only ever read back.
    mode_t mode = old ? (old->st_mode & (keepOwner ? 07777 : 0666)) : (0666 & ~currentUmask());
    ::fchmod(fd, mode);
    return fd;
}

bool FileReplacement::makeTemporary(const struct ::stat* old) {
    int fd = makeBeside(old, true, temp_);
    if (fd < 0) return false;
    fd_ = fd;
    ours_ = true;
    return true;
}

FileReplacement::~FileReplacement() { discard(); }

bool FileReplacement::fail(Step step, int error) {
    step_ = step;
    error_ = error;
    discard();
    return false;
}

void FileReplacement::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // Only once: afterwards the name may belong to another writer's file.
    if (ours_) {
        step("remove");
        ::unlink(temp_.c_str());
        ours_ = false;
        std::string folder, prefix;
        splitBeside(file_, folder, prefix);
        (void)syncFolder(folder);
    }
    dropCopy();
    pending_.clear();
    old_.clear();
}

// Closes the copy and removes it, unless it is left beside a damaged file.
void FileReplacement::dropCopy() {
    if (copyFd_ >= 0) {
        ::close(copyFd_);
        copyFd_ = -1;
    }
    if (copyState_ == Copy::kTemporary || copyState_ == Copy::kKept) {
        step("remove");
        ::unlink(copy_.c_str());
        std::string folder, prefix;
        splitBeside(file_, folder, prefix);
        (void)syncFolder(folder);
    }
    copyState_ = Copy::kNone;
}

bool FileReplacement::Write(const void* data, std::size_t size) {
    if (!ok() || committed_) return false;
    const char* p = static_cast<const char*>(data);
    if (inPlace_) {
        try {
            pending_.append(p, size);
        } catch (const std::bad_alloc&) {
            return fail(Step::kWrite, ENOMEM);
        }
        return true;
    }
    if (int e = writeAll(fd_, p, size)) return fail(Step::kWrite, e);
    if (!stream_) startWriteback(size);
    return true;
}

// The kernel is asked to start writing out what has been written so far, without waiting
// for it, once another kWritebackStep bytes have come: the sync at commit then finds most of
// the contents on their way or on disk, instead of starting all of them. Only a hint: the
// sync at commit stays the one that makes the contents durable and reports any failure, so
// an answer here changes nothing (a file system without the call answers EINVAL or ENOSYS).
void FileReplacement::startWriteback(std::size_t size) {
    written_ += static_cast<off_t>(size);
    if (written_ - writebackFrom_ < kWritebackStep) return;
    (void)::sync_file_range(fd_, writebackFrom_, written_ - writebackFrom_, SYNC_FILE_RANGE_WRITE);
    writebackFrom_ = written_;
}

bool FileReplacement::Commit() {
    if (!ok() || committed_) return false;
    if (inPlace_) return commitInPlace();
    if (stream_) {
        int closed = ::close(fd_);
        fd_ = -1;
        if (closed != 0) return fail(Step::kClose, errno);
        committed_ = true;
        return true;
    }
    // Without the sync a crash soon after the rename can leave the new name on an empty or
    // short file, and the old contents gone.
    if (int e = syncFile(fd_)) return fail(Step::kSync, e);
    // Renamed while still locked: a save that has let go of its temporary file is a killed
    // save's to any other, which removes it.
    step("rename");
    if (::rename(temp_.c_str(), file_.c_str()) != 0) return fail(Step::kRename, errno);
    ours_ = false;
    committed_ = true;
    // The contents were synced above; what a close reports beyond that, the sync reported.
    ::close(fd_);
    fd_ = -1;
    // Until the folder is synced, a power loss can bring the old file back.
    std::string folder, prefix;
    splitBeside(file_, folder, prefix);
    if (int e = syncFolder(folder)) return fail(Step::kSync, e);
    removeEarlierCopies(file_);
    return true;
}

// The complete new contents into the copy, synced, then under the name that tells a
// complete copy, and that name synced into the folder: only then may the file be touched.
bool FileReplacement::keepCopy() {
    if (int e = writeAll(copyFd_, pending_.data(), pending_.size())) return fail(Step::kWrite, e);
    if (int e = syncFile(copyFd_)) return fail(Step::kSync, e);
    std::string folder, prefix;
    splitBeside(file_, folder, prefix);
    // The temporary file's own six characters, or others where a kept copy has them.
    std::string suffix = copy_.substr(copy_.size() - 6);
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int tries = 0;; ++tries) {
        std::string kept = folder + prefix + kSaved + suffix;
        step("rename");
        int e = renameNoReplace(copy_, kept);
        if (e == 0) {
            copy_ = kept;
            copyState_ = Copy::kKept;
            break;
        }
        if (e != EEXIST || tries == 100) return fail(Step::kRename, e);
        std::random_device random;
        for (char& c : suffix) c = kChars[random() % (sizeof kChars - 1)];
    }
    if (int e = syncFolder(folder)) return fail(Step::kSync, e);
    return true;
}

bool FileReplacement::commitInPlace() {
    // One writer in place at a time: a second waits here until the first has synced the
    // file whole, and then starts from what it left.
    (void)lockFile(fd_, LOCK_EX);
    // Kept to put back should the commit fail halfway; a file that may be written but not
    // read is written without that safety.
    int reader = ::open(file_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (reader >= 0) {
        haveOld_ = readAll(reader, old_);
        ::close(reader);
        if (!haveOld_) old_.clear();
    }
    if (copyFd_ >= 0 && !keepCopy()) return false;
    struct stat st {};
    if (::fstat(fd_, &st) == 0) oldSize_ = st.st_size;
    const std::size_t size = pending_.size();
    const std::size_t old = static_cast<std::size_t>(oldSize_);
    // Room for the growth first: a full disk or a quota then fails while the file is as it
    // was. Where the file system cannot reserve room, a failed write below puts it back.
    if (size > old &&
        ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(old), static_cast<off_t>(size - old)) != 0 &&
        (errno == ENOSPC || errno == EDQUOT || errno == EFBIG))
        return fail(Step::kWrite, errno);
    // Until every other byte is written, the file starts with bytes no reader takes for a
    // model; its own start goes in last. A sync between the steps keeps that order through
    // a power loss.
    const std::size_t start = std::min(size, kStart);
    if (start > 0) {
        if (!writeAllAt(fd_, spoiledStart().data(), start, 0)) return undoInPlace(Step::kWrite, errno);
        if (int e = syncFile(fd_)) return undoInPlace(Step::kSync, e);
    }
    const std::size_t grownFrom = std::max(old, start);
    if (size > grownFrom &&
        !writeAllAt(fd_, pending_.data() + grownFrom, size - grownFrom, static_cast<off_t>(grownFrom)))
        return undoInPlace(Step::kWrite, errno);
    const std::size_t kept = std::min(old, size);
    if (kept > start && !writeAllAt(fd_, pending_.data() + start, kept - start, static_cast<off_t>(start)))
        return undoInPlace(Step::kWrite, errno);
    if (size < old) {
        step("truncate");
        if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return undoInPlace(Step::kWrite, errno);
    }
    if (int e = syncFile(fd_)) return undoInPlace(Step::kSync, e);
    if (start > 0) {
        if (!writeAllAt(fd_, pending_.data(), start, 0)) return undoInPlace(Step::kWrite, errno);
        if (int e = syncFile(fd_)) return undoInPlace(Step::kSync, e);
    }
    // The close lets the next writer in.
    int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) return fail(Step::kClose, errno);
    committed_ = true;
    pending_.clear();
    old_.clear();
    dropCopy();
    removeEarlierCopies(file_);
    return true;
}

// A step of the writes in place failed: the old contents go back, or, where they cannot,
// the copy stays beside the file.
bool FileReplacement::undoInPlace(Step failed, int error) {
    if (!restoreInPlace()) {
        damaged_ = true;
        if (copyState_ == Copy::kKept) copyState_ = Copy::kLeft;
    }
    return fail(failed, error);
}

bool FileReplacement::restoreInPlace() {
    if (!haveOld_ || fd_ < 0) return false;
    // As far as the file system lets: the old bytes go back over what was written.
    if (!writeAllAt(fd_, old_.data(), old_.size(), 0)) return false;
    step("truncate");
    if (::ftruncate(fd_, static_cast<off_t>(old_.size())) != 0) return false;
    return syncFile(fd_) == 0;
}

std::string FileReplacement::FailureNote() const {
    if (committed_ && step_ == Step::kNone) return std::string();
    if (stream_) return std::string();
    if (committed_) return "; the new contents replaced the file, but a power loss may yet take them back";
    if (damaged_) {
        if (copyState_ == Copy::kLeft)
            return "; the file may be damaged: its complete new contents are kept in '" + copy_ + "'";
        return "; the file may be damaged";
    }
    return existed_ ? "; the old file was kept" : std::string();
}

std::string KeptCopyOf(const std::string& path) {
    std::string file;
    if (resolveLinks(path, file) != 0) return std::string();
    std::string folder, prefix;
    splitBeside(file, folder, prefix);
    std::string newest;
    struct timespec newestTime {};
    for (const std::string& name : namesBeside(folder, prefix, kSaved)) {
        struct stat st {};
        if (::lstat((folder + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const struct timespec& t = st.st_mtim;
        if (newest.empty() || t.tv_sec > newestTime.tv_sec ||
            (t.tv_sec == newestTime.tv_sec && t.tv_nsec > newestTime.tv_nsec)) {
            newest = folder + name;
            newestTime = t;
        }
    }
    return newest;
}

std::string KeptCopyNote(const std::string& path) {
    std::string copy = KeptCopyOf(path);
    if (copy.empty()) return std::string();
    return " (a save of this file was cut short while writing it in place; the complete contents it was writing are "
           "kept in '" + copy + "')";
}

ReadingLock::ReadingLock(const std::string& path) {
    std::string file;
    struct stat st {};
    // Only a regular file: opening a device or a pipe may do more than read it.
    if (resolveLinks(path, file) != 0 || ::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    fd_ = ::open(file.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ >= 0 && !lockFile(fd_, LOCK_SH)) {
        ::close(fd_);
        fd_ = -1;
    }
}

ReadingLock::~ReadingLock() {
    if (fd_ >= 0) ::close(fd_);
}

void SetSaveStepHook(SaveStepHook hook) { stepHook.store(hook, std::memory_order_relaxed); }

}  // namespace posix_platform
