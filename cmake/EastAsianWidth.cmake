# cmake -DIN=EastAsianWidth.txt -DOUT=file.inc -P EastAsianWidth.cmake
# Writes the code point ranges of ambiguous East Asian width ("A") as
# "{first, last}," lines, in the file's ascending order.
file(STRINGS ${IN} lines REGEX "^[0-9A-F]+(\\.\\.[0-9A-F]+)? *; *A ")
set(out "// Made at build time from EastAsianWidth.txt; not edited by hand.\n")
foreach(l IN LISTS lines)
  string(REGEX MATCH "^([0-9A-F]+)(\\.\\.([0-9A-F]+))?" _ "${l}")
  set(a ${CMAKE_MATCH_1})
  set(b ${CMAKE_MATCH_3})
  if("${b}" STREQUAL "")
    set(b ${a})
  endif()
  string(APPEND out "{0x${a}, 0x${b}},\n")
endforeach()
file(WRITE ${OUT}.tmp "${out}")
file(RENAME ${OUT}.tmp ${OUT})
