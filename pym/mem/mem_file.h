// The MEM file: one record per object of an in-memory tree, root first, little-endian,
// texts NUL-ended, meta objects by name, model objects by opaque 32-bit ids. Written and
// read by StaticDataNetwork; the reader checks everything before it builds anything.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "pym/core/object.h"

class DataNetwork;
class StaticObject;

namespace MemFile {

// Longest texts the reader accepts (bytes before the NUL).
constexpr std::size_t kMaxName = 49;
constexpr std::size_t kMaxValue = 499;

// A file's bytes as parts to be written one after the other.
using Bytes = std::vector<std::string>;

// The records of `root`'s tree. Meta ids (roles, attributes) are resolved through
// `metaNetwork`. Throws pym_exception, writing nothing, for a tree the reader would refuse.
Bytes Serialize(StaticObject* root, DataNetwork* metaNetwork);

// The serializing of Save without the file: the records made block by block into one
// buffer, each block handed to `sink` before the buffer is reused. Throws as Serialize does,
// before the last block. For measuring the save's parts apart.
void SerializeInBlocks(StaticObject* root, DataNetwork* metaNetwork,
                       const std::function<void(const char* data, std::size_t size)>& sink);

// Replaces the file at `path` with `bytes`: a temporary file in the same folder, every
// write and the close checked, then renamed over the target. The old file survives a failure.
void WriteFileReplacing(const std::string& path, const Bytes& bytes);

// Serialize and WriteFileReplacing in one, the records written as they are made, so that
// the file is never held whole: the same bytes, the same errors, the old file kept on any.
void Save(StaticObject* root, DataNetwork* metaNetwork, const std::string& path);


struct ReadResult {
    StaticObject* root = nullptr;  // carries the construction reference; null for an empty file
    std::size_t bytes = 0;
    std::vector<std::pair<std::uint32_t, StaticObject*>> ids;  // file id -> new object, in file order (if asked)
};

// Parses, validates and then builds the tree; on any failure nothing is left behind.
// `diagram` is the paradigm's diagram, where classes are looked up by name. `ids` is filled
// only when `withIds` is asked: a large model's table is not free.
ReadResult Deserialize(const std::string& bytes, const Object& diagram, bool withIds = true);

// The same for the file at `path`, read as it is parsed rather than held whole;
// "OpenExisting() could not open file for reading!" when it cannot be opened, followed by
// the path and the system's reason.
ReadResult ReadFile(const std::string& path, const Object& diagram, bool withIds = true);

}  // namespace MemFile
