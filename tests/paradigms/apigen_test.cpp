// paradigm_apigen: the handles it declares for the shipped paradigms, the accessors of
// every attribute kind, the systematic renaming of accessors that would clash in C++,
// its refusals, its command line, and files that do not depend on where they were made.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Reads the whole file into a string. A file that cannot be opened reads as "", which the checks
// for empty files rely on.
std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Counts the non-overlapping matches of an ECMAScript regex. Patterns here are escaped for regex,
// so "\\w" matches a word character.
int countMatches(const std::string& text, const std::string& pattern) {
    std::regex re(pattern);
    return static_cast<int>(std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

class ApiGen : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array. Each
        // test gets its own folder, and TearDown removes it with everything inside.
        char tmpl[] = "/tmp/apigen_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the generator with `args` in the folder `cwd`; returns its exit status, with
    // stdout in `out` and stderr in `err`.
    int runIn(const fs::path& cwd, const std::string& args, std::string& out, std::string& err) {
        // The shell changes to `cwd` before running the generator, so relative arguments resolve
        // there. stdout and stderr go to files in dir_ and are read back afterwards.
        std::string cmd = "cd '" + cwd.string() + "' && " + APIGEN_PATH + " " + args + " >'" +
                          (dir_ / "out").string() + "' 2>'" + (dir_ / "err").string() + "'";
        int st = std::system(cmd.c_str());
        out = readFile(dir_ / "out");
        err = readFile(dir_ / "err");
        // A normal exit gives its status. A run ended by a signal gives -1, which no expected
        // status matches.
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

    // Runs the generator on a description; returns its exit status, stderr in `err`.
    int run(const std::string& description, std::string& err) {
        fs::path in = dir_ / "t.paradigm";
        std::ofstream(in) << description;
        // The output folder is dir_ and the base name is "t", so results land in t.h and t.cpp
        // there. Only stderr is kept.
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
    // Each header's static handles plus its one extern diagram handle must total exactly the given
    // counts. The role counts take only handles ending in _rev or _end.
    EXPECT_EQ(countMatches(glyn, "static Uml::\\w+ \\w+;") + countMatches(glyn, "extern Uml::Diagram umlDiagram;"),
              62);
    EXPECT_EQ(countMatches(vantor, "static Uml::\\w+ \\w+;") +
                  countMatches(vantor, "extern Uml::Diagram umlDiagram;"),
              78);
    EXPECT_EQ(countMatches(glyn, "static Uml::Class metaClass;"), 20);
    EXPECT_EQ(countMatches(vantor, "static Uml::AssociationRole role_\\w+_(rev|end);"), 12);
    EXPECT_EQ(countMatches(glyn, "static Uml::AssociationRole role_\\w+_(rev|end);"), 4);
}

// The build's own generated files: the same bytes in any build folder, so they name
// neither the source nor the build folder; and their comments claim no user.
TEST(ApiGenShipped, GeneratedFilesNameNoFolder) {
    // The list holds each generated header, source, binding and DTD file of both paradigms.
    for (const char* f : {"glyn.h", "glyn.cpp", "glyn_bind.cpp", "GLYN.dtd", "vantor.h", "vantor.cpp",
                          "vantor_bind.cpp", "VANTOR.dtd"}) {
        const std::string text = readFile(fs::path(GENERATED_DIR) / f);
        // An empty text means the file is missing or unreadable, which would make the find checks
        // below pass vacuously.
        ASSERT_FALSE(text.empty()) << f;
        EXPECT_EQ(text.find(SOURCE_DIR), std::string::npos) << f;
        EXPECT_EQ(text.find(BINARY_DIR), std::string::npos) << f;
        EXPECT_EQ(text.find("translator"), std::string::npos) << f;
    }
}

TEST_F(ApiGen, ClashingAccessorsAreRenamedByKind) {
    std::string err;
    // This description packs one clash of each sort into a single class Box with abstract base
    // Thing.
    ASSERT_EQ(run("paradigm P 1 diagram D root Box\n"
                  "class Thing abstract\n"
                  "class Box base Thing\n"
                  "attribute Box impl String 1 1\n"
                  "attribute Box class Integer 1 1\n"
                  "attribute Box size Integer 1 1\n"
                  "composition - parent Box Box_parent child Box Box 0 -1\n"
                  "composition - parent Box holder child Thing Thing 0 -1\n"
                  "association - end Box attr_size 0 1 end Box uniqueId 0 -1\n",
                  err),
              0)
        << err;
    const std::string h = readFile(dir_ / "t.h");
    struct Case {
        const char* declaration;
    };
    // Each comment names what the plain accessor name would collide with. The declaration must
    // appear verbatim in the header.
    const Case cases[] = {
        {"StringAttrProxy impl_attr() const;"},                         // an Object member
        {"IntegerAttrProxy class_attr() const;"},                       // a keyword
        {"IntegerAttrProxy size() const;"},                             // first come keeps the name
        {"AssocEndProxy<::P::Box> attr_size_role() const;"},            // taken by the attribute's handle
        {"AssocSetProxy<::P::Box> uniqueId_role() const;"},             // an Object member
        {"ChildrenProxy<::P::Box> Box_children() const;"},              // the class's own name
        {"ChildrenProxy<::P::Thing> Thing_children() const;"},          // an ancestor's name
        {"ParentProxy<::P::Box> Box_parent() const;"},                  // no clash
        {"ChildrenProxy<::P::Box> Box_kind_children() const;"},         // children of a kind
        {"static Box Create(const Object& parent, const Object& childRole = NullChildRole)"},
        {"static Box Derive(const Object& parent, const Box& archetype, const Object& childRole = NullChildRole)"},
        {"static Box Instantiate(const Object& parent, const Box& archetype, const Object& childRole = "
         "NullChildRole)"},
    };
    for (const auto& c : cases) EXPECT_NE(h.find(c.declaration), std::string::npos) << c.declaration << "\n" << h;
    // Thing is abstract, so none of the three creation functions is generated for it.
    for (const char* abstractOnly : {"static Thing Create(", "static Thing Derive(", "static Thing Instantiate("})
        EXPECT_EQ(h.find(abstractOnly), std::string::npos) << abstractOnly;  // abstract: no object of its own
}

TEST_F(ApiGen, EveryAttributeKindGetsItsAccessor) {
    std::string err;
    // The lower and upper bounds choose scalar or array. For example, "0 1" gives IntegerAttrProxy
    // and "2 5" gives RealArrAttrProxy. Derive and Instantiate are taken as attribute names to
    // force renaming.
    ASSERT_EQ(run("paradigm P 1 diagram D root R\n"
                  "class R\n"
                  "attribute R s String 1 1\n"
                  "attribute R i Integer 0 1\n"
                  "attribute R r Real 1 1\n"
                  "attribute R b Boolean 1 1\n"
                  "attribute R ss String 0 -1\n"
                  "attribute R ii Integer 0 -1 ordered\n"
                  "attribute R rr Real 2 5\n"
                  "attribute R bb Boolean 0 -1\n"
                  "attribute R Derive Integer 0 -1\n"
                  "attribute R Instantiate Boolean 1 1\n",
                  err),
              0)
        << err;
    const std::string h = readFile(dir_ / "t.h");
    const std::string cpp = readFile(dir_ / "t.cpp");
    struct Case {
        const char* declaration;
        const char* definition;
    };
    const Case cases[] = {
        {"StringAttrProxy s() const;", "StringAttrProxy R::s() const { return StringAttrProxy(impl, attr_s); }"},
        {"IntegerAttrProxy i() const;", "IntegerAttrProxy R::i() const { return IntegerAttrProxy(impl, attr_i); }"},
        {"RealAttrProxy r() const;", "RealAttrProxy R::r() const { return RealAttrProxy(impl, attr_r); }"},
        {"BooleanAttrProxy b() const;", "BooleanAttrProxy R::b() const { return BooleanAttrProxy(impl, attr_b); }"},
        {"StringArrAttrProxy ss() const;",
         "StringArrAttrProxy R::ss() const { return StringArrAttrProxy(impl, attr_ss); }"},
        {"IntegerArrAttrProxy ii() const;",
         "IntegerArrAttrProxy R::ii() const { return IntegerArrAttrProxy(impl, attr_ii); }"},
        {"RealArrAttrProxy rr() const;", "RealArrAttrProxy R::rr() const { return RealArrAttrProxy(impl, attr_rr); }"},
        {"BooleanArrAttrProxy bb() const;",
         "BooleanArrAttrProxy R::bb() const { return BooleanArrAttrProxy(impl, attr_bb); }"},
        // The names of the creation functions are taken: such attributes are renamed.
        {"IntegerArrAttrProxy Derive_attr() const;",
         "IntegerArrAttrProxy R::Derive_attr() const { return IntegerArrAttrProxy(impl, attr_Derive); }"},
        {"BooleanAttrProxy Instantiate_attr() const;",
         "BooleanAttrProxy R::Instantiate_attr() const { return BooleanAttrProxy(impl, attr_Instantiate); }"},
    };
    // Both the header declaration and the one-line definition in t.cpp must match, so a rename has
    // to reach both.
    for (const auto& c : cases) {
        EXPECT_NE(h.find(c.declaration), std::string::npos) << c.declaration << "\n" << h;
        EXPECT_NE(cpp.find(c.definition), std::string::npos) << c.definition << "\n" << cpp;
    }
}

// What the generator writes depends on the description alone: not on the folder it lies
// in, the path it is named by, the working folder or the output folder.
TEST_F(ApiGen, SameDescriptionGivesTheSameBytesAnywhere) {
    // The default holds a space, which a quoting difference between runs would also show.
    const std::string description =
        "paradigm P 1 diagram D root R\nclass R\nattribute R n String 0 1 default \"a b\"\n"
        "composition - parent R R_parent child R R 0 -1\n";
    fs::create_directories(dir_ / "one" / "src");
    fs::create_directories(dir_ / "two");
    std::ofstream(dir_ / "one" / "src" / "p.paradigm") << description;
    std::ofstream(dir_ / "two" / "p.paradigm") << description;
    std::string out, err;
    // A relative description and output folder, from one working folder...
    ASSERT_EQ(runIn(dir_ / "one", "src/p.paradigm gen p gen/P.dtd", out, err), 0) << err;
    // ...and absolute ones from another.
    const fs::path gen2 = dir_ / "two" / "build" / "deeper";
    // The working folder is "/", and every path is absolute and deeper than in the first run.
    ASSERT_EQ(runIn("/", (dir_ / "two" / "p.paradigm").string() + " " + gen2.string() + " p " +
                             (gen2 / "P.dtd").string(),
                    out, err),
              0)
        << err;
    // The bytes must be equal, and folder names must be absent. The description's file name must
    // still appear, so its absence is not mistaken for success.
    for (const char* f : {"p.h", "p.cpp", "p_bind.cpp", "P.dtd"}) {
        const std::string a = readFile(dir_ / "one" / "gen" / f);
        const std::string b = readFile(gen2 / f);
        EXPECT_FALSE(a.empty()) << f;
        EXPECT_EQ(a, b) << f;
        EXPECT_EQ(a.find(dir_.string()), std::string::npos) << f << " names a folder:\n" << a;
        EXPECT_EQ(a.find("src/"), std::string::npos) << f << " names a folder:\n" << a;
        EXPECT_NE(a.find("p.paradigm"), std::string::npos) << f << " does not name its description";
    }
}

TEST_F(ApiGen, CommandLine) {
    const std::string description = "paradigm P 1 diagram D root R\nclass R\n";
    std::ofstream(dir_ / "p.paradigm") << description;
    std::ofstream(dir_ / "file") << "a plain file";
    const std::string desc = (dir_ / "p.paradigm").string();
    // `made` lists files that must exist afterwards.
    struct Case {
        const char* what;
        std::string args;
        int status;
        std::string out;            // in stdout
        std::string err;            // in stderr
        std::vector<fs::path> made;  // files there afterwards
    };
    // Help and version exit 0, argument count errors exit 2, and an output folder that cannot be
    // made exits 1. An empty `out` or `err` always matches, because find("") returns 0.
    const Case cases[] = {
        {"--help", "--help", 0, "usage: paradigm_apigen <description>", "", {}},
        {"-h", "-h", 0, "usage: paradigm_apigen", "", {}},
        {"--version", "--version", 0, "paradigm_apigen " PYM_VERSION "\n", "", {}},
        {"no arguments", "", 2, "", "usage: paradigm_apigen", {}},
        {"too many arguments", desc + " a b c d", 2, "", "usage: paradigm_apigen", {}},
        {"missing output folders", desc + " " + (dir_ / "new" / "inc").string() + " p " +
                                       (dir_ / "new" / "dtd" / "P.dtd").string(),
         0, "", "", {dir_ / "new" / "inc" / "p.h", dir_ / "new" / "inc" / "p_bind.cpp", dir_ / "new" / "dtd" / "P.dtd"}},
        {"an output folder that cannot be made", desc + " " + (dir_ / "file" / "inc").string() + " p", 1, "",
         (dir_ / "file").string() + "/inc: cannot make the output folder", {}},
    };
    for (const auto& c : cases) {
        std::string out, err;
        EXPECT_EQ(runIn(dir_, c.args, out, err), c.status) << c.what << ": " << err;
        EXPECT_NE(out.find(c.out), std::string::npos) << c.what << ": " << out;
        EXPECT_NE(err.find(c.err), std::string::npos) << c.what << ": " << err;
        for (const auto& f : c.made) EXPECT_TRUE(fs::exists(f)) << c.what << ": " << f;
    }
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
        // Names the files or the generated API can not tell apart, at the later declaration.
        {"a C++ keyword as a class name", head + "class int\n", "t.paradigm:3: class int: a C++ keyword"},
        {"the keyword class as a class name", head + "class class\n", "t.paradigm:3: class class: a C++ keyword"},
        {"a name the API uses itself", head + "class Create\n",
         "t.paradigm:3: class Create: a name the generated API uses itself"},
        {"an attribute named like one of a base class",
         head + "class B base R\nattribute R name String 0 1\nattribute B name String 0 1\n",
         "t.paradigm:5: class B: attribute name of R and attribute name of B have one name"},
        {"an attribute named like a name of the XML layout", head + "attribute R derived String 0 1\n",
         "t.paradigm:3: class R: the name derived of the XML layout and attribute derived of R"},
        {"child roles of one name that meet through inheritance",
         head + "class B base R\nclass P\ncomposition - parent R h child P p 0 -1\n" +
             "composition - parent B k child P p 0 -1\n",
         "t.paradigm:6: class B: the child role \"p\" to P and the child role \"p\" to P have one name"},
        {"a Boolean default that is not true or false", head + "attribute R flag Boolean 0 1 default TRUE\n",
         "t.paradigm:3: default \"TRUE\" is no Boolean value"},
    };
    for (const auto& c : cases) {
        std::string err;
        // Each refusal exits 1 with its message on stderr.
        EXPECT_EQ(run(c.text, err), 1) << c.what;
        EXPECT_NE(err.find(c.error), std::string::npos) << c.what << ": " << err;
        // All cases share one dir_. If any wrote t.h, every later case would fail here too.
        EXPECT_FALSE(fs::exists(dir_ / "t.h")) << c.what;  // nothing half written
    }
}
