// The description reader's share of the name check: default texts that the library would
// read as something else are refused with their line, and the shipped and test paradigms
// pass the check of names (CheckDescription, which paradigm_apigen runs).
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "paradigms/description.h"

namespace {

// Parses the text under the file name "t.paradigm", so every message starts with "t.paradigm:" and
// a line number. With check set, it also runs CheckDescription on the result. It returns the
// what() text of the first runtime_error, or the sentinel "(no error)" when nothing throws, so
// success and failure are compared as strings alike.
std::string errorOf(const std::string& text, bool check = false) {
    try {
        std::istringstream in(text);
        paradigms::Description d = paradigms::parseDescription(in, "t.paradigm");
        if (check) paradigms::CheckDescription(d);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

const std::string kHead = "paradigm P 2.0 diagram D root R\nclass R\n";

}  // namespace

TEST(DescriptionDefaults, OnlyTextsTheLibraryReadsAsWrittenAreTaken) {
    struct Case {
        const char* type;
        const char* value;
        bool taken;
    } cases[] = {
        {"Boolean", "true", true},   {"Boolean", "false", true}, {"Boolean", "TRUE", false},
        {"Boolean", "True", false},  {"Boolean", "1", false},    {"Boolean", "\"\"", false},
        {"Integer", "-7", true},     {"Integer", "+3", true},    {"Integer", "0", true},
        {"Integer", "12abc", false}, {"Integer", "1.5", false},  {"Integer", "\"\"", false},
        {"Real", "2.5", true},       {"Real", "-0.5", true},     {"Real", "1e3", true},
        {"Real", "abc", false},      {"Real", "2.5x", false},    {"String", "\"any text\"", true},
    };
    for (const Case& c : cases) {
        const std::string text = kHead + "attribute R a " + c.type + " 0 -1 default " + c.value + "\n";
        const std::string error = errorOf(text);
        if (c.taken) {
            EXPECT_EQ(error, "(no error)") << c.type << " " << c.value;
        } else {
            EXPECT_EQ(error.rfind(std::string("t.paradigm:3: default \""), 0), 0u)
                << c.type << " " << c.value << ": " << error;
            EXPECT_NE(error.find(std::string(" is no ") + c.type + " value"), std::string::npos) << error;
        }
    }
}

TEST(DescriptionNames, ClashesAreNamedByTheLineOfTheLaterDeclaration) {
    EXPECT_EQ(errorOf(kHead + "class A base R\nattribute A name String 0 1\nattribute R name String 0 1\n", true),
              "t.paradigm:5: class A: attribute name of A and attribute name of R have one name (a file names a "
              "value by its attribute's name)");
    // The keyword check belongs to CheckDescription alone: the same text parses without error when
    // check is false.
    EXPECT_EQ(errorOf(kHead + "class int\n", true), "t.paradigm:3: class int: a C++ keyword can not name a class");
    // Read without the check, as tools that only read descriptions do.
    EXPECT_EQ(errorOf(kHead + "class int\n"), "(no error)");
}

TEST(DescriptionNames, ShippedAndTestParadigmsPass) {
    for (const char* file :
         {"paradigms/glyn.paradigm", "paradigms/vantor.paradigm", "tests/consumer/project/shapes.paradigm",
          "tests/corba_wire/wire_test.paradigm", "tests/corba_wire/wire_target.paradigm"}) {
        try {
            // SOURCE_DIR is a build-time string. A failing file is recorded with ADD_FAILURE
            // rather than ending the test, so every listed file is still checked and each failure
            // shows its own message.
            paradigms::CheckDescription(paradigms::readDescription(std::string(SOURCE_DIR) + "/" + file));
        } catch (const std::runtime_error& e) {
            ADD_FAILURE() << e.what();
        }
    }
}
