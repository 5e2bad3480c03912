# Helpers shared by every folder: one static library per source folder,
# one Qt Test executable per test folder, one benchmark executable per bench_*.cpp.

option(PLINDOR_UNITY_BUILD "Compile the libraries in batches of files" ON)
set(PLINDOR_UNITY_BATCH_SIZE 8 CACHE STRING "Files per batch of a library's unity build (0: all)")

# lld links the test executables in about a third of the time of the default linker; without it
# the build falls back to the default.
option(PLINDOR_USE_LLD "Link with lld when it is installed" ON)
if(PLINDOR_USE_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld" PLINDOR_HAVE_LLD)
  if(PLINDOR_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

set(PLINDOR_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)

# Every target reuses one precompiled header of the Qt Core headers.
add_library(plindor_pch STATIC ${CMAKE_SOURCE_DIR}/cmake/pch.cpp)
target_link_libraries(plindor_pch PUBLIC Qt6::Core QCoro6::Core)
target_precompile_headers(plindor_pch PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch.h)
set_target_properties(plindor_pch PROPERTIES AUTOMOC OFF)

function(plindor_use_pch target)
  target_precompile_headers(${target} REUSE_FROM plindor_pch)
endfunction()

# The moc collection file of a target is empty when its sources include their own .moc, and small
# otherwise; loading the precompiled header for it costs about fifteen times its compile.
function(plindor_skip_pch_for_moc target)
  get_target_property(binary_dir ${target} BINARY_DIR)
  set_source_files_properties(${binary_dir}/${target}_autogen/mocs_compilation.cpp
    TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# GCC 12 miscompiles a coroutine that awaits a temporary in a while condition (optimised builds
# crash or hang there, debug builds pass): name the awaiter in the loop instead.
function(plindor_check_coroutines)
  foreach(source ${ARGN})
    file(STRINGS ${source} awaited_in_condition REGEX "while[ \t]*\\(.*co_await")
    if(awaited_in_condition)
      message(FATAL_ERROR "${source}: ${awaited_in_condition}: await a named awaiter inside the loop "
                          "(auto next = stream.next(); ... co_await next;)")
    endif()
  endforeach()
endfunction()

# plindor_add_library(<name> [DEPS <targets>...])
# Builds every .cpp of the current folder into the static library plindor_<name>.
function(plindor_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  plindor_check_coroutines(${sources})
  add_library(plindor_${name} STATIC ${sources})
  # One compile for several files parses the Qt and library headers once instead of each time,
  # which cuts the cold build of the libraries to about a third; names in anonymous namespaces
  # must therefore be unique across a folder.
  set_target_properties(plindor_${name} PROPERTIES
    UNITY_BUILD ${PLINDOR_UNITY_BUILD} UNITY_BUILD_BATCH_SIZE ${PLINDOR_UNITY_BATCH_SIZE})
  if(PLINDOR_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC takes the files a batch includes for headers and warns that a coroutine frame holds a
    # type of the file's anonymous namespace, which no other translation unit can ever see.
    target_compile_options(plindor_${name} PRIVATE -Wno-subobject-linkage)
  endif()
  target_include_directories(plindor_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(plindor_${name} PUBLIC Qt6::Core QCoro6::Core ${ARG_DEPS})
  target_compile_options(plindor_${name} PRIVATE ${PLINDOR_WARNINGS})
  plindor_use_pch(plindor_${name})
  plindor_skip_pch_for_moc(plindor_${name})
endfunction()

# How long CTest lets a test program run before it counts as hung, unless its folder sets its own.
set(PLINDOR_TEST_TIMEOUT 900)

# plindor_add_tests([DEPS <targets>...] [LABELS <labels>...])
# Every tst_*.cpp of the current folder is one test class and one CTest test <folder>/tst_<name>.
# They link into one executable per folder, <folder>_tests (one link instead of one per file);
# each test runs it with its own name, so every class still starts in a fresh process.
# A test file ends in PLINDOR_TEST_MAIN(<class>) from support/TestMain.h.
function(plindor_add_tests)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  plindor_check_coroutines(${tests} ${helpers})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" prefix "${rel}")
  set(target ${prefix}_tests)
  set(PLINDOR_TEST_DECLARATIONS "")
  set(PLINDOR_TEST_ENTRIES "")
  foreach(test_source ${tests})
    get_filename_component(test_name ${test_source} NAME_WE)
    # A main of its own would clash with the folder's at link time, far from the cause.
    file(STRINGS ${test_source} own_main REGEX "^[ \t]*QTEST_[A-Z_]*MAIN[ \t]*\\(")
    if(own_main)
      message(FATAL_ERROR "${test_source}: end the test with PLINDOR_TEST_MAIN(<class>) "
                          "from support/TestMain.h instead of ${own_main}")
    endif()
    # Qt 6 takes a type into a data column or a QVariant undeclared; a declaration below the type's
    # first use breaks only the optimised builds (QT_NO_DEBUG), so a debug build would not tell.
    file(STRINGS ${test_source} declared_metatype REGEX "^[ \t]*Q_DECLARE_METATYPE[ \t]*\\(")
    if(declared_metatype)
      message(FATAL_ERROR "${test_source}: ${declared_metatype}: a test's data needs no "
                          "Q_DECLARE_METATYPE; where a type must have one, it goes beside the type")
    endif()
    set(entry plindorTest_${test_name})
    set_property(SOURCE ${test_source} APPEND PROPERTY COMPILE_DEFINITIONS PLINDOR_TEST_ENTRY=${entry})
    string(APPEND PLINDOR_TEST_DECLARATIONS "int ${entry}(int argc, char *argv[]);\n")
    string(APPEND PLINDOR_TEST_ENTRIES "    {\"${test_name}\", &${entry}},\n")
    add_test(NAME ${rel}/${test_name} COMMAND ${target} ${test_name})
    set_tests_properties(${rel}/${test_name} PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;PLINDOR_UNDER_TEST=1"
      # A view naming a symbol the shell's table lacks would draw the question-mark fallback.
      FAIL_REGULAR_EXPRESSION "symbol missing from the table"
      TIMEOUT ${PLINDOR_TEST_TIMEOUT})
    if(ARG_LABELS)
      set_tests_properties(${rel}/${test_name} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
    # Keeps `cmake --build --target <folder>_tst_<name>` working: it builds the folder's executable.
    add_custom_target(${prefix}_${test_name} DEPENDS ${target})
  endforeach()
  # Tests of views see the windows as users do: with the application's wheel guard.
  set(PLINDOR_TEST_MAIN_INCLUDES "")
  set(PLINDOR_TEST_MAIN_STARTUP "")
  if(ARG_DEPS MATCHES "plindor_ui_")
    set(PLINDOR_TEST_MAIN_INCLUDES "#include \"ui/shell/WheelGuard.h\"\n")
    set(PLINDOR_TEST_MAIN_STARTUP "    corvane::WheelGuard::installWhenApplicationStarts();\n")
  endif()
  set(main_source ${CMAKE_CURRENT_BINARY_DIR}/${target}_main.cpp)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/TestMain.cpp.in ${main_source} @ONLY)
  add_executable(${target} ${tests} ${main_source})
  target_link_libraries(${target} PRIVATE plindor_testsupport Qt6::Test ${ARG_DEPS})
  target_compile_options(${target} PRIVATE ${PLINDOR_WARNINGS})
  target_compile_definitions(${target} PRIVATE
    PLINDOR_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    PLINDOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  plindor_use_pch(${target})
  # The generated main needs nothing of the precompiled header.
  set_source_files_properties(${main_source} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  plindor_skip_pch_for_moc(${target})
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
