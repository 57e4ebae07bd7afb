// The value kinds of attributes and the one reading of an attribute's type text, for the
// library and for the build tools that read paradigm descriptions (which link nothing of it).
#pragma once

#include <cstdint>
#include <string_view>

namespace PymMeta {

// The value kind of an attribute, from its type text; whether it holds one value or an
// array comes from its `max`.
enum class Kind : std::uint8_t { String, Integer, Real, Boolean };

// False for a text that names no kind.
inline bool ParseKind(std::string_view typeText, Kind& kind) {
    if (typeText == "String") kind = Kind::String;
    else if (typeText == "Integer") kind = Kind::Integer;
    else if (typeText == "Real") kind = Kind::Real;
    else if (typeText == "Boolean") kind = Kind::Boolean;
    else return false;
    return true;
}

}  // namespace PymMeta
