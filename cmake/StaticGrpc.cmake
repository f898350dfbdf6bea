# ombrix_link_grpc_static(<target>)
# Links grpc++, protobuf and abseil from their static archives (glibc and
# libstdc++ stay shared). Loading ~50 shared libraries costs ~15 ms at every
# start, and the tool runs in shell loops.
function(ombrix_link_grpc_static target)
  pkg_check_modules(GRPCS REQUIRED grpc++)
  set(_sl ${GRPCS_STATIC_LIBRARIES})
  list(REMOVE_DUPLICATES _sl)
  list(REMOVE_ITEM _sl dl rt atomic pthread m)
  list(TRANSFORM _sl PREPEND "-l")
  target_include_directories(${target} PRIVATE ${GRPCS_INCLUDE_DIRS})
  target_link_options(${target} PRIVATE -no-pie)
  target_link_libraries(${target} PRIVATE "-Wl,-Bstatic" "-Wl,--start-group" ${_sl}
    "-Wl,--end-group" "-Wl,-Bdynamic" dl rt atomic Threads::Threads)
endfunction()
