# ombrix_proto_generate(<out-var> PROTO <file.proto> INCLUDE_DIR <dir>
#                       [PROTO_PATH <dir>...] [SETTINGS <key=value>...]
#                       [DEPENDS <file>...] [PARTS <n>])
# Runs protoc with our plugin on one schema file. The generated NAME.pb.h and
# NAME.pb.cpp land in <build>/<INCLUDE_DIR>, included as
# "<INCLUDE_DIR>/NAME.pb.h"; <out-var> receives both paths. The schema's
# folder is always on the proto path, so its descriptor name is its file name.
# PARTS n spreads the records' code over NAME.pb.1.cpp .. NAME.pb.n.cpp too,
# so that a big schema compiles as several smaller units.
find_package(Protobuf REQUIRED)
find_program(OMBRIX_PROTOC protoc REQUIRED)
set(OMBRIX_PROTO_OPTIONS_DIR ${CMAKE_CURRENT_LIST_DIR}/proto)

function(ombrix_proto_generate out_var)
  cmake_parse_arguments(G "" "PROTO;INCLUDE_DIR;PARTS" "PROTO_PATH;SETTINGS;DEPENDS" ${ARGN})
  get_filename_component(_abs ${G_PROTO} ABSOLUTE)
  get_filename_component(_dir ${_abs} DIRECTORY)
  get_filename_component(_base ${_abs} NAME_WE)
  set(_out ${PROJECT_BINARY_DIR}/${G_INCLUDE_DIR})
  set(_args -I${_dir} -I${OMBRIX_PROTO_OPTIONS_DIR})
  foreach(_p IN LISTS G_PROTO_PATH)
    list(APPEND _args -I${_p})
  endforeach()
  set(_opts --ombrix_opt=include_dir=${G_INCLUDE_DIR})
  foreach(_s IN LISTS G_SETTINGS)
    list(APPEND _opts --ombrix_opt=${_s})
  endforeach()
  set(_files ${_out}/${_base}.pb.h ${_out}/${_base}.pb.cpp)
  if(G_PARTS)
    list(APPEND _opts --ombrix_opt=parts=${G_PARTS})
    foreach(_i RANGE 1 ${G_PARTS})
      list(APPEND _files ${_out}/${_base}.pb.${_i}.cpp)
    endforeach()
  endif()
  add_custom_command(
    OUTPUT ${_files}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_out}
    COMMAND ${OMBRIX_PROTOC} ${_args} --plugin=protoc-gen-ombrix=$<TARGET_FILE:protoc-gen-ombrix>
            --ombrix_out=${_out} ${_opts} ${_abs}
    DEPENDS protoc-gen-ombrix ${_abs} ${G_DEPENDS}
    COMMENT "protoc-gen-ombrix ${G_PROTO}"
    VERBATIM)
  set(${out_var} ${_files} PARENT_SCOPE)
endfunction()
