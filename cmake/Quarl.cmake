# Build options shared by every target of the project.
#
# Two builds: the product for 32-bit Windows (mingw-w64, tests under Wine) and
# the portable core natively (clang with AddressSanitizer, UndefinedBehavior-
# Sanitizer and coverage for libFuzzer). In the native build every library is
# built twice: sanitized for tests and fuzzers, and plain optimised (suffix
# _bench) for the benchmarks, whose figures would mean nothing under ASan.

# QUARL_WIN32 is every Windows build. QUARL_WIN64 is the 64-bit one, which
# builds the agent side only (the engine, dlp-agent, dlp-inspect and the
# layers beneath them); QUARL_COMPONENT is the 32-bit one, which also builds
# the component, the XPCOM layer and the browser host that loads them.
if(WIN32)
  set(QUARL_WIN32 ON)
  set(QUARL_NATIVE OFF)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(QUARL_WIN64 ON)
    set(QUARL_COMPONENT OFF)
  else()
    set(QUARL_WIN64 OFF)
    set(QUARL_COMPONENT ON)
  endif()
else()
  set(QUARL_WIN32 OFF)
  set(QUARL_WIN64 OFF)
  set(QUARL_COMPONENT OFF)
  set(QUARL_NATIVE ON)
endif()

add_library(quarl_warnings INTERFACE)
target_compile_options(quarl_warnings INTERFACE -Wall -Wextra -Werror)

add_library(quarl_options INTERFACE)
target_link_libraries(quarl_options INTERFACE quarl_warnings)
target_include_directories(quarl_options INTERFACE ${PROJECT_SOURCE_DIR})

if(QUARL_WIN32)
  # rand_s needs _CRT_RAND_S before the first <stdlib.h>, which GoogleTest
  # includes itself: it is defined on every target, never in a source file.
  target_compile_definitions(quarl_options INTERFACE
    _CRT_RAND_S UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
  # SSE2: the 32-bit compiler targets a plain i686 without it, which leaves the
  # content mask's 16-byte vector loop out and masks at a tenth of memory
  # speed. Every processor that runs a current browser has SSE2 (the browsers
  # themselves require it), so the product may assume it. Floating point stays
  # on the x87 unit (no -mfpmath=sse): only the vector code changes.
  target_compile_options(quarl_options INTERFACE -msse2)
  # Boost headers without the host's other headers: a folder that holds only
  # a link to them (-I/usr/include would pull in glibc).
  set(QUARL_BOOST_DIR ${CMAKE_BINARY_DIR}/boost-include)
  file(MAKE_DIRECTORY ${QUARL_BOOST_DIR})
  file(CREATE_LINK /usr/include/boost ${QUARL_BOOST_DIR}/boost SYMBOLIC)
  target_include_directories(quarl_options SYSTEM INTERFACE ${QUARL_BOOST_DIR})
  # The cross toolchain's target and its own folder: mingw-w64's static
  # libraries (zlib); the libraries scripts/deps builds for it are under
  # QUARL_DEPS_CACHE/QUARL_MINGW_TRIPLE.
  set(QUARL_MINGW_TRIPLE ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)
  set(QUARL_MINGW_ROOT /usr/${QUARL_MINGW_TRIPLE})
  # Tests run under Wine in a prefix of the build's own: a 32-bit prefix for
  # the 32-bit build, a 64-bit one (where 32-bit programs run under WoW64)
  # for the 64-bit build.
  if(QUARL_WIN64)
    set(QUARL_WINE_ARCH --win64)
  else()
    set(QUARL_WINE_ARCH --win32)
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${PROJECT_SOURCE_DIR}/scripts/wine-run ${QUARL_WINE_ARCH} ${CMAKE_BINARY_DIR}/wineprefix)
else()
  find_package(Boost 1.74 REQUIRED)
  target_link_libraries(quarl_options INTERFACE Boost::headers)
  set(QUARL_SANITIZE_FLAGS
      -fsanitize=address,undefined -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
  # Coverage counters for libFuzzer in the libraries the fuzzers exercise.
  target_compile_options(quarl_options INTERFACE ${QUARL_SANITIZE_FLAGS}
                         -fsanitize=fuzzer-no-link)
  target_link_options(quarl_options INTERFACE ${QUARL_SANITIZE_FLAGS})

  add_library(quarl_bench_options INTERFACE)
  target_link_libraries(quarl_bench_options INTERFACE quarl_warnings Boost::headers)
  target_include_directories(quarl_bench_options INTERFACE ${PROJECT_SOURCE_DIR})
  target_compile_options(quarl_bench_options INTERFACE -O2)
endif()

# quarl_library(NAME SOURCES ... [WIN32_SOURCES ...] [DEPS ...] [WIN32_LIBS ...])
# A static library of the project. WIN32_SOURCES and WIN32_LIBS belong to the
# Windows build only; DEPS are other quarl libraries.
function(quarl_library name)
  cmake_parse_arguments(Q "" "" "SOURCES;WIN32_SOURCES;DEPS;WIN32_LIBS" ${ARGN})
  set(sources ${Q_SOURCES})
  if(QUARL_WIN32)
    list(APPEND sources ${Q_WIN32_SOURCES})
  endif()
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC quarl_options ${Q_DEPS})
  if(QUARL_WIN32)
    target_link_libraries(${name} PUBLIC ${Q_WIN32_LIBS})
  else()
    add_library(${name}_bench STATIC ${sources})
    set(bench_deps)
    foreach(dep IN LISTS Q_DEPS)
      list(APPEND bench_deps ${dep}_bench)
    endforeach()
    target_link_libraries(${name}_bench PUBLIC quarl_bench_options ${bench_deps})
  endif()
endfunction()
