// What the QEL backend's tests share: the text an edit raises, the few calls that read and
// edit a model through the object interface, and a fixture with the paradigm registered
// with the tool and a folder of its own for each test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pym/qel/qel_object.h"
#include "tests/qel/qel_paradigm.h"

namespace qeltest {

// The message of the pym_exception `f` raises, or "(no error)".
template <class F>
std::string ErrorOf(F&& f) {
    try {
        f();
    } catch (const pym_exception& e) {
        return e.what();
    }
    return "(no error)";
}

// The same, and a ComError that escapes the backend as "ComError <code>": for the tests of
// the tool's errors themselves.
template <class F>
std::string ErrorOrComErrorOf(F&& f) {
    try {
        return ErrorOf(f);
    } catch (const zcom::ComError& e) {
        return std::string("ComError ") + zcom::HexCode(e.Error());
    }
}

inline std::vector<Object> Children(const Object& parent, const Object& role, const Object& kind = Object()) {
    return MakeObjectVector(parent.impl->getChildren(role, kind));
}
inline Object Create(const Object& parent, const Object& role, const Object& kind = Object(),
                     const Object& arch = Object(), bool subtype = true) {
    return Object(parent.impl->createChild(role, kind, IsNullImpl(arch.impl) ? nullptr : arch.impl, subtype, true));
}
inline void Link(const Object& o, const Object& role, std::vector<Object> peers, int mode = ASSOCMODE_PEERS) {
    std::vector<ObjectImpl*> impls;
    for (auto& p : peers) impls.push_back(p.impl);
    o.impl->setAssociation(role, impls, mode, true);
}

// Qp registered with the tool, and `dir` (named after the test, under `prefix`) holding `file`.
class QelFixture : public ::testing::Test {
public:
    std::filesystem::path dir;
    std::string file;

protected:
    explicit QelFixture(const char* prefix) : prefix_(prefix) {}

    void SetUp() override {
        Qp::Initialize();
        ASSERT_EQ(zug::RegisterParadigm(Qp::ToolParadigm()), zcom::S_OK);
        dir = std::filesystem::temp_directory_path() /
              (prefix_ + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        file = (dir / "model.zug").string();
    }
    void TearDown() override {
        zug::ClearInjectedFailures();
        zug::UnregisterParadigms();
        QelAssociationTable().clear();
        std::filesystem::remove_all(dir);
    }

private:
    std::string prefix_;
};

}  // namespace qeltest
