# Prints the image's memory use from the linker's section symbols.
# cmake -DNM=<nm> -DELF=<image.elf> -P size_report.cmake
execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot read the symbols of ${ELF}")
endif()

foreach(name __flash_end __data_start __data_end __bss_start __bss_end
             __heap_start __heap_end __stack_limit __stack_top)
  if(NOT symbols MATCHES "([0-9a-fA-F]+) [A-Za-z] ${name}\n")
    message(FATAL_ERROR "symbol ${name} missing from ${ELF}")
  endif()
  math(EXPR ${name} "0x${CMAKE_MATCH_1}")
endforeach()

math(EXPR flash_used "${__flash_end} - 0x10000000")
math(EXPR data "${__data_end} - ${__data_start}")
math(EXPR bss "${__bss_end} - ${__bss_start}")
math(EXPR static_ram "${data} + ${bss}")
math(EXPR heap "${__heap_end} - ${__heap_start}")
math(EXPR stack "${__stack_top} - ${__stack_limit}")
math(EXPR flash_kib "${flash_used} / 1024")

message("clock.elf memory use:")
message("  flash used     ${flash_used} bytes (${flash_kib} KiB of 2048 KiB)")
message("  static RAM     ${static_ram} bytes (.data ${data}, .bss ${bss})")
message("  heap           ${heap} bytes (frame image 64800)")
message("  stack reserve  ${stack} bytes (scratch banks X and Y)")
