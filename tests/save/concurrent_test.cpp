// Two processes saving one file that has a second hard link (so both write it in place), or
// none (so both replace it by a rename), in rounds, with a third process opening it over and
// over beside them, in each backend. After
// every round the file holds one of the two models whole, and nothing is left beside it;
// every open meets the old model or one of the new ones whole, or fails naming the complete
// copy of a save. SAVE_CONCURRENT_ROUNDS sets the number of rounds (a longer run by hand).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pym/core/pym_exception.h"
#include "pym/dom/dom_data_network.h"
#include "pym/mem/static_data_network.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paradigm.h"

namespace {

namespace fs = std::filesystem;

struct Backend {
    const char* name;
    std::string ext;
    std::function<std::unique_ptr<DataNetwork>()> make;
};

std::vector<Backend> Backends() {
    return {{"Mem", "mem", [] { return std::unique_ptr<DataNetwork>(new StaticDataNetwork(&Tp::descriptor)); }},
            {"Xml", "xml",
             [] { return std::unique_ptr<DataNetwork>(new DomDataNetwork(&Tp::descriptor, nullptr)); }}};
}

// The models: the old one, and the two the writers save, of different sizes so that one
// written over part of the other shows.
struct Model {
    char letter;
    int blocks;
};
constexpr Model kOld{'O', 150}, kFirst{'A', 400}, kSecond{'B', 1200};

std::unique_ptr<DataNetwork> MakeModel(const Backend& b, const std::string& path, const Model& m) {
    auto dn = b.make();
    dn->CreateNew(path, "Tp", Tp::Folder::metaClass, 2);
    Object root = dn->GetRootObject();
    for (int i = 0; i < m.blocks; ++i) {
        Object block(root.impl->createChild(Tp::Folder::role_elements, Tp::Block::metaClass, nullptr, false, true));
        block.impl->setStringAttr(Tp::Element::attr_name, std::string(1, m.letter) + " block " + std::to_string(i),
                                  true);
    }
    return dn;
}

// What an open of the file met: the letter of a whole model, "copy" for a failure that names
// the complete copy of a save, or what else it was.
std::string Classify(const Backend& b, const std::string& path) {
    try {
        auto dn = b.make();
        dn->OpenExisting(path, "Tp", 2);
        std::map<char, int> seen;
        for (ObjectImpl* o : dn->GetRootObject().impl->getChildren(Tp::Folder::role_elements, Object())) {
            Object block(o);
            const std::string name = block.impl->getStringAttr(Tp::Element::attr_name);
            ++seen[name.empty() ? '?' : name[0]];
        }
        dn->CloseNoUpdate();
        for (const Model& m : {kOld, kFirst, kSecond})
            if (seen.size() == 1 && seen.begin()->first == m.letter && seen.begin()->second == m.blocks)
                return std::string(1, m.letter);
        std::string mix = "a mix:";
        for (auto [letter, n] : seen) mix += " " + std::to_string(n) + " of " + letter;
        return mix;
    } catch (const pym_exception& e) {
        if (e.message.find(".saved-") != std::string::npos) return "copy";
        return "refused: " + e.message;
    }
}

void Say(int fd, const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        ssize_t w = ::write(fd, text.data() + at, text.size() - at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        at += static_cast<std::size_t>(w);
    }
}

// One line from the pipe, without its line end; empty at its end.
std::string Line(int fd) {
    std::string line;
    char c;
    for (;;) {
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') return line;
        line.push_back(c);
    }
}

struct Process {
    pid_t pid = -1;
    int to = -1, from = -1;
};

// Runs `body` in a child with two pipes: what it reads, and what it says.
Process Start(const std::function<void(int in, int out)>& body) {
    int down[2], up[2];
    if (::pipe(down) != 0 || ::pipe(up) != 0) return {};
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(down[1]);
        ::close(up[0]);
        try {
            body(down[0], up[1]);
        } catch (const std::exception& e) {
            Say(up[1], std::string("E") + e.what() + "\n");
        }
        ::_exit(0);
    }
    ::close(down[0]);
    ::close(up[1]);
    return {pid, down[1], up[0]};
}

int End(Process& p) {
    ::close(p.to);
    ::close(p.from);
    int status = 0;
    while (::waitpid(p.pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

class ConcurrentSaves : public ::testing::TestWithParam<std::tuple<int, bool>> {
protected:
    void SetUp() override { Tp::Initialize(); }
};

TEST_P(ConcurrentSaves, EndAsOneWholeModelAndReadersMeetOnlyWholeModels) {
    const Backend b = Backends()[static_cast<std::size_t>(std::get<0>(GetParam()))];
    const bool inPlace = std::get<1>(GetParam());
    const char* env = std::getenv("SAVE_CONCURRENT_ROUNDS");
    const int rounds = env ? std::atoi(env) : 20;
    TempDir dir;
    const fs::path files = dir / "files";
    fs::create_directory(files);
    const std::string target = (files / ("model." + b.ext)).string();
    {
        auto old = MakeModel(b, target, kOld);
        old->SaveAs(target);
    }
    if (inPlace) fs::create_hard_link(target, files / "twin");

    // A writer makes its model, writes it once elsewhere (the bytes every save of it
    // writes), then saves it over the target at each word from the parent.
    std::map<char, std::string> bytesOf;
    std::vector<Process> writers;
    for (const Model& m : {kFirst, kSecond}) {
        const std::string own = (dir / (std::string(1, m.letter) + "." + b.ext)).string();
        writers.push_back(Start([&, m, own](int in, int out) {
            auto dn = MakeModel(b, own, m);
            dn->SaveAs(own);
            Say(out, "r\n");
            for (char c; ::read(in, &c, 1) == 1 && c == 'g';) {
                try {
                    dn->SaveAs(target);
                    Say(out, "d\n");
                } catch (const pym_exception& e) {
                    Say(out, "E" + e.message + "\n");
                }
            }
        }));
        ASSERT_GT(writers.back().pid, 0);
        ASSERT_EQ(Line(writers.back().from), "r");
        bytesOf[m.letter] = testfiles::ReadFile(own);
    }
    // The reader opens the file until the parent closes its pipe, then tells what it met.
    Process reader = Start([&](int in, int out) {
        std::map<std::string, int> met;
        std::string odd;
        int flags = ::fcntl(in, F_GETFL);
        ::fcntl(in, F_SETFL, flags | O_NONBLOCK);
        for (char c; ::read(in, &c, 1) != 0;) {
            std::string what = Classify(b, target);
            if (what.size() > 1 && what != "copy" && odd.empty()) odd = what;
            ++met[what.size() == 1 || what == "copy" ? what : "odd"];
            ::usleep(500);
        }
        Say(out, std::to_string(met["O"]) + " " + std::to_string(met["A"]) + " " + std::to_string(met["B"]) + " " +
                     std::to_string(met["copy"]) + " " + std::to_string(met["odd"]) + "\n" + odd + "\n");
    });
    ASSERT_GT(reader.pid, 0);

    std::map<char, int> ended;
    for (int r = 0; r < rounds && !HasFailure(); ++r) {
        SCOPED_TRACE("round " + std::to_string(r));
        for (Process& w : writers) Say(w.to, "g");
        for (Process& w : writers) EXPECT_EQ(Line(w.from), "d") << "a save failed";
        const std::string now = testfiles::ReadFile(target);
        char whole = 0;
        for (auto& [letter, bytes] : bytesOf)
            if (now == bytes) whole = letter;
        EXPECT_NE(whole, 0) << "the file is neither model whole (" << now.size() << " bytes): "
                            << Classify(b, target);
        ++ended[whole];
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(files)) names.push_back(e.path().filename().string());
        EXPECT_EQ(names.size(), inPlace ? 2u : 1u) << "something was left beside the file";
    }
    // The reader holds the writers' pipes too: it goes first, and the writers are told to
    // stop rather than left to see their pipes end.
    ::close(reader.to);
    reader.to = -1;
    const std::string counts = Line(reader.from), odd = Line(reader.from);
    ::close(reader.from);
    int status = 0;
    while (::waitpid(reader.pid, &status, 0) < 0 && errno == EINTR) {
    }
    for (Process& w : writers) Say(w.to, "q");
    for (Process& w : writers) EXPECT_TRUE(WIFEXITED(End(w)));
    int old = 0, first = 0, second = 0, copy = 0, odds = -1;
    ASSERT_EQ(std::sscanf(counts.c_str(), "%d %d %d %d %d", &old, &first, &second, &copy, &odds), 5) << counts;
    EXPECT_EQ(odds, 0) << "a reader met " << odd;
    std::printf("%s %s: %d rounds ended as A %d times, as B %d times; %d reads beside them: %d old, %d A, %d B, "
                "%d refused naming the copy, %d otherwise\n",
                b.name, inPlace ? "in place" : "replaced", rounds, ended['A'], ended['B'], old + first + second + copy + odds, old, first, second, copy,
                odds);
}

INSTANTIATE_TEST_SUITE_P(Backends, ConcurrentSaves, ::testing::Combine(::testing::Values(0, 1), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<int, bool>>& info) {
                             return std::string(Backends()[static_cast<std::size_t>(std::get<0>(info.param))].name) +
                                    (std::get<1>(info.param) ? "InPlace" : "Replaced");
                         });

}  // namespace
