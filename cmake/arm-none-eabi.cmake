# Cross-compilation for the RP2040's Cortex-M0+ with Debian's arm-none-eabi GCC
# and newlib-nano.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR cortex-m0plus)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "")

# Probe the compilers without linking: a bare-metal link needs our start-up.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# What the image needs from every compile and link: the CPU, the sections the
# linker can drop, no exceptions or RTTI, newlib-nano with floating-point
# printf for the sensor lines. The top-level CMakeLists.txt gives these to
# every target as options, after CMAKE_<LANG>_FLAGS, so that flags given on
# the command line (-DCMAKE_CXX_FLAGS=-O1) add to them and cannot drop them.
set(CLOCK_TARGET_COMPILE_OPTIONS
    -mcpu=cortex-m0plus -mthumb
    $<$<COMPILE_LANGUAGE:C,CXX>:-ffunction-sections>
    $<$<COMPILE_LANGUAGE:C,CXX>:-fdata-sections>
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>
    $<$<COMPILE_LANGUAGE:CXX>:-fno-rtti>
    $<$<COMPILE_LANGUAGE:CXX>:-fno-threadsafe-statics>
    $<$<COMPILE_LANGUAGE:CXX>:-fno-use-cxa-atexit>)
set(CLOCK_TARGET_LINK_OPTIONS
    -mcpu=cortex-m0plus -mthumb --specs=nano.specs -u _printf_float -Wl,--gc-sections)
set(CMAKE_C_FLAGS_MINSIZEREL_INIT "-Os")
set(CMAKE_CXX_FLAGS_MINSIZEREL_INIT "-Os")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
