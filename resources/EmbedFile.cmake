# Turns a binary file into a C++ source that defines its bytes.
#   cmake -DINPUT=file -DOUTPUT=file.cpp -DSYMBOL=name -P EmbedFile.cmake
# The source defines `extern const uint8_t SYMBOL[]` and `extern const uint32_t SYMBOL_size`
# in namespace qxresources.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
# Sixteen bytes a line.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
get_filename_component(input_name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${input_name} at build time; do not edit.
#include <cstdint>

namespace qxresources {

extern const uint8_t ${SYMBOL}[];
extern const uint32_t ${SYMBOL}_size;

alignas(4) const uint8_t ${SYMBOL}[] = {
    ${bytes}
};
const uint32_t ${SYMBOL}_size = ${byte_count};

} // namespace qxresources
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
