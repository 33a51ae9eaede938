file(READ ${IN} hex HEX)
string(LENGTH "${hex}" n)
math(EXPR size "${n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUT}.tmp
  "// Generated from ${IN}; do not edit.\n#include <string_view>\n"
  "namespace qor::assets {\n"
  "static const char k${SYMBOL}[${size} + 1] = {${bytes} 0};\n"
  "std::string_view ${SYMBOL}() { return {k${SYMBOL}, ${size}}; }\n"
  "}  // namespace qor::assets\n")
file(RENAME ${OUT}.tmp ${OUT})
