// The exception family and the standard guard's mapping.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "idl/zarn.h"
#include "pym/core/pym_exception.h"
#include "pym/corba/guard.h"
#include "pym/corba/pymcorba_exception.h"

namespace {

// ZARN user exceptions are matched by repository id; each clause gives the kind, message and code
// that the cases below expect.
const GuardRule kRules[] = {
    {"IDL:ZARN/InvalidParadigm:1.0", GuardKind::paradigm, "Paradigm is not found!", 11},
    {"IDL:ZARN/InvalidSession:1.0", GuardKind::plain, "Invalid session", 31},
};
// The middle entry is the fallback for any CORBA exception no clause names: kind corbalayer, code
// 7, as InvalidDocument and TRANSIENT show. The last string is the message for std and unknown
// exceptions, which come out as plain pymcorba_exception with code 0.
const GuardTable kTable{kRules, {GuardKind::corbalayer, "Fatal error. Maybe there is no Backplane server.", 7},
                        "Fatal exception in the InitDiagram function."};

enum class Caught { plain, corbalayer, paradigm, pym, none };

struct Outcome {
    Caught kind = Caught::none;
    std::string message;
    int code = -1;
};

// Derived classes are caught before their base: a paradigm exception is also a pymcorba_exception,
// so catching the base first would report it as plain. If the body throws nothing, kind stays
// none.
Outcome RunGuarded(const std::function<void()>& body) {
    Outcome o;
    try {
        Guarded(kTable, body);
    } catch (const pymcorba_paradigm_exception& e) {
        o = {Caught::paradigm, e.what(), e.code()};
    } catch (const pymcorba_corbalayer_exception& e) {
        o = {Caught::corbalayer, e.what(), e.code()};
    } catch (const pymcorba_exception& e) {
        o = {Caught::plain, e.what(), e.code()};
    } catch (const pym_exception& e) {
        // pym_exception offers no code here, so -1 marks it as having none.
        o = {Caught::pym, e.what(), -1};
    }
    return o;
}

struct GuardCase {
    const char* name;
    std::function<void()> body;
    Caught kind;
    const char* message;
    int code;
};

TEST(StandardGuard, MapsEachClauseAsItsTableSays) {
    const GuardCase cases[] = {
        {"user exception with a clause", [] { throw ZARN::InvalidParadigm(); }, Caught::paradigm,
         "Paradigm is not found!", 11},
        {"second user clause", [] { throw ZARN::InvalidSession(); }, Caught::plain, "Invalid session", 31},
        {"user exception without a clause", [] { throw ZARN::InvalidDocument(); }, Caught::corbalayer,
         "Fatal error. Maybe there is no Backplane server.", 7},
        {"system exception", [] { throw CORBA::TRANSIENT(); }, Caught::corbalayer,
         "Fatal error. Maybe there is no Backplane server.", 7},
        {"pym_exception passes", [] { throw pym_exception("model broken"); }, Caught::pym, "model broken", -1},
        {"paradigm exception passes", [] { throw pymcorba_paradigm_exception("A composition was not found", 12); },
         Caught::paradigm, "A composition was not found", 12},
        {"corbalayer exception passes", [] { throw pymcorba_corbalayer_exception("Failed to narrow root POA", 2); },
         Caught::corbalayer, "Failed to narrow root POA", 2},
        {"plain exception passes", [] { throw pymcorba_exception("A class was not found", 19); }, Caught::plain,
         "A class was not found", 19},
        {"std exception", [] { throw std::runtime_error("x"); }, Caught::plain,
         "Fatal exception in the InitDiagram function.", 0},
        {"anything else", [] { throw 42; }, Caught::plain, "Fatal exception in the InitDiagram function.", 0},
    };
    for (const GuardCase& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = RunGuarded(c.body);
        EXPECT_EQ(o.kind, c.kind);
        EXPECT_EQ(o.message, c.message);
        // A negative expected code means the case has no code to check, as for pym_exception.
        if (c.code >= 0) {
            EXPECT_EQ(o.code, c.code);
        }
    }
}

TEST(StandardGuard, PassesTheResultOfAnUneventfulBody) {
    // With nothing thrown, Guarded returns the body's own result.
    EXPECT_EQ(Guarded(kTable, [] { return 5; }), 5);
}

TEST(StandardGuard, PymExceptionIsNotCaughtAsPymcorbaException) {
    bool asPym = false;
    try {
        // The inner catch is reached only if the guard rewraps a pym_exception as a
        // pymcorba_exception; passing it through unchanged must reach the outer catch.
        try {
            Guarded(kTable, [] { throw pym_exception("m"); });
        } catch (const pymcorba_exception&) {
            FAIL() << "a pym_exception became a pymcorba_exception";
        }
    } catch (const pym_exception&) {
        asPym = true;
    }
    EXPECT_TRUE(asPym);
}

TEST(StandardGuard, ObserverIsToldTheClause) {
    struct Seen {
        GuardClause clause = GuardClause::other;
        std::string what;
    } seen;
    auto observer = [](void* ctx, GuardClause clause, const char* what) {
        static_cast<Seen*>(ctx)->clause = clause;
        static_cast<Seen*>(ctx)->what = what;
    };
    try {
        try {
            throw pymcorba_exception("boom", 3);
        } catch (...) {
            // RethrowGuarded works on the exception in flight, so it must be called inside a catch
            // block. The observer is told the clause and what() before the mapped exception
            // leaves.
            RethrowGuarded(kTable, observer, &seen);
        }
    } catch (const pymcorba_exception&) {
    }
    EXPECT_EQ(seen.clause, GuardClause::pymcorba);
    EXPECT_EQ(seen.what, "boom");
    try {
        try {
            throw CORBA::COMM_FAILURE();
        } catch (...) {
            RethrowGuarded(kTable, observer, &seen);
        }
    } catch (const pymcorba_corbalayer_exception&) {
    }
    // A CORBA system exception is reported as the corba clause and leaves as
    // pymcorba_corbalayer_exception, the table's fallback kind.
    EXPECT_EQ(seen.clause, GuardClause::corba);
}

TEST(PymcorbaException, CodesAndClassesOfTheTable) {
    struct Row {
        std::function<void()> thrower;
        const char* type;
        int code;
    };
    const Row rows[] = {
        {[] { throw pymcorba_corbalayer_exception("Invalid translator arguments", 74); },
         typeid(pymcorba_corbalayer_exception).name(), 74},
        {[] { throw pymcorba_exception("Failed to narrow to TranslatorFeed", 35); }, typeid(pymcorba_exception).name(),
         35},
    };
    for (const Row& r : rows) {
        try {
            r.thrower();
        } catch (const pymcorba_exception& e) {
            // The class name of the caught reference is compared with the class that was thrown,
            // so catching through the base must keep the derived type.
            EXPECT_STREQ(typeid(e).name(), r.type);
            EXPECT_EQ(e.code(), r.code);
        }
    }
}

TEST(PymcorbaException, CopyKeepsMessageAndCode) {
    pymcorba_paradigm_exception original("Paradigm is not found", 11);
    pymcorba_paradigm_exception copy(original);
    EXPECT_STREQ(copy.what(), "Paradigm is not found");
    EXPECT_EQ(copy.code(), 11);
    // Reading the code through a base reference checks that the copy carried the base part's code.
    const pymcorba_exception& base = copy;
    EXPECT_EQ(base.code(), 11);
}

}  // namespace
