# Writes OUT: a C++ file defining NS::SYM as the exact bytes of IN.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," body "${hex}")
string(REPLACE "namespace" "" dummy "")
file(WRITE ${OUT} "// generated from ${IN}; do not edit\n#include <string_view>\nnamespace ${NS} {\nnamespace {\nconstexpr char data_[] = {${body} '\\0'};\n}\nextern const std::string_view ${SYM};\nconst std::string_view ${SYM}(data_, ${size});\n}\n")
