// paradigm_apigen: the handles it declares for the shipped paradigms, the systematic
// renaming of accessors that would clash in C++, and its refusals.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int countMatches(const std::string& text, const std::string& pattern) {
    std::regex re(pattern);
    return static_cast<int>(std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

class ApiGen : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/apigen_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the generator on a description; returns its exit status, stderr in `err`.
    int run(const std::string& description, std::string& err) {
        fs::path in = dir_ / "t.paradigm";
        std::ofstream(in) << description;
        std::string cmd = std::string(APIGEN_PATH) + " " + in.string() + " " + dir_.string() + " t 2>" +
                          (dir_ / "err").string();
        int st = std::system(cmd.c_str());
        err = readFile(dir_ / "err");
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

    fs::path dir_;
};

}  // namespace

TEST(ApiGenShipped, HandleCountsOfGlynAndVantor) {
    // Every handle but the diagram is a static member; the diagram is one extern.
    const std::string glyn = readFile(GENERATED_DIR "/glyn.h");
    const std::string vantor = readFile(GENERATED_DIR "/vantor.h");
    EXPECT_EQ(countMatches(glyn, "static Uml::\\w+ \\w+;") + countMatches(glyn, "extern Uml::Diagram umlDiagram;"),
              62);
    EXPECT_EQ(countMatches(vantor, "static Uml::\\w+ \\w+;") +
                  countMatches(vantor, "extern Uml::Diagram umlDiagram;"),
              78);
    EXPECT_EQ(countMatches(glyn, "static Uml::Class metaClass;"), 20);
    EXPECT_EQ(countMatches(vantor, "static Uml::AssociationRole role_\\w+_(rev|end);"), 12);
    EXPECT_EQ(countMatches(glyn, "static Uml::AssociationRole role_\\w+_(rev|end);"), 4);
}

TEST_F(ApiGen, ClashingAccessorsAreRenamedByKind) {
    std::string err;
    ASSERT_EQ(run("paradigm P 1 diagram D root Box\n"
                  "class Thing abstract\n"
                  "class Box base Thing\n"
                  "attribute Box impl String 1 1\n"
                  "attribute Box class Integer 1 1\n"
                  "attribute Box size Integer 1 1\n"
                  "composition - parent Box Box_parent child Box Box 0 -1\n"
                  "composition - parent Box holder child Thing Thing 0 -1\n"
                  "association - end Box size 0 1 end Box uniqueId 0 -1\n",
                  err),
              0)
        << err;
    const std::string h = readFile(dir_ / "t.h");
    struct Case {
        const char* declaration;
    };
    const Case cases[] = {
        {"StringAttrProxy impl_attr() const;"},                         // an Object member
        {"IntegerAttrProxy class_attr() const;"},                       // a keyword
        {"IntegerAttrProxy size() const;"},                             // first come keeps the name
        {"AssocEndProxy<::P::Box> size_role() const;"},                 // taken by the attribute
        {"AssocSetProxy<::P::Box> uniqueId_role() const;"},             // an Object member
        {"ChildrenProxy<::P::Box> Box_children() const;"},              // the class's own name
        {"ChildrenProxy<::P::Thing> Thing_children() const;"},          // an ancestor's name
        {"ParentProxy<::P::Box> Box_parent() const;"},                  // no clash
        {"ChildrenProxy<::P::Box> Box_kind_children() const;"},         // children of a kind
        {"static Box Create(const Object& parent, const Object& childRole = NullChildRole)"},
    };
    for (const auto& c : cases) EXPECT_NE(h.find(c.declaration), std::string::npos) << c.declaration << "\n" << h;
    EXPECT_EQ(h.find("static Thing Create("), std::string::npos);  // abstract: no Create
}

TEST_F(ApiGen, RefusesWhatItCannotProject) {
    struct Case {
        const char* what;
        std::string text;
        std::string error;
    };
    const std::string head = "paradigm P 1 diagram D root R\nclass R\n";
    const Case cases[] = {
        {"two bases", head + "class A\nclass B base R,A\n", "class B: more than one base class is not supported"},
        {"unnamed association role", head + "association - end R - 0 1 end R b 0 1\n",
         "an association role without a name gets no handle (line 3)"},
        {"unnamed composition role", head + "composition - parent R - child R c 0 -1\n",
         "a composition role without a name gets no handle (line 3)"},
        {"duplicate handle", head + "association - end R a 0 1 end R a 0 1\n", "two meta objects give the handle R::role_a"},
        {"not an identifier", head + "class \"Two words\"\n", "class name Two words is not a C++ identifier"},
        {"malformed description", head + "class\n", "t.paradigm:3: missing class name"},
    };
    for (const auto& c : cases) {
        std::string err;
        EXPECT_EQ(run(c.text, err), 1) << c.what;
        EXPECT_NE(err.find(c.error), std::string::npos) << c.what << ": " << err;
        EXPECT_FALSE(fs::exists(dir_ / "t.h")) << c.what;  // nothing half written
    }
}
