/*
 * Keeps a process-wide table of embedded resources that registrars fill during static
 * initialisation, and finds them per loaded module by testing whether a resource's bytes lie
 * inside that module's loaded segments. Modules come from dl_iterate_phdr unless a test enumerator
 * has been installed. A resource's handle is the address of its table entry, which stays put until
 * its Registrar is destroyed.
 */
#include "platform/resources/module_resources.h"

#include <link.h>

#include <list>
#include <mutex>

namespace ModuleResources {
namespace {

struct Entry {
    std::string type;
    std::string name;
    const unsigned char* data;
    std::size_t size;
};

// Registrars run during static initialisation of every module, in any order; a
// function-local table exists before the first of them and outlives all of them.
std::list<Entry>& table() {
    // A list, not a vector, so the address of each entry stays valid while others are added or
    // removed; Registrar and Resource::handle both keep such an address.
    static auto* t = new std::list<Entry>;
    return *t;
}

std::function<bool(std::vector<Module>&)>& enumeratorOverride() {
    static std::function<bool(std::vector<Module>&)> f;
    return f;
}

// ASCII only: 'A' (65) plus 32 gives 'a' (97), so "DTD" equals "dtd", while bytes outside A to Z
// must match exactly.
bool equalsNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

Module moduleOf(const dl_phdr_info* info) {
    Module m;
    m.path = info->dlpi_name ? info->dlpi_name : "";
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        // dlpi_addr is the module's load offset, so each PT_LOAD segment covers [addr + p_vaddr,
        // addr + p_vaddr + p_memsz).
        std::uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
        m.ranges.emplace_back(begin, begin + ph.p_memsz);
    }
    return m;
}

int collectAll(dl_phdr_info* info, std::size_t, void* data) {
    static_cast<std::vector<Module>*>(data)->push_back(moduleOf(info));
    // Returning 0 lets dl_iterate_phdr go on to the next module.
    return 0;
}

int collectFirst(dl_phdr_info* info, std::size_t, void* data) {
    *static_cast<Module*>(data) = moduleOf(info);
    return 1;  // the main program is always reported first
}

bool contains(const Module& m, const void* p) {
    auto a = reinterpret_cast<std::uintptr_t>(p);
    for (const auto& [b, e] : m.ranges)
        if (a >= b && a < e) return true;
    return false;
}

}  // namespace

Registrar::Registrar(const char* type, const char* name, const unsigned char* data, std::size_t size) {
    table().push_back(Entry{type, name, data, size});
    entry_ = &table().back();
}

// Removes the entry by its address, leaving other modules' entries and their handles in place.
Registrar::~Registrar() {
    auto& t = table();
    for (auto it = t.begin(); it != t.end(); ++it)
        if (&*it == entry_) {
            t.erase(it);
            break;
        }
}

Module MainModule() {
    Module m;
    dl_iterate_phdr(collectFirst, &m);
    return m;
}

bool EnumerateModules(std::vector<Module>& out) {
    out.clear();
    // An installed test enumerator decides alone, including whether enumeration counts as
    // available.
    if (auto& f = enumeratorOverride()) return f(out);
    dl_iterate_phdr(collectAll, &out);
    return !out.empty();
}

bool FindResource(const Module& module, const std::string& type, const std::string& name, Resource& out) {
    for (const Entry& e : table()) {
        if (e.type != type || !equalsNoCase(e.name, name) || !contains(module, e.data)) continue;
        // The entry's address serves as the stable handle, valid until that entry's registrar is
        // destroyed.
        out.handle = &e;
        out.data = e.data;
        out.size = e.size;
        return true;
    }
    return false;
}

void SetEnumeratorForTesting(std::function<bool(std::vector<Module>&)> enumerator) {
    enumeratorOverride() = std::move(enumerator);
}

}  // namespace ModuleResources
