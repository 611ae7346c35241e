# Cross toolchain for the product: 32-bit Windows through mingw-w64.
set(QUARL_MINGW_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/MingwToolchain.cmake)
