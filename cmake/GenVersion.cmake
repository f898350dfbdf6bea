# Writes OUT with the build's version values; run at every build. Every value
# is empty when its source is missing (a tarball build without git). OUT is
# rewritten only when a value other than the time changed, so an up-to-date
# tree relinks nothing; the time is then that of the first build of this
# commit with this compiler.
macro(run var)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${SRC}
    OUTPUT_VARIABLE ${var} ERROR_QUIET RESULT_VARIABLE _rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT _rc EQUAL 0)
    set(${var} "")
  endif()
endmacro()
run(branch git rev-parse --abbrev-ref HEAD)
run(rev git rev-parse HEAD)
run(count git rev-list --count HEAD)
run(cc ${CXX} --version)
string(REGEX REPLACE "\n.*" "" cc "${cc}")
string(TIMESTAMP now "%Y-%m-%d %H:%M:%S")
function(lit out value)
  # A raw string literal keeps every character, "%" and quotes included.
  set(${out} "R\"ombrix(${value})ombrix\"" PARENT_SCOPE)
endfunction()
lit(b "${branch}")
lit(r "${rev}")
lit(n "${count}")
lit(c "${cc}")
lit(t "${now}")
set(content "// generated at build time; do not edit
#include \"cli/cmd/ctl/version.h\"
namespace ombrix::version {
const std::string_view Branch = ${b};
const std::string_view Revision = ${r};
const std::string_view RevCount = ${n};
const std::string_view goVersion = ${c};
const std::string_view CompileTime = ${t};
}
")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
  string(REGEX REPLACE "CompileTime = [^\n]*" "" old_rest "${old}")
  string(REGEX REPLACE "CompileTime = [^\n]*" "" new_rest "${content}")
  if(old_rest STREQUAL new_rest)
    return()
  endif()
endif()
file(WRITE ${OUT}.tmp "${content}")
file(RENAME ${OUT}.tmp ${OUT})
