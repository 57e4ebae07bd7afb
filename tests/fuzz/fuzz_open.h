// The reading targets' one step: a network opens the input and reads it whole through the
// canonical dump, then closes and is deleted. Refusals are pym_exceptions, and nothing else
// may escape. Used by the targets that open a model file and do nothing more.
#pragma once

#include <string>

#include "pym/core/data_network.h"
#include "pym/core/pym_exception.h"
#include "tests/support/canonical_dump.h"

namespace fuzz {

// Takes `dn` over.
inline void OpenAndDump(DataNetwork* dn, const std::string& path, const char* metalocator) {
    try {
        dn->OpenExisting(path, metalocator, 2);
        (void)CanonicalDump(*dn);
        dn->CloseNoUpdate();
    } catch (const pym_exception&) {
    }
    try {
        delete dn;
    } catch (const pym_exception&) {
    }
}

}  // namespace fuzz
