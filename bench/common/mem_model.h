// The model mem_bench builds, saves and opens, and proto_bench builds beside its own records:
// a root folder, folders of 1000 ports each; every port has an index and a rate.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pym/core/data_network.h"
#include "tests/support/test_paradigm.h"

namespace bench {

// Through createChild and the setters. Not inlined: bench/count_instructions.sh counts the
// instructions of this call.
[[gnu::noinline]] inline void build(DataNetwork& dn, std::size_t objects) {
    Object root = dn.GetRootObject();
    Object folder;
    for (std::size_t i = 0; i < objects; ++i) {
        if (i % 1000 == 0)
            folder = Object(root.impl->createChild(Tp::Folder::role_folders, Tp::Folder::metaClass, nullptr, false, true));
        Object port(folder.impl->createChild(Tp::Folder::role_elements, Tp::Port::metaClass, nullptr, false, true));
        port.impl->setIntegerAttr(Tp::Port::attr_index, static_cast<std::int64_t>(i), true);
        port.impl->setRealAttr(Tp::Port::attr_rate, 0.5 * static_cast<double>(i), true);
    }
}

}  // namespace bench
