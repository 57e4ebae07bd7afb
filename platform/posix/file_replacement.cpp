#include "platform/posix/file_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <new>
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

bool writeAllAt(int fd, const char* p, std::size_t size, off_t at) {
    while (size > 0) {
        ssize_t w = ::pwrite(fd, p, size, at);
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
    inPlace_ = true;
    temp_.clear();
    fd_ = own;
    int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    oldSize_ = st.st_size;
    // Kept to put back should the commit fail halfway; a file that may be written but not
    // read is written without that safety.
    int reader = ::open(file_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (reader >= 0) {
        haveOld_ = readAll(reader, old_);
        ::close(reader);
        if (!haveOld_) old_.clear();
    }
}

bool FileReplacement::makeTemporary(const struct ::stat* old) {
    auto slash = file_.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : file_.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? file_ : file_.substr(slash + 1);
    // A long name is cut so that the temporary one still fits a folder entry.
    constexpr std::size_t kSuffix = std::char_traits<char>::length(".saving-XXXXXX") + 1;
    if (base.size() + kSuffix > NAME_MAX) base.resize(NAME_MAX - kSuffix);
    temp_ = folder + "." + base + ".saving-XXXXXX";
    std::vector<char> name(temp_.begin(), temp_.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return false;
    temp_.assign(name.data());
    fd_ = fd;
    ours_ = true;
    if (old) {
        // The file keeps its owner: where the new one cannot be given it, the caller
        // writes in place instead.
        struct stat mine {};
        if (::fstat(fd_, &mine) != 0 ||
            ((mine.st_uid != old->st_uid || mine.st_gid != old->st_gid) && ::fchown(fd_, old->st_uid, old->st_gid) != 0)) {
            int e = errno;
            discard();
            errno = e;
            return false;
        }
    }
    // After the owner, which clears set-id bits. A file system without permissions
    // refuses fchmod; the file is still worth writing.
    mode_t mode = old ? (old->st_mode & 07777) : (0666 & ~currentUmask());
    ::fchmod(fd_, mode);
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
        ::unlink(temp_.c_str());
        ours_ = false;
    }
    pending_.clear();
    old_.clear();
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
    while (size > 0) {
        ssize_t w = ::write(fd_, p, size);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return fail(Step::kWrite, w < 0 ? errno : EIO);
        p += w;
        size -= static_cast<std::size_t>(w);
    }
    return true;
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
    if (::fsync(fd_) != 0) return fail(Step::kSync, errno);
    int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) return fail(Step::kClose, errno);
    if (::rename(temp_.c_str(), file_.c_str()) != 0) return fail(Step::kRename, errno);
    ours_ = false;
    committed_ = true;
    return true;
}

bool FileReplacement::commitInPlace() {
    struct stat st {};
    if (::fstat(fd_, &st) == 0) oldSize_ = st.st_size;
    const std::size_t size = pending_.size();
    const std::size_t old = static_cast<std::size_t>(oldSize_);
    // Growth first: a full disk or a size limit then fails while every old byte is intact.
    if (size > old && !writeAllAt(fd_, pending_.data() + old, size - old, static_cast<off_t>(old))) {
        int e = errno;
        while (::ftruncate(fd_, oldSize_) != 0 && errno == EINTR) {
        }
        return fail(Step::kWrite, e);
    }
    if (!writeAllAt(fd_, pending_.data(), size < old ? size : old, 0) ||
        (size < old && ::ftruncate(fd_, static_cast<off_t>(size)) != 0)) {
        int e = errno;
        restoreInPlace();
        return fail(Step::kWrite, e);
    }
    if (::fsync(fd_) != 0) {
        int e = errno;
        restoreInPlace();
        return fail(Step::kSync, e);
    }
    int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) return fail(Step::kClose, errno);
    committed_ = true;
    pending_.clear();
    old_.clear();
    return true;
}

void FileReplacement::restoreInPlace() {
    if (!haveOld_ || fd_ < 0) return;
    // As far as the file system lets: the old bytes go back over what was written.
    if (writeAllAt(fd_, old_.data(), old_.size(), 0)) {
        (void)::ftruncate(fd_, static_cast<off_t>(old_.size()));
        (void)::fsync(fd_);
    }
}

}  // namespace posix_platform
