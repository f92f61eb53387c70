# Writes INPUT as a C++ byte array that defines vorn::INJECT_SCRIPT.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}.new
"// Generated from the page script bundle; do not edit.
#include \"host/inject_script.h\"

namespace vorn {
namespace {
const unsigned char bundle[${size} + 1] = {
${bytes}0x00};
} // namespace
const std::string_view INJECT_SCRIPT{reinterpret_cast<const char*>(bundle), ${size}};
} // namespace vorn
")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
