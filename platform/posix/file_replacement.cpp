#include "platform/posix/file_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

}  // namespace

FileReplacement::FileReplacement(std::string target) : target_(std::move(target)) {
    temp_ = target_ + ".XXXXXX";
    std::vector<char> name(temp_.begin(), temp_.end());
    name.push_back('\0');
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) {
        fail(Step::kCreate, errno);
        return;
    }
    temp_.assign(name.data());
    ours_ = true;
    // The new file keeps the old one's permissions, or gets what a plain create would.
    // A file system without permissions refuses fchmod; the file is still worth writing.
    struct stat st {};
    mode_t mode = ::stat(target_.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~currentUmask());
    ::fchmod(fd_, mode);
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
}

bool FileReplacement::Write(const void* data, std::size_t size) {
    if (!ok() || committed_) return false;
    const char* p = static_cast<const char*>(data);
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
    // Without the sync a crash soon after the rename can leave the new name on an empty or
    // short file, and the old contents gone.
    if (::fsync(fd_) != 0) return fail(Step::kSync, errno);
    int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) return fail(Step::kClose, errno);
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail(Step::kRename, errno);
    ours_ = false;
    committed_ = true;
    return true;
}

}  // namespace posix_platform
