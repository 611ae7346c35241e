# Cross toolchain for the agent side on 64-bit Windows through mingw-w64. The
# component stays 32-bit (mingw-i686.cmake).
set(QUARL_MINGW_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/MingwToolchain.cmake)
