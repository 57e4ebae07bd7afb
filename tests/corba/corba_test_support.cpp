/*
 * Gives a test a temporary working folder and a command line that lasts for the whole process for
 * the ORB start-up. WorkingFolder saves the current folder, changes into the given one, and
 * changes back when it is destroyed. SetTestProgramArguments rebuilds the kept argument strings
 * and hands them to PymCORBA::SetProgramArguments as argc/argv. WriteTextFile replaces a file's
 * contents.
 */
#include "tests/corba/corba_test_support.h"

#include <unistd.h>

#include <climits>
#include <fstream>
#include <stdexcept>

#include "pym/corba/corba_startup.h"

WorkingFolder::WorkingFolder(const std::string& path) {
    char buf[PATH_MAX];
    if (!getcwd(buf, sizeof buf)) throw std::runtime_error("getcwd");
    previous_ = buf;
    if (chdir(path.c_str()) != 0) throw std::runtime_error("chdir " + path);
}

WorkingFolder::~WorkingFolder() {
    if (chdir(previous_.c_str()) != 0) {
    }
}

void SetTestProgramArguments(const std::vector<std::string>& args, bool plain) {
    // The command line must outlive the start-up: keep it for the process.
    static std::vector<std::string>* storage = new std::vector<std::string>;
    static std::vector<char*>* pointers = new std::vector<char*>;
    storage->clear();
    storage->push_back("pym_corba_tests");
    storage->insert(storage->end(), args.begin(), args.end());
    if (!plain)
        storage->insert(storage->end(), {"-ORBendPoint", "giop:tcp:127.0.0.1:", "-ORBclientCallTimeOutPeriod", "5000",
                                         "-ORBclientConnectTimeOutPeriod", "2000"});
    pointers->clear();
    // The char pointers point into the strings in storage, so storage must stay unchanged until
    // the next call rebuilds both vectors. The trailing null ends argv as C expects.
    for (auto& s : *storage) pointers->push_back(s.data());
    pointers->push_back(nullptr);
    PymCORBA::SetProgramArguments(static_cast<std::int32_t>(storage->size()), pointers->data());
}

void WriteTextFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
}
