// The standard guard of the Backplane layer: one rethrow dispatcher that maps whatever
// an operation's body throws to the layer's exceptions, driven by a small clause table
// per operation. Used by ORB start-up, binding, CORBAObject, the CORBA data network and
// the translator framework.
//
//   static const GuardRule kUser[] = {{"IDL:ZARN/InvalidParadigm:1.0", GuardKind::paradigm,
//                                      "Paradigm is not found!", 11}};
//   static const GuardTable kTable{kUser,
//       {GuardKind::corbalayer, "Fatal error. Maybe there is no Backplane server.", 7},
//       "Fatal exception in the InitDiagram function."};
//   Guarded(kTable, [&] { ... body ... });
#pragma once

#include <cstdint>
#include <span>

#include "pym/corba/pymcorba_exception.h"

enum class GuardKind { plain, corbalayer, paradigm };

// What one clause throws: the class, the message and the code.
struct GuardResult {
    GuardKind kind;
    const char* message;
    std::int32_t code;
};

// A clause for one interface-module user exception, tried before the ORB clause.
struct GuardRule {
    const char* repositoryId;  // for example "IDL:ZARN/InvalidParadigm:1.0"
    GuardKind kind;
    const char* message;
    std::int32_t code;
};

struct GuardTable {
    std::span<const GuardRule> userRules;  // specific user exceptions, in order
    GuardResult corba;                     // any other CORBA::Exception
    const char* fatalMessage;              // anything that is neither ours nor the ORB's; code 0
};

// The usual ORB clause: "Fatal exception: Caught a CORBA::Exception exception", code 1.
inline constexpr GuardResult kCaughtCorbaException{GuardKind::corbalayer,
                                                   "Fatal exception: Caught a CORBA::Exception exception", 1};

// Throws a new exception of the given kind.
[[noreturn]] void ThrowPymcorba(GuardKind kind, const char* message, std::int32_t code);

// To be called inside a catch (...) block: rethrows the current exception mapped by
// the table. pym_exception and pymcorba_exception (all three) pass unchanged.
[[noreturn]] void RethrowGuarded(const GuardTable& table);

// Which clause caught the exception.
enum class GuardClause { user, corba, pym, pymcorba, other };

// An optional hook told which clause caught, before that clause throws; `what` is the
// caught exception's text for pym_exception and pymcorba_exception, else empty. The
// translator framework uses it to write its log line. May be null.
using GuardObserver = void (*)(void* context, GuardClause clause, const char* what);
[[noreturn]] void RethrowGuarded(const GuardTable& table, GuardObserver observer, void* context);

template <class Body>
decltype(auto) Guarded(const GuardTable& table, Body&& body) {
    try {
        return body();
    } catch (...) {
        RethrowGuarded(table);
    }
}
