# Writes OUT with the build's version values; run at every build. Every value
# is empty when its source is missing (a tarball build without git).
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
file(WRITE ${OUT}.tmp "${content}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
