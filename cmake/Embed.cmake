# ombrix_embed(<target> <namespace> <symbol> <file>...)
# Compiles each file into the target as a byte-exact std::string_view named
# after the symbol list (pairs of SYMBOL FILE). Line ends are kept as they are.
function(ombrix_embed target ns)
  set(args ${ARGN})
  list(LENGTH args n)
  math(EXPR last "${n} - 1")
  set(decls "")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET args ${i} sym)
    list(GET args ${j} file)
    get_filename_component(abs ${file} ABSOLUTE)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/embed_${sym}.cpp)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DIN=${abs} -DOUT=${out} -DSYM=${sym} -DNS=${ns}
              -P ${PROJECT_SOURCE_DIR}/cmake/EmbedOne.cmake
      DEPENDS ${abs} ${PROJECT_SOURCE_DIR}/cmake/EmbedOne.cmake
      COMMENT "embedding ${file}")
    target_sources(${target} PRIVATE ${out})
  endforeach()
endfunction()
