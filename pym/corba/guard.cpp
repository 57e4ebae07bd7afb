/*
 * Maps whatever exception is in flight to the layer's exception classes, following a per-operation
 * GuardTable. RethrowGuarded rethrows the current exception to sort it: a CORBA exception is
 * matched against the user rules by repository id, then falls to the table's ORB clause; the
 * layer's own exceptions pass unchanged; anything else becomes a plain pymcorba_exception with the
 * fatal message and code 0.
 */
#include "pym/corba/guard.h"

#include <cstring>

#include <omniORB4/CORBA.h>

#include "pym/core/pym_exception.h"

void ThrowPymcorba(GuardKind kind, const char* message, std::int32_t code) {
    switch (kind) {
        case GuardKind::corbalayer:
            throw pymcorba_corbalayer_exception(message, code);
        case GuardKind::paradigm:
            throw pymcorba_paradigm_exception(message, code);
        case GuardKind::plain:
            // plain leaves the switch and throws the base class, as any value outside the enum
            // would.
            break;
    }
    throw pymcorba_exception(message, code);
}

void RethrowGuarded(const GuardTable& table) { RethrowGuarded(table, nullptr, nullptr); }

void RethrowGuarded(const GuardTable& table, GuardObserver observer, void* context) {
    auto tell = [&](GuardClause clause, const char* what) {
        if (observer) observer(context, clause, what);
    };
    try {
        // Must run inside a handler; with no exception in flight, a bare throw calls
        // std::terminate.
        throw;
    } catch (const CORBA::Exception& e) {
        const char* id = e._rep_id();
        // Rules are tried in table order and the first match throws; a null id on either side
        // never matches.
        for (const GuardRule& rule : table.userRules) {
            if (id && rule.repositoryId && std::strcmp(id, rule.repositoryId) == 0) {
                tell(GuardClause::user, "");
                ThrowPymcorba(rule.kind, rule.message, rule.code);
            }
        }
        tell(GuardClause::corba, "");
        ThrowPymcorba(table.corba.kind, table.corba.message, table.corba.code);
    } catch (const pym_exception& e) {
        tell(GuardClause::pym, e.what());
        throw;
    } catch (const pymcorba_exception& e) {
        tell(GuardClause::pymcorba, e.what());
        throw;
    } catch (...) {
        tell(GuardClause::other, "");
        throw pymcorba_exception(table.fatalMessage, 0);
    }
}
