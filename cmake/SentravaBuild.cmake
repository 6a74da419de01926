# Build settings and helper functions shared by every folder.

# ccache, when present, with paths taken relative to the source root and the working folder
# left out of the hash: a clone in another folder of the same machine reuses the objects an
# earlier build left in the cache (CCACHE_DISABLE=1 still turns it off).
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(SENTRAVA_CCACHE ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
                      CCACHE_NOHASHDIR=1 ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${SENTRAVA_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${SENTRAVA_CCACHE})
endif()

# LLVM's linker when present: it links the sanitizer builds' programs three to four times
# faster than the BFD linker (SENTRAVA_LLD=OFF keeps the toolchain's default).
option(SENTRAVA_LLD "Link with lld when the toolchain accepts -fuse-ld=lld" ON)
if(SENTRAVA_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld SENTRAVA_HAVE_LLD)
  if(SENTRAVA_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# SENTRAVA_SANITIZE: "" (none), "address" (AddressSanitizer + UndefinedBehaviorSanitizer)
# or "thread" (ThreadSanitizer).
set(SENTRAVA_SANITIZE "" CACHE STRING "Sanitizer set: empty, address or thread")
set_property(CACHE SENTRAVA_SANITIZE PROPERTY STRINGS "" address thread)
# SENTRAVA_FUZZ: also build the libFuzzer targets (needs clang, implies ASan + UBSan). Every
# object of the libraries then carries libFuzzer's coverage hooks (-fsanitize=fuzzer-no-link),
# so the test programs and the fuzz targets link the same objects: one build serves both.
option(SENTRAVA_FUZZ "Build libFuzzer targets beside the tests" OFF)
option(SENTRAVA_BENCH "Build the benchmarks in bench/" ON)
# SENTRAVA_TESTS: the test programs and their helpers (off for a build that only runs).
option(SENTRAVA_TESTS "Build the tests" ON)
# Whether test programs, their helpers and fixtures join this build.
set(SENTRAVA_WITH_TESTS ${SENTRAVA_TESTS})
if(SENTRAVA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "SENTRAVA_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  if(SENTRAVA_SANITIZE STREQUAL "")
    set(SENTRAVA_SANITIZE address CACHE STRING "Sanitizer set: empty, address or thread" FORCE)
  elseif(NOT SENTRAVA_SANITIZE STREQUAL "address")
    message(FATAL_ERROR "SENTRAVA_FUZZ goes with SENTRAVA_SANITIZE=address")
  endif()
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter -fno-strict-aliasing -Wformat=2 -Werror=format-security)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-missing-field-initializers)
endif()

if(SENTRAVA_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(SENTRAVA_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT SENTRAVA_SANITIZE STREQUAL "")
  message(FATAL_ERROR "SENTRAVA_SANITIZE must be empty, address or thread")
endif()

if(SENTRAVA_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# SENTRAVA_UNITY: the libraries that say so (sentrava_unity_build) and the test programs build
# in unity batches. Off builds every file alone (what a check that each file includes what it
# uses wants).
option(SENTRAVA_UNITY "Build the libraries that allow it and the test programs in unity batches" ON)
# Files a unity batch holds. On two cores, against batches of 8: the libraries' batches 10 %
# less compiler time, the test programs' 6 % less.
set(SENTRAVA_UNITY_BATCH 16)

# sentrava_unity_build(<target> [SKIP <source>...])
# A library whose sources share heavy headers builds them in unity batches of 16 files: each
# batch parses the shared headers once and instantiates their templates once. File-local
# names (anonymous namespaces, statics) must then be unique within the library; a file that
# cannot share a batch (two modules' headers that declare the same name) is named in SKIP and
# builds alone.
function(sentrava_unity_build target)
  cmake_parse_arguments(U "" "" "SKIP" ${ARGN})
  if(NOT SENTRAVA_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${SENTRAVA_UNITY_BATCH})
  if(U_SKIP)
    set_source_files_properties(${U_SKIP} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()

find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(PkgConfig REQUIRED)

# The environment of a test that runs GLib or GStreamer in a ThreadSanitizer build: the
# suppressions of the hand-overs inside those uninstrumented libraries
# (scripts/tsan-system.supp), and GLib's slices through malloc, whose frees and reuse
# ThreadSanitizer then sees. Empty in other builds.
set(SENTRAVA_TSAN_SYSTEM_ENV "")
if(SENTRAVA_SANITIZE STREQUAL "thread")
  set(SENTRAVA_TSAN_SYSTEM_ENV
      "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/scripts/tsan-system.supp"
      "G_SLICE=always-malloc")
endif()

# sentrava_add_tests(<folder-name> [OPTIMIZED] [NO_UNITY] SOURCES ... LIBS ...)
# One GoogleTest executable per folder, registered with CTest as one test. The test runs in
# its own temporary HOME and XDG_DATA_HOME so nothing touches the real user's folders.
# Test sources build without optimisation (the code under test keeps its own flags) and in
# unity batches of up to 16 files: together that halves the test build. OPTIMIZED keeps the
# build type's optimisation for tests that compute much in their own sources; NO_UNITY builds
# each file alone.
function(sentrava_add_tests name)
  cmake_parse_arguments(T "OPTIMIZED;NO_UNITY" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT SENTRAVA_WITH_TESTS)
    return()
  endif()
  add_executable(${name}_tests ${T_SOURCES})
  sentrava_test_program_flags(${name}_tests ${ARGN})
  sentrava_test_pch(${name}_tests ${T_OPTIMIZED})
  target_link_libraries(${name}_tests PRIVATE ${T_LIBS} GTest::gtest GTest::gmock
                        GTest::gtest_main Threads::Threads)
  add_test(NAME ${name}
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/run-test.sh $<TARGET_FILE:${name}_tests>)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  # The limits are set for the address build; ThreadSanitizer's runs five to fifteen times
  # slower.
  if(SENTRAVA_SANITIZE STREQUAL "thread")
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 4")
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${T_ENV}")
  sentrava_test_cost(${name})
endfunction()

# The tests that run longest (seconds on two cores, sanitizer build); a fixture step counts
# with the test that waits on it. ctest starts the costliest ready test first; a fresh clone
# has no timing history of its own, so without these the longest tests would start last and
# run alone at the end.
set(SENTRAVA_TEST_COSTS
    h264_mb=65 tools_page_control=56 tools_page_faults=56 streaming_engine=45
    streaming_dash_end_to_end=38 tools_page_adaptive=32 tools_page_adaptive_dash=32
    h264_inter_corpus=30 tools_page_play=29 h264_mb_corpus=28 convert=25 ipc=25
    streaming_gst_playback=20 player=20 kestrix=19 apps_monitor=17 streaming_dash_stream=17
    player_audio=15 streaming_hls_stream=15 capture_hook=15 csm_engine=13 streaming_session=13
    renderer=13 csm=12 mpeg2=11)

# The tests that need a core to keep their pace (a page playing in Chromium, a pipeline playing
# in real time, requests timed against the real clock): each takes one "pace" slot, and
# scripts/test.sh gives ctest one pace slot per core (in a ctest resource file), so these run
# at most one per core, beside tests that mostly wait or run in the background; more of them
# at once starved the timed ones (a dropped picture in the page test, a slow request's 30 s
# limit in the server's). Taking a slot instead of three of ctest's processors lets them start
# as soon as a core's slot is free: a test that needs three processors at once waits until the
# one-processor tests run out, and these ran last, two at a time, with nothing beside them.
# A plain `ctest`, given no resource file, does not count the slots.
set(SENTRAVA_TEST_PACED
    streaming_gst_playback kestrix streaming_hls_stream streaming_session player player_audio)
# The page tests (a page, the installed system, the origin and a browser or a page client,
# all playing in real time) take two pace slots each: on two cores no other paced test runs
# beside one. Two of them side by side on two cores lost pictures beyond what their cases
# allow (a fifth of a run's pictures in the sanitizer build, at times), and the faults test
# failed about one run in twenty.
set(SENTRAVA_TEST_PAGES
    tools_page_play tools_page_control tools_page_adaptive tools_page_adaptive_dash
    tools_page_faults)

# The tests that only compute (the decoders and the converter against their corpora and
# reference outputs, under the sanitizers) and keep no pace: they run at a lower priority
# (nice 10, through scripts/run-test.sh), so the paced tests beside them get a core whenever
# they want one. The fixture steps that encode streams run through SENTRAVA_BACKGROUND_COMMAND
# at the same priority.
set(SENTRAVA_TEST_BACKGROUND "^(h264|mpeg2|aac|ac3|mpa|convert|codectest|bits|decoder_host)")
set(SENTRAVA_TEST_NICENESS 10)
set(SENTRAVA_BACKGROUND_COMMAND nice -n ${SENTRAVA_TEST_NICENESS})
# Every other test that keeps no pace (servers, engines, parsers: they mostly wait, some
# compute for a minute) runs a little below the paced ones (nice 5), so on a machine that
# gives less than its cores (a busy host) the tests playing in real time are served first.
# With all of them at one priority, a 15-core run that got half its cores for a while lost a
# third of a page test's pictures.
set(SENTRAVA_TEST_UNPACED_NICENESS 5)

# sentrava_test_cost(<test>): gives a test defined in the calling folder its COST from
# SENTRAVA_TEST_COSTS, its pace slots from SENTRAVA_TEST_PACED or SENTRAVA_TEST_PAGES and its
# priority: nice 10 for SENTRAVA_TEST_BACKGROUND, 0 for the paced ones, 5 for the rest.
function(sentrava_test_cost name)
  foreach(entry ${SENTRAVA_TEST_COSTS})
    if(entry MATCHES "^${name}=([0-9]+)$")
      set_tests_properties(${name} PROPERTIES COST ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(name IN_LIST SENTRAVA_TEST_PACED)
    set_tests_properties(${name} PROPERTIES RESOURCE_GROUPS "pace:1")
  elseif(name IN_LIST SENTRAVA_TEST_PAGES)
    set_tests_properties(${name} PROPERTIES RESOURCE_GROUPS "2,pace:1")
  endif()
  if(name MATCHES "${SENTRAVA_TEST_BACKGROUND}")
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
                 SENTRAVA_TEST_NICE=${SENTRAVA_TEST_NICENESS})
  elseif(NOT name IN_LIST SENTRAVA_TEST_PACED AND NOT name IN_LIST SENTRAVA_TEST_PAGES)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
                 SENTRAVA_TEST_NICE=${SENTRAVA_TEST_UNPACED_NICENESS})
  endif()
endfunction()

# GoogleTest and GoogleMock, precompiled once per flag set (clang only), for every test
# program: parsing them took about 1.2 s of each of the 130-odd test batches. A PCH holds the
# optimisation level it was made with, so OPTIMIZED programs share a second one.
option(SENTRAVA_TEST_PCH "Precompile the GoogleTest headers for the test programs (clang)" ON)
function(sentrava_test_pch target optimized)
  if(NOT SENTRAVA_TEST_PCH OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Without the PCH, GoogleTest still comes first in every test source, as the PCH puts it:
    # a source (or a unity batch) that includes the X headers before it breaks on Xlib's
    # macros (None, Bool).
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-includegtest/gtest.h>)
    return()
  endif()
  if(optimized)
    set(pch sentrava_gtest_pch_optimized)
  else()
    set(pch sentrava_gtest_pch)
  endif()
  if(NOT TARGET ${pch})
    # A program of its own, so that it builds with the test programs' flags (position
    # independent executable code, threads).
    file(WRITE ${CMAKE_BINARY_DIR}/gtest_pch/${pch}.cpp "int main() { return 0; }\n")
    add_executable(${pch} EXCLUDE_FROM_ALL ${CMAKE_BINARY_DIR}/gtest_pch/${pch}.cpp)
    target_compile_options(${pch} PRIVATE -pthread)
    if(optimized)
      sentrava_test_program_flags(${pch} OPTIMIZED NO_UNITY)
    else()
      sentrava_test_program_flags(${pch} NO_UNITY)
    endif()
    target_link_libraries(${pch} PRIVATE GTest::gtest GTest::gmock Threads::Threads)
    target_precompile_headers(${pch} PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  endif()
  # Some test programs' libraries bring -pthread, which a PCH must agree on: all have it.
  target_compile_options(${target} PRIVATE -pthread)
  target_precompile_headers(${target} REUSE_FROM ${pch})
endfunction()

# sentrava_test_program_flags(<target> [OPTIMIZED] [NO_UNITY] ...)
# The build flags of a test program (see sentrava_add_tests); also for test helper programs
# and test-support libraries made with add_executable / add_library.
function(sentrava_test_program_flags target)
  cmake_parse_arguments(T "OPTIMIZED;NO_UNITY" "" "" ${ARGN})
  if(NOT T_OPTIMIZED)
    target_compile_options(${target} PRIVATE -O0)
  endif()
  if(SENTRAVA_FUZZ)
    # Test sources never run under libFuzzer: no coverage hooks in them.
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
  if(NOT T_NO_UNITY AND SENTRAVA_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${SENTRAVA_UNITY_BATCH})
  endif()
endfunction()

# sentrava_add_fuzzer(<name> SOURCES ... LIBS ... [SEEDS <folder>])
# A libFuzzer target, built only with SENTRAVA_FUZZ; scripts/fuzz.sh runs each for a bounded
# time, starting from the files of SEEDS (copied to <build>/seeds/fuzz_<name>) when given.
function(sentrava_add_fuzzer name)
  cmake_parse_arguments(F "" "SEEDS" "SOURCES;LIBS" ${ARGN})
  if(NOT SENTRAVA_FUZZ)
    return()
  endif()
  if(F_SEEDS)
    file(GLOB seeds CONFIGURE_DEPENDS ${F_SEEDS}/*)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${seeds})
    if(seeds)
      file(COPY ${seeds} DESTINATION ${CMAKE_BINARY_DIR}/seeds/fuzz_${name})
    endif()
  endif()
  add_executable(fuzz_${name} ${F_SOURCES})
  target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS} Threads::Threads)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  if(NOT TARGET sentrava_fuzzers)
    add_custom_target(sentrava_fuzzers)
  endif()
  add_dependencies(sentrava_fuzzers fuzz_${name})
endfunction()

# sentrava_kernel_code([TARGETS <target>...] [SOURCES <source>...]): the pixel and sample
# kernels (the converter's rows and kernel table, the H.264 pixel kernels, the MPEG audio
# synthesis levels) carry no libFuzzer coverage hooks in a fuzzing build: they run the same
# loops for any sample values of a given shape, so the hooks would guide no fuzzer, and they
# cost about a fifth of those files' compile time. The sanitizers stay. SOURCES are of the
# calling folder; call it after any other COMPILE_OPTIONS of theirs.
function(sentrava_kernel_code)
  cmake_parse_arguments(K "" "" "TARGETS;SOURCES" ${ARGN})
  if(NOT SENTRAVA_FUZZ)
    return()
  endif()
  foreach(target ${K_TARGETS})
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
  endforeach()
  if(K_SOURCES)
    set_property(SOURCE ${K_SOURCES} APPEND PROPERTY COMPILE_OPTIONS -fno-sanitize=fuzzer-no-link)
  endif()
endfunction()

# sentrava_server_part(<target>): a static library that the server library links in whole,
# so the programs and plug-ins that load libKestrixServer.so find it there.
function(sentrava_server_part target)
  set_property(GLOBAL APPEND PROPERTY SENTRAVA_SERVER_PARTS ${target})
endfunction()
