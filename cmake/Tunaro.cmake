# Helpers every module uses to declare its libraries, programs, tests and fuzz targets.
include(GoogleTest)

# Adds the CMakeLists.txt-holding subfolders of the current folder, sorted, so a facility joins by existing.
function(tn_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt
       AND NOT child STREQUAL "tests")
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# tn_stage_resources(target folder PATTERN...): the files of the current folder matching the patterns (subfolders
# included) copied to share/tunaro/<folder> of the build, its staged install, by a target built with everything.
function(tn_stage_resources target folder)
  list(TRANSFORM ARGN PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE patterns)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${patterns})
  set(outputs)
  foreach(source ${sources})
    set(output ${TN_SHARE_DIR}/${folder}/${source})
    add_custom_command(OUTPUT ${output}
                       COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/${source} ${output}
                       DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source})
    list(APPEND outputs ${output})
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()

# tn_add_library(name SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A static library whose public headers live in its own folder; alias tn::name.
function(tn_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  add_library(tn::${name} ALIAS ${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# tn_add_program(name SOURCES ... DEPS ...): a program staged in bin/.
function(tn_add_program name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  string(FIND "${CMAKE_CURRENT_SOURCE_DIR}/" "${PROJECT_SOURCE_DIR}/bench/" bench_at)
  if(bench_at EQUAL 0)
    set_property(GLOBAL APPEND PROPERTY TN_BENCH_TARGETS ${name})
  endif()
endfunction()

# tn_add_test(name SOURCES ... DEPS ... [WIDGETS] [TIMEOUT s])
# A GoogleTest binary; each test runs in its own process with a fresh TUNARO_HOME (see tests/support), labelled
# with the binary's name (scripts/test.sh picks the server's tests by it).
# WIDGETS runs a QApplication on the offscreen platform instead of a QCoreApplication.
function(tn_add_test name)
  if(NOT TN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "WIDGETS" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  if(A_WIDGETS)
    target_link_libraries(${name} PRIVATE tn_testmain_gui)
  else()
    target_link_libraries(${name} PRIVATE tn_testmain)
  endif()
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  # The test code itself is built without optimisation: it runs once per test, while the optimiser takes most of
  # the build's time for these large sources (the code under test keeps the build type's flags).
  target_compile_options(${name} PRIVATE -O0)
  # glibc's checked functions need the optimiser; the test code is no part of what is installed.
  target_compile_options(${name} PRIVATE -U_FORTIFY_SOURCE)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TN_TEST_BIN_DIR})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS ${name} ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TN_SOURCE_DIR=${PROJECT_SOURCE_DIR};TN_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()

# tn_add_fuzzer(name SOURCES ... DEPS ... CORPUS dir)
# A libFuzzer target (LLVMFuzzerTestOneInput). Under TN_FUZZ it links libFuzzer; otherwise a replay main
# runs every file of the saved corpus, and ctest runs that replay.
function(tn_add_fuzzer name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  if(NOT TN_BUILD_TESTS AND NOT TN_FUZZ)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TN_TEST_BIN_DIR})
  # scripts/fuzz.sh finds each target's saved corpus in the build's fuzz-targets.txt.
  set_property(GLOBAL APPEND PROPERTY TN_FUZZ_TARGETS "${name} ${A_CORPUS}")
  if(TN_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_link_libraries(${name} PRIVATE tn_fuzz_replay)
    add_test(NAME ${name}.corpus COMMAND ${name} ${A_CORPUS})
    set_tests_properties(${name}.corpus PROPERTIES TIMEOUT 300)
  endif()
endfunction()
