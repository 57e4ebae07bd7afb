// Module resources: named, typed byte blobs built into the program or a shared library
// (see zarn_embed_resources in this folder's CMakeLists.txt), found per loaded module.
// Used by the XML backend to find the DTDs of its paradigms before looking for files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ModuleResources {

// One loaded module (the program or a shared library): the address ranges it occupies.
struct Module {
    std::string path;  // empty for the main program
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> ranges;  // [begin, end)
};

// A resource found in a module. `handle` stays the same for the same resource for as
// long as the module is loaded, so callers can key caches by it.
struct Resource {
    const void* handle = nullptr;
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};

// Registers a resource whose bytes live in the module that holds `data`. Generated
// registrars call this during static initialisation; the entry leaves with the module.
class Registrar {
public:
    Registrar(const char* type, const char* name, const unsigned char* data, std::size_t size);
    ~Registrar();
    Registrar(const Registrar&) = delete;
    Registrar& operator=(const Registrar&) = delete;

private:
    const void* entry_;
};

// The main program's module.
Module MainModule();

// All loaded modules, main program first, then the libraries in load order. Returns
// false when the modules cannot be enumerated (callers then search the program only).
bool EnumerateModules(std::vector<Module>& out);

// A resource of `type` named `name` (names compare without regard to ASCII case, types
// exactly) whose bytes lie in `module`; false when it has none.
bool FindResource(const Module& module, const std::string& type, const std::string& name, Resource& out);

// Test seam: replaces module enumeration (a function returning false makes it unavailable);
// an empty function restores the real one.
void SetEnumeratorForTesting(std::function<bool(std::vector<Module>&)> enumerator);

}  // namespace ModuleResources
