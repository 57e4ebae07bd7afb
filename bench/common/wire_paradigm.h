// The start-up the benchmarks of the wire conversion share: the paradigm of the wire tests
// (tests/corba_wire), made once for the process, and the local ORB and its wire types
// installed before the first conversion. For programs that link corba_wire_support.
#pragma once

#include "pym/corba/wire_ids.h"
#include "test_paradigm.h"

namespace bench {

inline wire_test::TestParadigm& WireParadigm() {
    static auto* p = [] {
        auto* t = new wire_test::TestParadigm(WIRE_TEST_DIR "/wire_test.paradigm",
                                              wire_test::TestParadigm::Binding::local);
        t->Initialize();
        return t;
    }();
    return *p;
}

// Call first thing in main.
inline void StartWire() {
    wire_test::EnsureLocalOrb();
    PymCORBA::InstallWireTypes(&WireParadigm().wireTypes());
}

}  // namespace bench
