# Compile flags of the fuzz build, set before any library is defined so that the code under
# test carries coverage counters and the sanitizers. The targets themselves link the fuzzer's
# main (see CMakeLists.txt beside this file).
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "PLINDOR_FUZZ needs clang (configure with CC=clang-15 CXX=clang++-15)")
endif()

# A sanitizer finding must stop the input, so that the fuzzer keeps it as a crash.
set(PLINDOR_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all)
add_compile_options(-fsanitize=fuzzer-no-link ${PLINDOR_SANITIZERS} -fno-omit-frame-pointer)
add_link_options(${PLINDOR_SANITIZERS})
# Line tables are enough for symbolised reports and keep the links of the targets small.
set(CMAKE_CXX_FLAGS_DEBUG "-O1 -gline-tables-only")
set(CMAKE_C_FLAGS_DEBUG "-O1 -gline-tables-only")
