# Build helpers shared by every folder.
#
# Engine folders are OBJECT libraries gathered into libPellionVistrel.so, so that
# static registration records in them are never dropped by the linker. Tests are
# gathered per top-level folder into one GoogleTest program each.

set(VISTREL_WARNINGS -Wall -Wextra)

# A fuzz build instruments every library for coverage; only the fuzzers link the fuzzing runtime.
# Undefined behaviour stops a campaign as it fails a test; the ignore list holds the one
# report that comes from a dependency's own code.
if(VISTREL_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -fsanitize-ignorelist=${CMAKE_CURRENT_LIST_DIR}/fuzz/ubsan-ignore.txt)
  add_link_options(-fsanitize=address,undefined)
endif()

# GCC leaves float-to-integer overflow (NaN, infinity, out of range) out of "undefined",
# both for the check and for the no-recover group: both name it.
if(VISTREL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined,float-cast-overflow)
  add_link_options(-fsanitize=address,undefined)
endif()

if(VISTREL_THREAD_SANITIZE)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# The library's own calls bind inside it: no call through the PLT, and the compiler may
# inline a file's functions into their callers there. Global data and operator new/delete
# stay preemptible, so executables' copies of data and a sanitizer's heap still win.
set(VISTREL_LIBRARY_BINDING_FLAGS -fno-semantic-interposition)
set(VISTREL_LIBRARY_BINDING_LINK_FLAGS -Wl,--dynamic-list-data,--dynamic-list-cpp-new)

# vistrel_add_library(<name> SOURCES ... [LIBS ...])
# An engine OBJECT library; LIBS are its public link dependencies (other engine
# libraries, stand-ins or system packages).
function(vistrel_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} OBJECT ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VISTREL_WARNINGS} ${VISTREL_LIBRARY_BINDING_FLAGS})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY VISTREL_ENGINE_LIBRARIES ${name})
endfunction()

# vistrel_add_tests(<program> SOURCES ... [LIBS ...])
# Adds test sources to the GoogleTest program <program>_tests (one per top-level folder).
function(vistrel_add_tests program)
  if(NOT VISTREL_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  foreach(src IN LISTS ARG_SOURCES)
    get_filename_component(abs ${src} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY VISTREL_TESTS_${program}_SOURCES ${abs})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY VISTREL_TESTS_${program}_LIBS ${ARG_LIBS})
  set_property(GLOBAL APPEND PROPERTY VISTREL_TEST_PROGRAMS ${program})
endfunction()

# vistrel_add_bench(<name> SOURCES ... [LIBS ...])
function(vistrel_add_bench name)
  if(NOT VISTREL_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VISTREL_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
endfunction()

# vistrel_add_fuzzer(<name> SOURCES ... [LIBS ...])
# A fuzz target: SOURCES define LLVMFuzzerTestOneInput (and may define LLVMFuzzerInitialize).
# The fuzz build (clang, VISTREL_FUZZ) makes it a libFuzzer program for campaigns. The test
# build links the same sources with a replay driver and runs it as the test <name>_replay
# over the target's seeds, fuzz/corpus/<name>/ (required), and the inputs of past faults,
# fuzz/repro/<name>/ (when present), both beside the folder's fuzz sources.
function(vistrel_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  get_filename_component(folder_name ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  if(folder_name STREQUAL "fuzz")
    set(fuzz_dir ${CMAKE_CURRENT_SOURCE_DIR})
  else()
    set(fuzz_dir ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)
  endif()
  set(quiet ${CMAKE_SOURCE_DIR}/cmake/fuzz/QuietStdout.cpp)

  if(VISTREL_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_executable(${name} ${ARG_SOURCES} ${quiet})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  endif()

  if(VISTREL_TESTS)
    add_executable(${name}_replay ${ARG_SOURCES} ${quiet} ${CMAKE_SOURCE_DIR}/cmake/fuzz/ReplayMain.cpp)
    target_compile_options(${name}_replay PRIVATE ${VISTREL_WARNINGS})
    target_link_libraries(${name}_replay PRIVATE ${ARG_LIBS})
    set(inputs ${fuzz_dir}/corpus/${name})
    if(EXISTS ${fuzz_dir}/repro/${name})
      list(APPEND inputs ${fuzz_dir}/repro/${name})
    endif()
    add_test(NAME ${name}_replay COMMAND ${name}_replay ${inputs})
    set_tests_properties(${name}_replay PROPERTIES
      ENVIRONMENT "VISTREL_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp"
      ENVIRONMENT_MODIFICATION "VISTREL_SOURCE_DIR=set:${CMAKE_SOURCE_DIR}")
  endif()
endfunction()

# A program that regenerates a fuzz target's seed corpus; run by hand, never by
# the tests.
function(vistrel_add_fuzz_seed_writer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(VISTREL_TESTS)
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${VISTREL_WARNINGS})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  endif()
endfunction()

# vistrel_add_subdirectories(<sub> ...): adds those of the listed folders that exist yet.
function(vistrel_add_subdirectories)
  foreach(sub IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/CMakeLists.txt)
      add_subdirectory(${sub})
    endif()
  endforeach()
endfunction()

# Creates libPellionVistrel.so from every engine library and the test programs.
function(vistrel_finish)
  get_property(libs GLOBAL PROPERTY VISTREL_ENGINE_LIBRARIES)
  add_library(PellionVistrel SHARED ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  target_link_libraries(PellionVistrel PUBLIC ${libs})
  target_link_options(PellionVistrel PRIVATE ${VISTREL_LIBRARY_BINDING_LINK_FLAGS})

  get_property(programs GLOBAL PROPERTY VISTREL_TEST_PROGRAMS)
  list(REMOVE_DUPLICATES programs)
  include(GoogleTest)
  if(programs)
    # The source root for tests run outside ctest (cmake/fuzz/SourceFile.h).
    configure_file(${CMAKE_SOURCE_DIR}/cmake/fuzz/SourceRoot.cpp.in ${CMAKE_BINARY_DIR}/generated/SourceRoot.cpp @ONLY)
    add_library(vistrel_source_root STATIC ${CMAKE_BINARY_DIR}/generated/SourceRoot.cpp)
    # An object library: an archive member would never be pulled in for a hook
    # that only the sanitizer's runtime looks up.
    add_library(vistrel_test_sanitizer_options OBJECT ${CMAKE_SOURCE_DIR}/cmake/tests/ThreadSanitizerOptions.cpp)
  endif()
  foreach(program IN LISTS programs)
    get_property(sources GLOBAL PROPERTY VISTREL_TESTS_${program}_SOURCES)
    get_property(extra GLOBAL PROPERTY VISTREL_TESTS_${program}_LIBS)
    add_executable(${program}_tests ${sources})
    target_compile_options(${program}_tests PRIVATE ${VISTREL_WARNINGS})
    target_link_libraries(${program}_tests PRIVATE ${extra} vistrel_source_root vistrel_test_sanitizer_options GTest::gtest GTest::gtest_main Threads::Threads)
    gtest_discover_tests(${program}_tests DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "VISTREL_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp"
        ENVIRONMENT_MODIFICATION "VISTREL_SOURCE_DIR=set:${CMAKE_SOURCE_DIR}")
  endforeach()
endfunction()
