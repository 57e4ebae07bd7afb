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
    // Every slot is either empty or an entry that knows its own slot.
    for (const auto* list : {&def.inputs(), &def.outputs(), &def.parameters()})
        for (std::size_t i = 0; i < list->size(); ++i)
            if ((*list)[i] && (*list)[i]->index != static_cast<std::int32_t>(i)) __builtin_trap();
    (void)DefinitionFile::parseInteger(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
