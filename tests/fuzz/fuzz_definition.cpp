// Fuzz target: a GLYN model's definition file read by the definition-file reader, every
// entry it yields then looked at. The reader has no refusals: it warns and goes on.
#include <cstdint>
#include <cstdio>

#include "fuzz_support.h"
#include "translator/definition_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::WriteInput("m_definition.m", data, size);
    DefinitionFile def(path);
    if (!def.read()) return 0;
    std::size_t sum = 0;
    for (const auto* list : {&def.inputs(), &def.outputs(), &def.parameters()})
        for (const auto& e : *list)
            if (e) sum += e->Name.size() + e->Description.size() + e->Unit.size() + e->Size.size();
    (void)DefinitionFile::parseInteger(std::string(reinterpret_cast<const char*>(data), size));
    return static_cast<int>(sum & 0);
}
