# Helpers shared by every folder: one static library per source folder,
# one Qt Test executable per tst_*.cpp, one benchmark executable per bench_*.cpp.

set(PLINDOR_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)

# Every target reuses one precompiled header of the Qt Core headers.
add_library(plindor_pch STATIC ${CMAKE_SOURCE_DIR}/cmake/pch.cpp)
target_link_libraries(plindor_pch PUBLIC Qt6::Core QCoro6::Core)
target_precompile_headers(plindor_pch PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch.h)
set_target_properties(plindor_pch PROPERTIES AUTOMOC OFF)

function(plindor_use_pch target)
  target_precompile_headers(${target} REUSE_FROM plindor_pch)
endfunction()

# plindor_add_library(<name> [DEPS <targets>...])
# Builds every .cpp of the current folder into the static library plindor_<name>.
function(plindor_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(plindor_${name} STATIC ${sources})
  target_include_directories(plindor_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(plindor_${name} PUBLIC Qt6::Core QCoro6::Core ${ARG_DEPS})
  target_compile_options(plindor_${name} PRIVATE ${PLINDOR_WARNINGS})
  plindor_use_pch(plindor_${name})
endfunction()

# plindor_add_tests([DEPS <targets>...])
# Every tst_*.cpp of the current folder becomes one test executable and one CTest test.
function(plindor_add_tests)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" prefix "${rel}")
  foreach(test_source ${tests})
    get_filename_component(test_name ${test_source} NAME_WE)
    set(target ${prefix}_${test_name})
    add_executable(${target} ${test_source})
    target_link_libraries(${target} PRIVATE plindor_testsupport Qt6::Test ${ARG_DEPS})
    target_compile_options(${target} PRIVATE ${PLINDOR_WARNINGS})
    target_compile_definitions(${target} PRIVATE
      PLINDOR_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
      PLINDOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    plindor_use_pch(${target})
    add_test(NAME ${rel}/${test_name} COMMAND ${target})
    set_tests_properties(${rel}/${test_name} PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;PLINDOR_UNDER_TEST=1"
      TIMEOUT 900)
  endforeach()
endfunction()

# plindor_add_benchmarks([DEPS <targets>...])
function(plindor_add_benchmarks)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench_*.cpp)
  foreach(bench_source ${benches})
    get_filename_component(bench_name ${bench_source} NAME_WE)
    add_executable(${bench_name} ${bench_source})
    target_link_libraries(${bench_name} PRIVATE plindor_benchsupport ${ARG_DEPS})
    target_compile_options(${bench_name} PRIVATE ${PLINDOR_WARNINGS})
    set_property(GLOBAL APPEND PROPERTY PLINDOR_BENCHMARKS ${bench_name})
  endforeach()
endfunction()

# Adds the listed sub-folders that exist, in the given (dependency) order.
function(plindor_add_existing_subdirs)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
