// The edit fuzzing shared by fuzz_mem_edit and fuzz_xml_edit: an input holds a crafted
// model file and a program of edits that is applied to it once it has opened (create,
// derive, instantiate, link, unlink, detach, move, set values, save, reopen).
//
// Input layout: two bytes (little-endian) giving the program's length L, then L bytes of
// program, then the model file. A shorter input is all file with an empty program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class DataNetwork;

namespace fuzz {

struct EditBackend {
    std::string fileName;                                // the crafted file, in the scratch folder
    std::string savedName;                               // where "save" writes, ditto
    std::function<DataNetwork*()> make;                  // a new closed network of Tp
    std::function<void(DataNetwork*, const std::string&)> open;
};

// Writes the model part of the input, opens it and runs the program; every refusal
// (pym_exception) of an open or an edit is taken as the answer and the program goes on.
void RunEditInput(const EditBackend& backend, const std::uint8_t* data, std::size_t size);

// Builds an input from a program and a file (for the seeds).
std::string MakeEditInput(const std::string& program, const std::string& file);

}  // namespace fuzz
