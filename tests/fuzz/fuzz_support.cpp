/*
 * Makes one scratch folder per process with mkdtemp on first use and registers its removal at
 * exit. Both ConfineToScratchDir and WriteInput go through ScratchDir, so whichever runs first
 * creates the folder and every later input lands in that same folder.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace fuzz {

namespace {
// Null until the first ScratchDir call and never deleted, so RemoveScratch can still read it when
// exit handlers run.
std::string* scratch = nullptr;

void RemoveScratch() {
    if (!scratch) return;
    std::error_code ec;
    std::filesystem::remove_all(*scratch, ec);
}
}  // namespace

const std::string& ScratchDir() {
    if (!scratch) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zarn_fuzz_XXXXXX").string();
        // mkdtemp fills in the trailing XXXXXX of tmpl in place, so tmpl then holds the path of
        // the folder it created.
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        scratch = new std::string(tmpl);
        std::atexit(RemoveScratch);
    }
    return *scratch;
}

void ConfineToScratchDir() {
    const std::string& dir = ScratchDir();
    if (::chdir(dir.c_str()) != 0) std::abort();
    ::setenv("PATH", dir.c_str(), 1);
}

std::string WriteInput(const std::string& name, const std::uint8_t* data, std::size_t size) {
    std::string path = ScratchDir() + "/" + name;
    // A failed write would fuzz an old input under the new one's name: stop loudly instead.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    if (std::fclose(f) != 0) std::abort();
    return path;
}

}  // namespace fuzz
