// Helpers of the XML backend's tests: a temporary folder per test, networks of the shared
// test paradigm Tp (its DTD is built into the test program), and file helpers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pym/dom/dom_data_network.h"
#include "pym/dom/dom_object.h"
#include "tests/support/message_of.h"
#include "tests/support/file_bytes.h"
#include "tests/support/object_calls.h"
#include "tests/support/test_paradigm.h"
#include "tests/support/temp_dir.h"

namespace domtest {

inline std::string readFile(const std::filesystem::path& p) { return testfiles::ReadFile(p); }
inline void writeFile(const std::filesystem::path& p, const std::string& bytes) { testfiles::WriteFile(p, bytes); }

// Text with LF line ends as CR LF, for writing expected bytes readably.
inline std::string crlf(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

using testcalls::NetworkDeleter;
using Network = std::unique_ptr<DomDataNetwork, NetworkDeleter>;

inline Network NewNetwork() {
    Tp::Initialize();
    return Network(new DomDataNetwork(&Tp::descriptor, nullptr));
}

// A new model with a Folder root, written to `file` on close (semantics 0) or not (2).
inline Network NewModel(const std::filesystem::path& file, int semantics = 2) {
    Network dn = NewNetwork();
    dn->CreateNew(file.string(), "Tp", Tp::Folder::metaClass, semantics);
    return dn;
}

inline Network OpenModel(const std::filesystem::path& file, int semantics = 2) {
    Network dn = NewNetwork();
    dn->OpenExisting(file.string(), "", semantics);
    return dn;
}

inline Object Child(const Object& parent, const Object& role, const Object& cls) {
    return Object(parent.impl->createChild(role, cls, nullptr, false, true));
}

inline Object FromArchetype(const Object& parent, const Object& role, const Object& arch, bool subtype) {
    return Object(parent.impl->createChild(role, arch.impl->type(), arch.impl, subtype, true));
}

inline std::vector<Object> Kids(const Object& o, const Object& role = Object(), const Object& cls = Object()) {
    return MakeObjectVector(o.impl->getChildren(role, cls));
}

inline std::vector<Object> Peers(const Object& o, const Object& role, int mode = ASSOCMODE_PEERS) {
    return MakeObjectVector(o.impl->getAssociation(role, mode));
}

inline void Link(const Object& o, const Object& role, const std::vector<Object>& peers, int mode = ASSOCMODE_PEERS,
                 bool direct = true) {
    std::vector<ObjectImpl*> raw;
    for (const Object& p : peers) raw.push_back(p.impl);
    o.impl->setAssociation(role, raw, mode, direct);
}

// The raw text of an XML attribute of an object's element ("(absent)" when it has none).
inline std::string Xattr(const Object& o, const char* name) {
    auto* e = static_cast<DomObject*>(o.impl)->Element();
    PymDom::X n(name);
    if (!e->hasAttribute(n)) return "(absent)";
    return PymDom::ToUtf8(e->getAttribute(n));
}

inline std::string IdOf(const Object& o) { return PymDom::ToUtf8(static_cast<DomObject*>(o.impl)->IdText()); }

}  // namespace domtest
