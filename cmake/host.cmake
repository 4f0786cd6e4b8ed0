# Host build: the system code on the simulated board, the tests and the
# benchmarks.
option(CLOCK_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(CLOCK_SANITIZE)
  set(sanitize -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${sanitize})
  add_link_options(${sanitize})
endif()
# Fuzz build (clang): every unit is instrumented for libFuzzer's coverage and
# built with the sanitizers; only the fuzz targets are linked with its main.
option(CLOCK_FUZZ "Build the libFuzzer targets (clang)" OFF)
if(CLOCK_FUZZ)
  set(sanitize -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${sanitize} -fsanitize=fuzzer-no-link)
  add_link_options(${sanitize})
endif()

add_library(platform_sim STATIC platform/host/sim_board.cpp)
target_include_directories(platform_sim PUBLIC platform/host/include)
target_link_libraries(platform_sim PUBLIC platform_common)
target_compile_options(platform_sim PRIVATE ${CLOCK_WARNINGS})

add_library(clock_core STATIC ${CLOCK_CORE_SOURCES})
target_include_directories(clock_core PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(clock_core PUBLIC platform_sim)
target_compile_options(clock_core PRIVATE ${CLOCK_WARNINGS})

if(CLOCK_FUZZ)
  add_subdirectory(tests/fuzz)
  return()
endif()

enable_testing()
add_subdirectory(tests)

find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_subdirectory(bench)
endif()

add_subdirectory(tools)
