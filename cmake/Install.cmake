# cmake --install: the binary and its completion scripts for bash, zsh and
# fish, each printed by the built binary itself ("completion <shell>"), so
# they always match its command tree. Installs what was built; it builds
# nothing.
include(GNUInstallDirs)
install(TARGETS ombrix-ctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(_completion_dir ${PROJECT_BINARY_DIR}/completion)
install(CODE "
  file(MAKE_DIRECTORY \"${_completion_dir}\")
  foreach(_sh bash zsh fish)
    execute_process(COMMAND \"$<TARGET_FILE:ombrix-ctl>\" completion \${_sh}
      OUTPUT_FILE \"${_completion_dir}/\${_sh}\" RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR \"ombrix-ctl completion \${_sh} failed: \${_rc}\")
    endif()
  endforeach()")
install(FILES ${_completion_dir}/bash RENAME ombrix-ctl
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${_completion_dir}/zsh RENAME _ombrix-ctl
  DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
install(FILES ${_completion_dir}/fish RENAME ombrix-ctl.fish
  DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
