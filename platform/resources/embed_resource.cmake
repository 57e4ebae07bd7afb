# Turns one file into a C++ source: its bytes as an array and a registrar that enters
# them under (TYPE, NAME) in the module-resource table of the module it is linked into.
# Run as: cmake -DINPUT=... -DOUTPUT=... -DTYPE=... -DNAME=... -DSYMBOL=... -P embed_resource.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Sixteen bytes to a line keeps the generated file readable and diffable.
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${NAME}; do not edit.
#include \"platform/resources/module_resources.h\"

namespace {
// One extra NUL keeps the array non-empty for an empty file; it is not part of the size.
const unsigned char ${SYMBOL}_data[] = {
    ${bytes}0x00};
const ModuleResources::Registrar ${SYMBOL}_registrar(\"${TYPE}\", \"${NAME}\", ${SYMBOL}_data, ${size});
}  // namespace
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
