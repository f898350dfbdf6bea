# cmake --install: the binary (stripped unless OMBRIX_INSTALL_STRIP is OFF)
# and its completion scripts for bash, zsh and fish. Every file is made in the
# build tree when ombrix-ctl is linked (cli/cmd/ctl/CMakeLists.txt); the
# install copies them and runs nothing, builds nothing.
include(GNUInstallDirs)
if(OMBRIX_INSTALL_STRIP)
  install(PROGRAMS ${PROJECT_BINARY_DIR}/stripped/ombrix-ctl DESTINATION ${CMAKE_INSTALL_BINDIR})
else()
  install(TARGETS ombrix-ctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})  # --strip still strips
endif()
set(_scripts ${PROJECT_BINARY_DIR}/completion)
install(FILES ${_scripts}/bash RENAME ombrix-ctl
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${_scripts}/zsh RENAME _ombrix-ctl
  DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
install(FILES ${_scripts}/fish RENAME ombrix-ctl.fish
  DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
