# Helpers that give every target of ours the same warnings and layout.

# Our own code is held to these warnings; outside headers come in as system includes. They are
# errors only where REMOTE_WERROR asks (the test build and CI), so that a user's or a packager's
# build never fails on a new compiler's opinion.
function(remote_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Wold-style-cast -Wcast-align -Wnull-dereference)
  if(REMOTE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# remote_library(NAME SOURCES ... DEPS ...): a static library whose headers are included
# as "folder/Header.h" from the given include root (default: the parent of its folder).
function(remote_library name)
  cmake_parse_arguments(ARG "" "INCLUDE_ROOT" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  if(NOT ARG_INCLUDE_ROOT)
    get_filename_component(ARG_INCLUDE_ROOT ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
  endif()
  target_include_directories(${name} PUBLIC ${ARG_INCLUDE_ROOT})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  remote_warnings(${name})
endfunction()

# remote_test(NAME SOURCES ... DEPS ... [TIMEOUT s] [ENVIRONMENT VAR=value]): one GoogleTest
# binary, each test case its own CTest test, optionally with one variable of its own.
function(remote_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;ENVIRONMENT" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(extra_properties)
  if(ARG_ENVIRONMENT)
    set(extra_properties ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  remote_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       PROPERTIES TIMEOUT ${ARG_TIMEOUT} ${extra_properties})
endfunction()

# remote_bench(NAME SOURCES ... DEPS ...): one Google Benchmark binary.
function(remote_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  remote_warnings(${name})
endfunction()

# Adds each listed subfolder that has a CMakeLists.txt; components arrive one folder at a time.
function(remote_add_existing_subdirectories)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
