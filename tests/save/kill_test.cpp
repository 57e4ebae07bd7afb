// A child process saving a model over its file, killed (SIGKILL) at random moments and at
// each step of the save, in each backend that writes files. After every kill the file must
// hold the old model or the new one; written in place (a file with a second hard link), it
// may instead be damaged, but then the complete copy of the new model is beside it and
// opening the file fails with an error that names it. Killed saves leave no temporary
// files piling up: the next save removes them, and the next save that completes removes
// the copies the killed ones kept.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/posix/file_replacement.h"
#include "pym/dom/dom_data_network.h"
#include "pym/mem/static_data_network.h"
#include "pym/qel/qel_network.h"
#include "tests/qel/qel_paradigm.h"
#include "tests/support/save_targets.h"
#include "tests/support/test_paradigm.h"

namespace {

namespace fs = std::filesystem;
using savetest::ReadBytes;

constexpr std::uint32_t kSeed = 20261216;

// A backend as the test drives it.
struct Backend {
    const char* name;
    std::string ext;
    // A new network of the backend, with its model made at `path` holding `count` objects
    // and not yet written anywhere else.
    std::function<std::unique_ptr<DataNetwork>(const std::string& path, int count)> make;
    // The model of the file at `path`, each object's name changed for another of the same
    // length: a new model of the same size as the old (none where the backend has none).
    std::function<std::unique_ptr<DataNetwork>(const std::string& path)> renamed;
    // Opens `path` read-only (in the caller's process).
    std::function<void(const std::string& path)> open;
    // The objects of the old model and of the new one, which is more than a write piece
    // (64 KiB) larger.
    int oldCount, newCount;
};

void AddBlocks(const Object& root, int count) {
    for (int i = 0; i < count; ++i) {
        Object b(root.impl->createChild(Tp::Folder::role_elements, Tp::Block::metaClass, nullptr, false, true));
        b.impl->setStringAttr(Tp::Element::attr_name, "block number " + std::to_string(i), true);
    }
}

template <class Network, class... Extra>
std::unique_ptr<DataNetwork> RenamedTp(const std::string& path, Extra... extra) {
    auto dn = std::make_unique<Network>(&Tp::descriptor, extra...);
    dn->OpenExisting(path, "Tp", 2);
    Object root = dn->GetRootObject();
    for (ObjectImpl* b : root.impl->getChildren(Tp::Folder::role_elements, Object())) {
        Object block(b);
        std::string name = block.impl->getStringAttr(Tp::Element::attr_name);
        block.impl->setStringAttr(Tp::Element::attr_name, "BLOCK" + name.substr(5), true);
    }
    return dn;
}

template <class Network, class... Extra>
std::unique_ptr<DataNetwork> MakeTp(const std::string& path, int count, Extra... extra) {
    auto dn = std::make_unique<Network>(&Tp::descriptor, extra...);
    dn->CreateNew(path, "Tp", Tp::Folder::metaClass, 2);
    AddBlocks(dn->GetRootObject(), count);
    return dn;
}

std::vector<Backend> Backends() {
    std::vector<Backend> list;
    list.push_back({"Mem", "mem", [](const std::string& path, int count) { return MakeTp<StaticDataNetwork>(path, count); },
                    [](const std::string& path) { return RenamedTp<StaticDataNetwork>(path); },
                    [](const std::string& path) {
                        StaticDataNetwork dn(&Tp::descriptor);
                        dn.OpenExisting(path, "", 2);
                        dn.CloseNoUpdate();
                    },
                    300, 1500});
    list.push_back({"Xml", "xml",
                    [](const std::string& path, int count) {
                        return MakeTp<DomDataNetwork>(path, count, static_cast<DataNetwork*>(nullptr));
                    },
                    [](const std::string& path) {
                        return RenamedTp<DomDataNetwork>(path, static_cast<DataNetwork*>(nullptr));
                    },
                    [](const std::string& path) {
                        DomDataNetwork dn(&Tp::descriptor, nullptr);
                        dn.OpenExisting(path, "", 2);
                        dn.CloseNoUpdate();
                    },
                    200, 900});
    list.push_back({"Tool", "zug",
                    [](const std::string& path, int count) -> std::unique_ptr<DataNetwork> {
                        auto dn = std::make_unique<QelDataNetwork>(&Qp::descriptor, nullptr);
                        dn->CreateNew(path, "Qp", Qp::RootFolder, 2);
                        for (int i = 0; i < count; ++i) {
                            Object s(dn->GetRootObject().impl->createChild(Qp::rootSystems, Object(), nullptr, false,
                                                                         true));
                            s.impl->setStringAttr(Qp::sysName, "system number " + std::to_string(i), true);
                        }
                        return dn;
                    },
                    nullptr,
                    [](const std::string& path) {
                        QelDataNetwork dn(&Qp::descriptor, nullptr);
                        dn.OpenExisting(path, "", 2);
                        dn.CloseNoUpdate();
                    },
                    300, 1500});
    return list;
}

// The child: makes the two models, says so, then saves them over the target by turns,
// forever or `saves` times; the step hook may kill it at the n-th step.
int killAtStep = 0;
int stepsSeen = 0;
void CountStep(const char*) {
    if (++stepsSeen == killAtStep) ::raise(SIGKILL);
}

// How the new model's file compares with the old one's.
enum Sizes { kLarger, kSmaller, kEqual };

struct Child {
    pid_t pid = -1;
    int ready = -1;  // reads one byte once the models are made, and what the child reports
};

Child StartChild(const Backend& b, const fs::path& work, const std::string& target, int saves, int stepToKill,
               bool startWithB, Sizes sizes = kLarger) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        try {
            const std::string atA = (work / ("a." + b.ext)).string();
            auto a = b.make(atA, sizes == kLarger ? b.oldCount : b.newCount);
            std::unique_ptr<DataNetwork> bb;
            if (sizes == kEqual) {
                a->SaveAs(atA);
                bb = b.renamed(atA);
            } else {
                bb = b.make((work / ("b." + b.ext)).string(), sizes == kSmaller ? b.oldCount : b.newCount);
            }
            char r = 'r';
            if (::write(fds[1], &r, 1) != 1) ::_exit(3);
            if (stepToKill > 0) {
                killAtStep = stepToKill;
                posix_platform::SetSaveStepHook(CountStep);
            }
            timespec start{}, end{};
            ::clock_gettime(CLOCK_MONOTONIC, &start);
            for (int i = 0; saves < 0 || i < saves; ++i) ((i % 2 == 0) == startWithB ? bb : a)->SaveAs(target);
            ::clock_gettime(CLOCK_MONOTONIC, &end);
            std::string report = std::to_string((end.tv_sec - start.tv_sec) * 1000000 +
                                                (end.tv_nsec - start.tv_nsec) / 1000) +
                                 " " + std::to_string(stepsSeen);
            if (::write(fds[1], report.data(), report.size()) < 0) ::_exit(3);
        } catch (const std::exception& e) {
            std::string report = std::string("E") + e.what();
            if (::write(fds[1], report.data(), report.size()) < 0) ::_exit(3);
            ::_exit(2);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    Child run;
    run.pid = pid;
    run.ready = fds[0];
    char c = 0;
    while (::read(run.ready, &c, 1) < 0 && errno == EINTR) {
    }
    if (c != 'r') {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ::close(run.ready);
        return {};
    }
    return run;
}

// Waits for the child; returns what it reported after its saves, and how it ended.
std::string Finish(Child& run, int& status) {
    std::string got;
    char buf[512];
    for (ssize_t n; (n = ::read(run.ready, buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(run.ready);
    while (::waitpid(run.pid, &status, 0) < 0 && errno == EINTR) {
    }
    return got;
}

std::vector<std::string> Beside(const fs::path& dir, const std::string& kind) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (name.find(kind) != std::string::npos) names.push_back(name);
    }
    return names;
}

class SaveKill : public ::testing::TestWithParam<std::tuple<int, bool, Sizes>> {
protected:
    void SetUp() override {
        Tp::Initialize();
        Qp::Initialize();
        ASSERT_EQ(zug::RegisterParadigm(Qp::ToolParadigm()), zcom::S_OK);
        backend_ = Backends()[static_cast<std::size_t>(std::get<0>(GetParam()))];
        inPlace_ = std::get<1>(GetParam());
        sizes_ = std::get<2>(GetParam());
        work_ = dir_ / "work";
        files_ = dir_ / "files";
        fs::create_directory(work_);
        fs::create_directory(files_);
        target_ = (files_ / ("model." + backend_.ext)).string();
        // The two models' bytes, as one save of each writes them.
        for (bool b : {false, true}) {
            std::string at = (dir_ / ((b ? "new." : "old.") + backend_.ext)).string();
            Child run = StartChild(backend_, work_, at, 1, 0, b, sizes_);
            ASSERT_GT(run.pid, 0);
            int status = 0;
            std::string said = Finish(run, status);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
            (b ? new_ : old_) = ReadBytes(at);
        }
        ASSERT_NE(old_, new_);
        if (sizes_ == kLarger) {
            ASSERT_GT(new_.size(), old_.size() + (64 << 10)) << "the new model spans several pieces more";
        } else if (sizes_ == kSmaller) {
            ASSERT_LT(new_.size() + (64 << 10), old_.size()) << "the new model spans several pieces less";
        } else {
            ASSERT_EQ(new_.size(), old_.size());
        }
        // The target holds the old model; in place, it is a second name of the file.
        fs::copy_file(dir_ / ("old." + backend_.ext), target_);
        if (inPlace_) fs::create_hard_link(target_, files_ / "twin");
    }
    void TearDown() override {
        zug::UnregisterParadigms();
        QelAssociationTable().clear();
    }

    // The target after a kill: the old model or the new one, or (in place) a damaged file
    // that fails to open naming the complete copy beside it, which holds one of them. Puts
    // the old model back for the next kill. Returns whether the file was damaged.
    bool Check(const std::string& when) {
        SCOPED_TRACE(when);
        const std::string bytes = ReadBytes(target_);
        const std::string copy = posix_platform::KeptCopyOf(target_);
        bool damaged = bytes != old_ && bytes != new_;
        if (damaged) {
            EXPECT_TRUE(inPlace_) << "replaced by a rename, the file is never damaged (" << bytes.size() << " bytes)";
            EXPECT_NE(copy, "") << "a damaged file has the complete copy beside it";
            if (!copy.empty()) {
                const std::string kept = ReadBytes(copy);
                EXPECT_TRUE(kept == new_ || kept == old_) << "the copy beside it is complete (" << kept.size() << ")";
                savetest::ChildEnd end = savetest::RunInChild([&] { backend_.open(target_); }, {});
                EXPECT_FALSE(end.returned) << "the damaged file opened";
                EXPECT_NE(end.raised.find(copy), std::string::npos) << end.raised;
            }
        }
        if (!inPlace_) {
            EXPECT_EQ(copy, "") << "no copy is kept on the rename path";
        }
        if (inPlace_) {
            EXPECT_EQ(fs::hard_link_count(target_), 2u) << "the two names are still one file";
            EXPECT_EQ(ReadBytes(files_ / "twin"), bytes);
        }
        EXPECT_LE(Beside(files_, ".saving-").size(), 2u) << "killed saves' temporary files pile up";
        const std::size_t copies = Beside(files_, ".saved-").size();
        if (!inPlace_) {
            EXPECT_EQ(copies, 0u);
        }
        mostCopies_ = std::max(mostCopies_, copies);
        // The copies stay for the saves to come: the user puts the old model back (in
        // place: into both names), and the next completed save must remove them.
        if (damaged) savetest::WriteBytes(target_, old_, 0644);
        return damaged;
    }

    // After all kills: one save that runs to its end leaves the file alone beside its twin.
    void CheckOneWholeSave() {
        Child run = StartChild(backend_, work_, target_, 1, 0, true, sizes_);
        ASSERT_GT(run.pid, 0);
        int status = 0;
        std::string said = Finish(run, status);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
        EXPECT_EQ(ReadBytes(target_), new_);
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(files_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected{"model." + backend_.ext};
        if (inPlace_) expected.push_back("twin");
        EXPECT_EQ(names, expected) << "the last save removed every temporary file and every copy of a killed save ("
                                   << mostCopies_ << " copies at most were beside the file after a kill)";
    }

    TempDir dir_;
    Backend backend_;
    bool inPlace_ = false;
    Sizes sizes_ = kLarger;
    fs::path work_, files_;
    std::string target_, old_, new_;
    std::size_t mostCopies_ = 0;  // of killed saves, beside the file after a kill
};

// Killed at each step of a save of the new model over the old one.
TEST_P(SaveKill, AtEachStepTheFileIsTheOldModelOrTheNew) {
    // The steps of one whole save over the file.
    Child probe = StartChild(backend_, work_, target_, 1, 1 << 30, true, sizes_);
    ASSERT_GT(probe.pid, 0);
    int status = 0;
    std::string said = Finish(probe, status);
    ASSERT_TRUE(WIFEXITED(status)) << said;
    const int steps = std::stoi(said.substr(said.find(' ') + 1));
    ASSERT_GT(steps, 0);
    ASSERT_EQ(ReadBytes(target_), new_);
    savetest::WriteBytes(target_, old_, 0644);
    int damaged = 0;
    for (int n = 1; n <= steps + 1; ++n) {
        Child run = StartChild(backend_, work_, target_, 1, n, true, sizes_);
        ASSERT_GT(run.pid, 0);
        said = Finish(run, status);
        if (n <= steps) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "step " << n << ": " << said;
        }
        damaged += Check("killed at step " + std::to_string(n) + " of " + std::to_string(steps)) ? 1 : 0;
        if (::testing::Test::HasFailure()) break;
        savetest::WriteBytes(target_, old_, 0644);
    }
    if (inPlace_) {
        EXPECT_GT(damaged, 0) << "no kill came between the writes into the file";
    }
    CheckOneWholeSave();
}

// Killed at random moments while saving the two models by turns.
TEST_P(SaveKill, AtRandomMomentsTheFileIsTheOldModelOrTheNew) {
    // How long a save takes, so that the kills fall across whole saves.
    Child probe = StartChild(backend_, work_, target_, 8, 0, true, sizes_);
    ASSERT_GT(probe.pid, 0);
    int status = 0;
    std::string said = Finish(probe, status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    const long perSave = std::max(200L, std::stol(said) / 8);
    std::mt19937 random(kSeed + static_cast<std::uint32_t>(std::get<0>(GetParam()) * 2 + inPlace_) +
                        static_cast<std::uint32_t>(sizes_) * 16);
    std::uniform_int_distribution<long> delay(0, 3 * perSave);
    int damaged = 0;
    for (int k = 0; k < SAVE_RANDOM_KILLS; ++k) {
        Child run = StartChild(backend_, work_, target_, -1, 0, k % 2 == 0, sizes_);
        ASSERT_GT(run.pid, 0);
        const long us = delay(random);
        timespec wait{us / 1000000, (us % 1000000) * 1000};
        while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
        }
        ::kill(run.pid, SIGKILL);
        said = Finish(run, status);
        EXPECT_TRUE(WIFSIGNALED(status)) << said;
        damaged += Check("kill " + std::to_string(k) + " after " + std::to_string(us) + " us (seed " +
                         std::to_string(kSeed) + ")")
                       ? 1
                       : 0;
        if (::testing::Test::HasFailure()) break;
    }
    RecordProperty("damaged", damaged);
    std::printf("%d kills, %d of them left a damaged file, at most %zu copies beside it; models of %zu and %zu bytes\n",
                SAVE_RANDOM_KILLS, damaged, mostCopies_, old_.size(), new_.size());
    CheckOneWholeSave();
}

std::string SaveKillName(const ::testing::TestParamInfo<std::tuple<int, bool, Sizes>>& info) {
    static const char* const kSizes[] = {"", "Smaller", "Equal"};
    return std::string(Backends()[static_cast<std::size_t>(std::get<0>(info.param))].name) +
           (std::get<1>(info.param) ? "InPlace" : "Replaced") + kSizes[std::get<2>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Backends, SaveKill,
                         ::testing::Combine(::testing::Values(0, 1, 2), ::testing::Bool(), ::testing::Values(kLarger)),
                         SaveKillName);
// Written in place, a new model no larger than the old leaves no bytes of its own past the
// old ones' end: a file cut short there must still never open.
INSTANTIATE_TEST_SUITE_P(Sizes, SaveKill,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::Values(true),
                                            ::testing::Values(kSmaller, kEqual)),
                         SaveKillName);

}  // namespace
