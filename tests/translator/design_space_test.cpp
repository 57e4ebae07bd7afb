// Design-space construction on meta-models built in memory and in-memory networks: the
// VANTOR text of each translation is compared with the model worked out by hand.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "paradigms/glyn.h"
#include "paradigms/vantor.h"
#include "pym/mem/static_data_network.h"
#include "translator/design_space.h"
#include "translator/model_text.h"

namespace fs = std::filesystem;

namespace {

// Two definition-file lines for one parameter, its name and its default value, both under the same
// ID.
std::string param(int id, const std::string& name, int value) {
    return "Definition.Parameter(" + std::to_string(id) + ").Name = '" + name + "';\n" + "Definition.Parameter(" +
           std::to_string(id) + ").DefaultValue = " + std::to_string(value) + ";\n";
}

// Each test runs with a fresh folder as its working folder, so definition files written by file()
// are found by their relative names. The GLYN source and the VANTOR target are in-memory networks
// rooted at a RootFolder and a VantorSystem.
class DesignSpaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        GLYN::InitializeLocal();
        VANTOR::InitializeLocal();
        char tmpl[] = "/tmp/designspace_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // The previous working folder is kept so that TearDown can return to it before removing
        // the test folder.
        old_ = fs::current_path();
        fs::current_path(dir_);

        source_ = std::make_unique<StaticDataNetwork>(&GLYN::descriptor);
        source_->CreateNew("src.mem", "", GLYN::RootFolder::metaClass, 2);
        target_ = std::make_unique<StaticDataNetwork>(&VANTOR::descriptor);
        target_->CreateNew("dst.mem", "", VANTOR::VantorSystem::metaClass, 2);
        root_ = GLYN::RootFolder::Cast(source_->GetRootObject());
        system_ = VANTOR::VantorSystem::Cast(target_->GetRootObject());
    }
    void TearDown() override {
        // The handles into the networks are cleared before the networks are closed and freed.
        root_ = GLYN::RootFolder();
        system_ = VANTOR::VantorSystem();
        source_->CloseNoUpdate();
        target_->CloseNoUpdate();
        source_.reset();
        target_.reset();
        // The working folder is restored first, so the process does not stay inside the folder
        // that is removed next.
        fs::current_path(old_);
        fs::remove_all(dir_);
    }

    // Creates any folders in the name, such as specs for specs/a.m, relative to the test folder.
    void file(const std::string& name, const std::string& content) {
        fs::path p = dir_ / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }

    template <class T>
    T model(const Object& parent, const std::string& name) {
        T m = T::Create(parent);
        m.name() = name;
        return m;
    }

    GLYN::Constraint constraint(const GLYN::Base& parent, const std::string& name, const std::string& expr) {
        GLYN::Constraint c = GLYN::Constraint::Create(parent);
        c.name() = name;
        c.Expression() = expr;
        return c;
    }

    // Builds the design space from the whole GLYN root into the VANTOR system and returns the text
    // of the result. With no lookup given, no attachment is found and only the disk is tried.
    std::string translate(const AttachmentLookup& files = {}) {
        buildDesignSpace(system_, root_, files);
        return DescribeVantor(system_);
    }

    fs::path dir_, old_;
    std::unique_ptr<StaticDataNetwork> source_, target_;
    GLYN::RootFolder root_;
    VANTOR::VantorSystem system_;
};

// With nothing to translate, the Space and the ConstraintSet take numbers 0 and 1, which is why
// the first element in every translation below is #2.
const char* kEmpty =
    "VantorSystem SystemName=\"\"\n"
    "  Space #0 \"processes\" decomposition=true\n"
    "  ConstraintSet #1 \"constraints\"\n";

}  // namespace

TEST_F(DesignSpaceTest, RootWithoutSignalFlowGivesSpaceAndConstraintSetOnly) {
    EXPECT_EQ(translate(), kEmpty);
}

TEST_F(DesignSpaceTest, NestedRootFolderIsNotVisited) {
    // The SignalFlow sits in a RootFolder nested inside the root, and the translation does not
    // enter it.
    GLYN::RootFolder inner = GLYN::RootFolder::Create(root_);
    GLYN::SignalFlow f = GLYN::SignalFlow::Create(inner);
    GLYN::Primitive hidden = model<GLYN::Primitive>(f, "Hidden");
    hidden.ID() = 42;
    EXPECT_EQ(translate(), kEmpty);
    // The ID stays at 42, so the hidden model was neither translated nor numbered.
    EXPECT_EQ(hidden.ID().get(), 42);
}

// Numbers follow the order in which objects are made. M1 is #2, then its k domain #3, property #4,
// member #5 and values #6; gain opens domain #7 with member #9. M2's gain=5 reuses domain #7 and
// member #9, so M2 is #11. M3's value -2 adds member #16 and widens the gain range to -2..5. A
// range includes 0 from the start, as k=7 gives 0..7.
TEST_F(DesignSpaceTest, SiblingModelsShareDomainsAndMembers) {
    GLYN::SignalFlow f = GLYN::SignalFlow::Create(root_);
    GLYN::Primitive m1 = model<GLYN::Primitive>(f, "M1");
    GLYN::Primitive m2 = model<GLYN::Primitive>(f, "M2");
    GLYN::Primitive m3 = model<GLYN::Primitive>(f, "M3");
    // M1_gain and M2's unprefixed gain both become gain, and M1_k becomes k.
    file("M1_definition.m", param(1, "M1_gain", 5) + param(2, "M1_k", 7));
    file("M2_definition.m", "% the same gain, unprefixed\n" + param(1, "gain", 5));
    file("M3_definition.m", param(1, "M3_gain", -2));
    // Parameters are taken from the last slot to the first, so M1's k comes before its gain.
    EXPECT_EQ(translate(),
              "VantorSystem SystemName=\"\"\n"
              "  Space #0 \"processes\" decomposition=true\n"
              "    Element #2 \"M1\" externalID=2 decomposition=false\n"
              "      VariableProperty #4 \"k\" domain=#3 PCM_STR=\"PCM_ADD\" Max=0 CUSTName=\"\"\n"
              "      AssignedValues #6 \"k=7\" values=#5 properties=#4\n"
              "      VariableProperty #8 \"gain\" domain=#7 PCM_STR=\"PCM_ADD\" Max=0 CUSTName=\"\"\n"
              "      AssignedValues #10 \"gain=5\" values=#9 properties=#8\n"
              "    Element #11 \"M2\" externalID=11 decomposition=false\n"
              "      VariableProperty #12 \"gain\" domain=#7 PCM_STR=\"PCM_ADD\" Max=0 CUSTName=\"\"\n"
              "      AssignedValues #13 \"gain=5\" values=#9 properties=#12\n"
              "    Element #14 \"M3\" externalID=14 decomposition=false\n"
              "      VariableProperty #15 \"gain\" domain=#7 PCM_STR=\"PCM_ADD\" Max=0 CUSTName=\"\"\n"
              "      AssignedValues #17 \"gain=-2\" values=#16 properties=#15\n"
              "  ConstraintSet #1 \"constraints\"\n"
              "  NaturalDomain #3 \"k\" range=0..7 properties=[#4]\n"
              "    NaturalMember #5 \"k\" value=7\n"
              "  NaturalDomain #7 \"gain\" range=-2..5 properties=[#8 #12 #15]\n"
              "    NaturalMember #9 \"gain\" value=5\n"
              "    NaturalMember #16 \"gain\" value=-2\n");
    // Each model receives its element's number.
    EXPECT_EQ(m1.ID().get(), 2);
    EXPECT_EQ(m2.ID().get(), 11);
    EXPECT_EQ(m3.ID().get(), 14);
}

// Numbering follows the walk: C #2 and its constraint cc #3, then its child P1 #4 with c1 #5, A
// #6, P2 #7 with c2 #8, and last the sibling E #9. A constraint is named "name(model)", and its
// expression is wrapped as constraint name() { ... }.
TEST_F(DesignSpaceTest, NestingCompoundAndAlternative) {
    GLYN::SignalFlow f = GLYN::SignalFlow::Create(root_);
    GLYN::Compound c = model<GLYN::Compound>(f, "C");
    GLYN::Compound e = model<GLYN::Compound>(f, "E");
    GLYN::Primitive p1 = model<GLYN::Primitive>(c, "P1");
    GLYN::Alternative a = model<GLYN::Alternative>(c, "A");
    GLYN::Primitive p2 = model<GLYN::Primitive>(a, "P2");
    constraint(p1, "c1", "x < 3");
    constraint(c, "cc", "y > 0");
    constraint(p2, "c2", "z");
    // Each model's constraints come before its child models; a Compound without child
    // models, and an Alternative with them, are not decomposed.
    EXPECT_EQ(translate(),
              "VantorSystem SystemName=\"\"\n"
              "  Space #0 \"processes\" decomposition=true\n"
              "    Element #2 \"C\" externalID=2 decomposition=true\n"
              "      Element #4 \"P1\" externalID=4 decomposition=false\n"
              "      Element #6 \"A\" externalID=6 decomposition=false\n"
              "        Element #7 \"P2\" externalID=7 decomposition=false\n"
              "    Element #9 \"E\" externalID=9 decomposition=false\n"
              "  ConstraintSet #1 \"constraints\"\n"
              "    Constraint #3 \"cc(C)\" context=#2 expression=\"constraint cc() {\\ny > 0\\n}\"\n"
              "    Constraint #5 \"c1(P1)\" context=#4 expression=\"constraint c1() {\\nx < 3\\n}\"\n"
              "    Constraint #8 \"c2(P2)\" context=#7 expression=\"constraint c2() {\\nz\\n}\"\n");
    // P2 and E carry the numbers of their elements.
    EXPECT_EQ(p2.ID().get(), 7);
    EXPECT_EQ(e.ID().get(), 9);
}

// The expected names: Filter_gain and plain gain both give gain, and myFilter.k gives k. A
// parameter named just Filter gives an empty name ("=4"), and xy under the model with the empty
// name gives y.
TEST_F(DesignSpaceTest, ParameterNamesLoseTheModelPrefix) {
    GLYN::SignalFlow f = GLYN::SignalFlow::Create(root_);
    model<GLYN::Primitive>(f, "Filter");
    model<GLYN::Primitive>(f, "");
    file("Filter_definition.m",
         param(1, "Filter_gain", 1) + param(2, "myFilter.k", 2) + param(3, "gain", 3) + param(4, "Filter", 4));
    file("_definition.m", param(1, "xy", 9));
    std::string text = translate();
    for (const char* expected : {"AssignedValues #6 \"=4\"", "\"gain=3\"", "\"k=2\"", "\"gain=1\"", "\"y=9\""})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
}

TEST_F(DesignSpaceTest, DefinitionFileNamesAttachmentsAndTheDisk) {
    GLYN::SignalFlow f = GLYN::SignalFlow::Create(root_);
    GLYN::Primitive a = model<GLYN::Primitive>(f, "A");
    GLYN::Primitive b = model<GLYN::Primitive>(f, "B");
    GLYN::Primitive c = model<GLYN::Primitive>(f, "C");
    a.DefFile() = "specs/a.m";  // has ".m": read instead of A_definition.m
    b.DefFile() = "b.txt";      // no ".m": B_definition.m
    c.DefFile() = "c.m";        // an attachment of that name wins over the disk
    file("specs/a.m", param(1, "pa", 1));
    file("A_definition.m", param(1, "wrong", 0));
    file("B_definition.m", param(1, "pb", 2));
    file("c.m", param(1, "disk", 0));
    // The attachment's content lives in attached.tmp, which the lookup below returns for the name
    // c.m.
    file("attached.tmp", param(1, "pc", 3));
    std::map<std::string, std::string> attached{{"c.m", (dir_ / "attached.tmp").string()}};
    // The lookup returns a path for a known attachment name and an empty string for any other
    // name.
    std::string text = translate([&](const std::string& n) {
        auto it = attached.find(n);
        return it == attached.end() ? std::string() : it->second;
    });
    EXPECT_NE(text.find("\"pa=1\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"pb=2\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"pc=3\""), std::string::npos) << text;
    // Neither A_definition.m nor the c.m on disk is read.
    EXPECT_EQ(text.find("wrong"), std::string::npos) << text;
    EXPECT_EQ(text.find("disk"), std::string::npos) << text;
}

// Models naming one file all get its parameters, and a file that draws warnings draws them
// for every model that names it, not only for the first.
TEST_F(DesignSpaceTest, SharedDefinitionFileServesEveryModelAndWarnsForEach) {
    GLYN::SignalFlow f = GLYN::SignalFlow::Create(root_);
    const char* names[] = {"A", "B", "C", "D"};
    for (int i = 0; i < 4; ++i) {
        GLYN::Primitive m = model<GLYN::Primitive>(f, names[i]);
        m.DefFile() = i < 2 ? "clean.m" : "noisy.m";
    }
    file("clean.m", param(1, "p", 4));
    file("noisy.m", param(1, "q", 6) + "Definition.Parameter(2).Name 'no equals sign';\n");
    testing::internal::CaptureStderr();
    std::string text = translate();
    std::string err = testing::internal::GetCapturedStderr();
    auto count = [](const std::string& hay, const std::string& needle) {
        int n = 0;
        for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
        return n;
    };
    // Two models name each file, so each parameter appears twice.
    EXPECT_EQ(count(text, "\"p=4\""), 2) << text;
    EXPECT_EQ(count(text, "\"q=6\""), 2) << text;
    // noisy.m warns once for each model that names it, and each warning names the file.
    EXPECT_EQ(count(err, "Warning: syntax error"), 2) << err;
    EXPECT_EQ(count(err, "noisy.m"), 2) << err;
}

TEST_F(DesignSpaceTest, DiskFallbackAcceptsOnlyRegularFilesInsideTheWorkingFolder) {
    file("ok.m", "");
    file("sub/ok.m", "");
    fs::create_directories(dir_ / "folder.m");
    struct Case {
        std::string name;
        bool accepted;
        std::string note;  // expected standard-error text, "" for none
    };
    const std::string outside = "is not a relative path inside the working folder; it is not read\n";
    const Case cases[] = {
        {"ok.m", true, ""},
        {"sub/ok.m", true, ""},
        {"./sub/ok.m", true, ""},
        {"absent.m", false, ""},
        {"", false, ""},
        {"/etc/passwd.m", false, "Note: the definition file \"/etc/passwd.m\" " + outside},
        {"../ok.m", false, "Note: the definition file \"../ok.m\" " + outside},
        {"sub/../../x.m", false, "Note: the definition file \"sub/../../x.m\" " + outside},
        {"folder.m", false, ""},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        std::string path = definitionFileOnDisk(c.name);
        std::string err = testing::internal::GetCapturedStderr();
        // An accepted name comes back unchanged and a refused one as an empty string. A missing
        // file or a folder is refused without a note; a path leading out of the working folder is
        // refused with one.
        EXPECT_EQ(path, c.accepted ? c.name : "") << c.name;
        EXPECT_EQ(err, c.note) << c.name;
    }

    // Through the translation: a refused name counts as a missing file.
    GLYN::SignalFlow f = GLYN::SignalFlow::Create(root_);
    GLYN::Primitive m = model<GLYN::Primitive>(f, "M");
    m.DefFile() = "../M_definition.m";
    // A real file is put just outside the test folder, so the refusal cannot be put down to a
    // missing file; it is removed right after the translation.
    std::ofstream(dir_.parent_path() / "M_definition.m") << "";
    testing::internal::CaptureStderr();
    std::string text = translate();
    std::string err = testing::internal::GetCapturedStderr();
    fs::remove(dir_.parent_path() / "M_definition.m");
    EXPECT_EQ(text.find("VariableProperty"), std::string::npos);
    // The refusal still prints its note naming the path.
    EXPECT_NE(err.find("../M_definition.m"), std::string::npos);
}

// A model whose definition file is a folder, from the disk or as an attachment, has no
// parameters and the translation says nothing of it, as for a missing file.
TEST_F(DesignSpaceTest, DefinitionFileThatIsAFolderGivesNoParametersAndNoMessage) {
    GLYN::SignalFlow f = GLYN::SignalFlow::Create(root_);
    model<GLYN::Primitive>(f, "E2");
    model<GLYN::Primitive>(f, "E3");
    fs::create_directories(dir_ / "E2_definition.m");
    fs::create_directories(dir_ / "attached");
    // The lookup maps E3's default file name to a folder.
    const AttachmentLookup files = [this](const std::string& n) {
        return n == "E3_definition.m" ? (dir_ / "attached").string() : std::string();
    };
    testing::internal::CaptureStderr();
    std::string text = translate(files);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find("\"E2\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"E3\""), std::string::npos) << text;
    EXPECT_EQ(text.find("VariableProperty"), std::string::npos) << text;
    // Nothing is printed for either model.
    EXPECT_EQ(err, "");
}

TEST_F(DesignSpaceTest, DeepNestingIsWalkedWithoutRecursion) {
    GLYN::SignalFlow f = GLYN::SignalFlow::Create(root_);
    Object parent = f;
    // 1500 compounds, each nested inside the one made before it.
    const int depth = 1500;
    GLYN::Compound last;
    for (int i = 0; i < depth; ++i) {
        last = model<GLYN::Compound>(parent, "C" + std::to_string(i));
        parent = last;
    }
    buildDesignSpace(system_, root_);
    // Without constraints or parameters, each compound takes one number from 2 on, so the 1500th
    // gets 1501, which is depth + 1.
    EXPECT_EQ(last.ID().get(), depth + 1);
}

// A caller that keeps its domains across translations may write a domain's bounds between
// them: the next translation widens the bounds as they stand then, not as it left them.
TEST_F(DesignSpaceTest, DomainBoundsWrittenBetweenTranslationsAreWidenedAsTheyStand) {
    struct Case {
        std::int64_t min, max;  // written by the caller after the first translation (gain=5)
        int value;              // the second translation's gain
        std::int64_t wantMin, wantMax;
    };
    // Each case runs a first translation with gain=5, then writes the caller's bounds, then runs
    // the second translation. The first case keeps 0..20 because 10 lies inside it. The second
    // lowers the minimum from 2 to 1. The third raises the maximum from 3 to 4, not to the 5 the
    // first translation had left.
    const Case cases[] = {
        {0, 20, 10, 0, 20},  // inside the caller's maximum: no write
        {2, 5, 1, 1, 5},     // below the caller's minimum: written
        {-4, 3, 4, -4, 4},   // above the caller's maximum, below what the first one wrote
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        GLYN::SignalFlow f = GLYN::SignalFlow::Create(root_);
        const std::string first = "A" + std::to_string(n), second = "B" + std::to_string(n);
        ++n;
        GLYN::Primitive a = model<GLYN::Primitive>(f, first);
        GLYN::Primitive b = model<GLYN::Primitive>(f, second);
        file(first + "_definition.m", param(1, "gain", 5));
        file(second + "_definition.m", param(1, "gain", c.value));
        // Each case gets a new Space, ConstraintSet and DomainMap, so the cases share only the
        // VANTOR system.
        VANTOR::Space space = VANTOR::Space::Create(system_);
        VANTOR::ConstraintSet constraints = VANTOR::ConstraintSet::Create(system_);
        DomainMap domains;
        // n has already been counted up, so the counters start at 100, 200 and 300.
        std::int32_t counter = 100 * n;
        translateModel(a, VANTOR::Element::Create(space), constraints, system_, domains, counter);
        ASSERT_EQ(domains.count("gain"), 1u);
        // domain refers into the map, so writing its bounds changes the domain that the next
        // translateModel call finds under gain.
        const VANTOR::NaturalDomain& domain = domains.at("gain").domain;
        domain.minimum() = c.min;
        domain.maximum() = c.max;
        translateModel(b, VANTOR::Element::Create(space), constraints, system_, domains, counter);
        EXPECT_EQ(domain.minimum().get(), c.wantMin);
        EXPECT_EQ(domain.maximum().get(), c.wantMax);
    }
}
