# What `cmake --install build/win32 --prefix dist` lays out for operators:
#
#   dist/README.txt                 what each file is and where it goes
#   dist/bin/dlpfirefox.dll         the component module
#   dist/bin/dlpxpcom.dll           the XPCOM runtime the component and the host import
#   dist/bin/dlp-browser.exe        the browser host
#   dist/bin/dlp-inspect.exe        the inspection tool
#   dist/bin/dlp-agent.exe          the reference agent, when this tree builds it
#   dist/policies/default.toml      the agent's default policy, when the tree has one
#
# The programs and modules are stripped of their debug sections as they are
# installed (QUARL_INSTALL_STRIP, on by default; `cmake --install --strip`
# does the same): dlp-agent.exe is 20 MiB with them, most of it .debug_*.
#
# Included at the end of the root CMakeLists.txt, after every subdirectory, so
# that targets defined anywhere in the tree (dlp-agent) are known here.

if(NOT QUARL_WIN32)
  return()
endif()

# The 64-bit build adds its agent and inspection tool beside the 32-bit
# files (`cmake --install build/win64 --prefix dist`):
#
#   dist/bin64/dlp-agent.exe        the reference agent as a native 64-bit process
#   dist/bin64/dlp-inspect.exe      the inspection tool, 64-bit
if(QUARL_WIN64)
  install(TARGETS dlp-agent dlp-inspect RUNTIME DESTINATION bin64)
  return()
endif()

set(QUARL_DIST_BIN bin)
install(TARGETS quarl_firefox_module quarl_xpcom dlp-browser dlp-inspect
        RUNTIME DESTINATION ${QUARL_DIST_BIN}
        LIBRARY DESTINATION ${QUARL_DIST_BIN}
        ARCHIVE DESTINATION lib EXCLUDE_FROM_ALL)
if(TARGET dlp-agent)
  install(TARGETS dlp-agent RUNTIME DESTINATION ${QUARL_DIST_BIN})
endif()
if(EXISTS ${PROJECT_SOURCE_DIR}/agent/policies/default.toml)
  install(FILES ${PROJECT_SOURCE_DIR}/agent/policies/default.toml DESTINATION policies)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/README.txt DESTINATION .)

option(QUARL_INSTALL_STRIP "strip debug sections from the installed programs and modules" ON)
if(QUARL_INSTALL_STRIP AND CMAKE_STRIP)
  set(quarl_installed_binaries dlpfirefox.dll dlpxpcom.dll dlp-browser.exe dlp-inspect.exe)
  if(TARGET dlp-agent)
    list(APPEND quarl_installed_binaries dlp-agent.exe)
  endif()
  foreach(binary IN LISTS quarl_installed_binaries)
    install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug
                  \"\${CMAKE_INSTALL_PREFIX}/${QUARL_DIST_BIN}/${binary}\"
                  COMMAND_ERROR_IS_FATAL ANY)")
  endforeach()
endif()
