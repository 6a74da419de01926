# Build settings and helper functions shared by every folder.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

# SENTRAVA_SANITIZE: "" (none), "address" (AddressSanitizer + UndefinedBehaviorSanitizer)
# or "thread" (ThreadSanitizer).
set(SENTRAVA_SANITIZE "" CACHE STRING "Sanitizer set: empty, address or thread")
set_property(CACHE SENTRAVA_SANITIZE PROPERTY STRINGS "" address thread)
# SENTRAVA_FUZZ: build only the libFuzzer targets (needs clang).
option(SENTRAVA_FUZZ "Build libFuzzer targets" OFF)
option(SENTRAVA_BENCH "Build the benchmarks in bench/" ON)
# SENTRAVA_TESTS: the test programs and their helpers (off for a build that only runs).
option(SENTRAVA_TESTS "Build the tests" ON)
# Whether test programs, their helpers and fixtures join this build.
if(SENTRAVA_TESTS AND NOT SENTRAVA_FUZZ)
  set(SENTRAVA_WITH_TESTS ON)
else()
  set(SENTRAVA_WITH_TESTS OFF)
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
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(PkgConfig REQUIRED)

# sentrava_add_tests(<folder-name> SOURCES ... LIBS ...)
# One GoogleTest executable per folder, registered with CTest as one test. The test runs in
# its own temporary HOME and XDG_DATA_HOME so nothing touches the real user's folders.
function(sentrava_add_tests name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT SENTRAVA_WITH_TESTS)
    return()
  endif()
  add_executable(${name}_tests ${T_SOURCES})
  target_link_libraries(${name}_tests PRIVATE ${T_LIBS} GTest::gtest GTest::gmock
                        GTest::gtest_main Threads::Threads)
  add_test(NAME ${name}
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/run-test.sh $<TARGET_FILE:${name}_tests>)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${T_ENV}")
endfunction()

# sentrava_add_fuzzer(<name> SOURCES ... LIBS ...)
# A libFuzzer target, built only in the fuzz configuration; scripts/fuzz.sh runs each for a
# bounded time.
function(sentrava_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT SENTRAVA_FUZZ)
    return()
  endif()
  add_executable(fuzz_${name} ${F_SOURCES})
  target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS} Threads::Threads)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  if(NOT TARGET sentrava_fuzzers)
    add_custom_target(sentrava_fuzzers)
  endif()
  add_dependencies(sentrava_fuzzers fuzz_${name})
endfunction()

# sentrava_server_part(<target>): a static library that the server library links in whole,
# so the programs and plug-ins that load libKestrixServer.so find it there.
function(sentrava_server_part target)
  set_property(GLOBAL APPEND PROPERTY SENTRAVA_SERVER_PARTS ${target})
endfunction()
