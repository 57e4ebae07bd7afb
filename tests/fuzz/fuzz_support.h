// What the fuzz targets share: a scratch folder of the process (removed at exit) and a
// way to hand an input to a reader that only takes files. Used by every target here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// The process's own scratch folder under the system's temporary folder, made on first use.
const std::string& ScratchDir();

// Writes the input, unchanged, to `name` inside the scratch folder; returns its path.
std::string WriteInput(const std::string& name, const std::uint8_t* data, std::size_t size);

// Makes the scratch folder the working folder and the only PATH entry, so that a file an
// input names (a DOCTYPE's, say) can be none outside it.
void ConfineToScratchDir();

}  // namespace fuzz
