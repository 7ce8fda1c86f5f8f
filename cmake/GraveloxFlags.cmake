# Compiler settings shared by every target of the project.

# Release builds at -O2 with assertions off; no fast-math anywhere.
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG")

if(GRAVELOX_THREAD_SANITIZER)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(GRAVELOX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# libFuzzer: every object carries coverage; only the fuzz targets link the fuzzer's main.
if(GRAVELOX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "GRAVELOX_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Options for our own sources (not JUCE's): warnings, and no contraction of
# a*b+c into fused operations, so reference values hold bit for bit.
add_library(gravelox_warnings INTERFACE)
target_compile_options(gravelox_warnings INTERFACE -Wall -Wextra -ffp-contract=off -fno-fast-math)

# Flags for translation units that hold AVX2/FMA kernels. Only such files get
# them; the choice between kernels is made at run time from the CPU record.
set(GRAVELOX_AVX2_FLAGS -mavx2 -mfma -ffp-contract=off)

# Archives of link-time-optimised objects need the compiler's archiver.
if(CMAKE_CXX_COMPILER_AR AND CMAKE_CXX_COMPILER_RANLIB)
  set(CMAKE_AR "${CMAKE_CXX_COMPILER_AR}")
  set(CMAKE_RANLIB "${CMAKE_CXX_COMPILER_RANLIB}")
endif()
