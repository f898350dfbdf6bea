# grpc++, protobuf's pieces and abseil from their static archives (glibc and
# libstdc++ stay shared). Loading ~50 shared libraries costs ~15 ms at every
# start, and the tool runs in shell loops.
#
# ombrix_grpc_static is an interface target holding the archives. A library
# that calls grpc++ links it, so the archives follow that library on every
# link line.
pkg_check_modules(GRPCS REQUIRED grpc++)
set(_ombrix_grpc_libs ${GRPCS_STATIC_LIBRARIES})
list(REMOVE_DUPLICATES _ombrix_grpc_libs)
list(REMOVE_ITEM _ombrix_grpc_libs dl rt atomic pthread m)
list(TRANSFORM _ombrix_grpc_libs PREPEND "-l")
add_library(ombrix_grpc_static INTERFACE)
target_include_directories(ombrix_grpc_static INTERFACE ${GRPCS_INCLUDE_DIRS})
target_link_options(ombrix_grpc_static INTERFACE -no-pie)
target_link_libraries(ombrix_grpc_static INTERFACE "-Wl,-Bstatic" "-Wl,--start-group" ${_ombrix_grpc_libs}
  "-Wl,--end-group" "-Wl,-Bdynamic" dl rt atomic Threads::Threads)

