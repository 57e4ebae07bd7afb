// The differential tester itself: a seed means one program everywhere, programs read back
// from their printed form, and faults planted in a backend are reported, shrunk to the
// shortest program, and caught when they crash or hang.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "pym/mem/static_data_network.h"
#include "tests/diff/diff_runner.h"
#include "tests/support/test_paradigm.h"

using namespace difftest;

TEST(DiffProgram, ASeedGivesTheSameProgramOnEveryMachine) {
    // SplitMix64's published first output for seed 0.
    EXPECT_EQ(Prng(0).next(), 0xe220a8397b1dcdafULL);
    // The replay's seeds name these programs; a change of the generator changes what CI runs.
    EXPECT_EQ(FormatProgram(GenerateProgram(1, 4)),
              "end:3203108257,4170425070,1908508304,1908102360 value:3768183916,2246556431,1226250462,3410189454 "
              "value:2600260685,1953943434,2276671958,1872457134 value:2771691174,3501904090,2927900566,3798145079");
}

TEST(DiffProgram, MaskedOperationsAreNeverDrawn) {
    const std::uint32_t ops = (1u << unsigned(Op::Create)) | (1u << unsigned(Op::Move));
    for (const Step& s : GenerateProgram(9, 300, ops)) EXPECT_TRUE(s.op == Op::Create || s.op == Op::Move);
    const std::uint8_t bytes[] = {unsigned(Op::Detach), 1, 2, 3, 4, unsigned(Op::Move), 5, 6, 7, 8, 9};
    Program p = DecodeProgram(bytes, sizeof bytes, ops);
    ASSERT_EQ(p.size(), 2u);  // the one-byte tail is dropped
    EXPECT_EQ(p[0].op, Op::Create);
    EXPECT_EQ(p[1], (Step{Op::Move, 5, 6, 7, 8}));
}

TEST(DiffProgram, PrintedProgramsReadBack) {
    Program p = GenerateProgram(77, 50);
    EXPECT_EQ(ParseProgram(FormatProgram(p)), p);
    std::string bytes = EncodeProgram(p);
    EXPECT_EQ(bytes.size(), 5 * p.size());
    for (const char* bad : {"create", "nosuch:1,2,3,4", "move:1,2,3", "move:1;2,3,4", "move:x,2,3,4"})
        EXPECT_THROW(ParseProgram(bad), std::invalid_argument) << bad;
}

namespace {

// An in-memory backend of Tp with a fault planted in its file round trip.
enum class Plant { None, LosesTheModel, Aborts, Hangs };

class PlantedBackend final : public Backend {
public:
    PlantedBackend(std::string name, std::string path, Plant plant)
        : name_(std::move(name)), path_(std::move(path)), plant_(plant) {}
    ~PlantedBackend() override { close(); }
    const std::string& name() const override { return name_; }
    void create() override {
        dn_ = new StaticDataNetwork(&Tp::descriptor);
        dn_->CreateNew(path_, "Tp", Tp::Folder::metaClass, 2);
    }
    DataNetwork& network() override { return *dn_; }
    void saveAndReopen() override {
        if (plant_ == Plant::Aborts) std::abort();
        while (plant_ == Plant::Hangs) ::pause();
        dn_->SaveAs(path_);
        close();
        if (plant_ == Plant::LosesTheModel) return create();
        dn_ = new StaticDataNetwork(&Tp::descriptor);
        dn_->OpenExisting(path_, "Tp", 2);
    }
    void close() override {
        if (!dn_) return;
        dn_->CloseNoUpdate();
        delete dn_;
        dn_ = nullptr;
    }

private:
    std::string name_, path_;
    Plant plant_;
    DataNetwork* dn_ = nullptr;
};

Suite PlantedSuite(Plant plant) {
    Suite s;
    s.name = "planted";
    s.initialize = [] { Tp::Initialize(); };
    s.keepClassHandles = true;
    s.make = [plant](const std::string& dir) {
        std::vector<std::unique_ptr<Backend>> out;
        out.push_back(std::make_unique<PlantedBackend>("sound", dir + "/a.mem", Plant::None));
        out.push_back(std::make_unique<PlantedBackend>("planted", dir + "/b.mem", plant));
        return out;
    };
    return s;
}

// A program whose only save and reopen comes late, after many edits.
Program LateSave() {
    Program p = GenerateProgram(5, 40, ~(1u << unsigned(Op::SaveReopen)));
    p.push_back(Step{Op::SaveReopen});
    return p;
}

}  // namespace

TEST(DiffRunner, TwoSoundBackendsAgree) {
    Suite s = PlantedSuite(Plant::None);
    Outcome o = RunForked(s, GenerateProgram(3, 120), 60);
    EXPECT_TRUE(o.ok) << o.kind << "\n" << o.detail;
    EXPECT_EQ(o.trace.size(), 120u);
}

TEST(DiffRunner, AFileThatLosesTheModelIsShrunkToTheStepsThatShowIt) {
    Suite s = PlantedSuite(Plant::LosesTheModel);
    Program p = LateSave();
    Outcome o = RunForked(s, p, 60);
    ASSERT_FALSE(o.ok);
    EXPECT_EQ(o.kind, "the file does not give back the model in planted");
    EXPECT_EQ(o.failedStep, p.size() - 1);
    Shrunk sh = Shrink(s, p, o, 60);
    // One object made, then the round trip that loses it.
    ASSERT_EQ(sh.program.size(), 2u) << FormatProgram(sh.program);
    EXPECT_EQ(sh.program.back().op, Op::SaveReopen);
    std::string report = Report(s, 5, sh);
    EXPECT_NE(report.find("FAIL seed 5 (planted): the file does not give back the model in planted"), std::string::npos)
        << report;
    EXPECT_NE(report.find("2. save and reopen"), std::string::npos) << report;
    EXPECT_NE(report.find("--program '" + FormatProgram(sh.program) + "'"), std::string::npos) << report;
}

TEST(DiffRunner, ACrashOrAHangIsAFailureWithTheStepsBeforeIt) {
    for (Plant plant : {Plant::Aborts, Plant::Hangs}) {
        Suite s = PlantedSuite(plant);
        Outcome o = RunForked(s, LateSave(), 2);
        ASSERT_FALSE(o.ok);
        EXPECT_EQ(o.kind, plant == Plant::Aborts ? "crashes (signal 6)" : "hangs (over 2 s)");
        ASSERT_EQ(o.trace.size(), LateSave().size());  // every step up to the one that never ended
        EXPECT_EQ(o.trace.back(), "save and reopen");
    }
}

// Blocks of equal content under one parent, one of them moved among its siblings (memory puts
// it last, XML leaves it in place) and referred to: every backend's dump names the same Block,
// as every object a program makes has an identity of its own.
TEST(DiffRunner, EqualSiblingsAreTheSameObjectsInEveryBackend) {
    const Program p = ParseProgram(
        "create:3991996205,1571700374,3626984372,1322249167 create:3781602624,1402028288,4250862877,3479907585 "
        "instantiate:3283428649,1474566705,3306221532,3774697749 create:736993978,1781017332,599262307,2832909383 "
        "move:3772976629,2805707310,454052556,2917469999 create:3388124798,3155858295,1370343963,2742389882 "
        "create:2410634337,1889111028,2730591288,185044748 value:482645775,2924386087,458039626,1133113083 "
        "instantiate:1184975912,1670647991,1965043304,3139656028 link:541057032,4075114071,2000113423,1294504525 "
        "derive:1248113522,1047936835,252916042,4220028939 delete:615447653,3453721901,1379043926,2332878386 "
        "create:1280527100,3143231704,459964720,1493143010 detach:1142278327,89645111,1276859863,1654997767 "
        "create:2541765775,1526537350,2343073813,3119845237 create:799505932,3063643995,3636038037,941236025 "
        "create:3472959354,848610047,3116288528,1087817762 derive:919908221,189973521,3514794038,1837836420 "
        "create:2325400911,3857061128,2754600027,3747913591 create:1134393273,3710684936,1665608207,3891058047 "
        "create:3079889270,2764834936,1616444913,4291301003 create:2878559860,643765773,3106479070,3177599993 "
        "create:3752574771,1118045886,3698305650,3746809527 value:2790541967,3731476224,3280602316,3229625151");
    Outcome o = RunForked(MemXmlSuite(), p, 60);
    EXPECT_TRUE(o.ok) << o.kind << "\n" << o.detail;
}
