/* Vector table, reset handler and HardFault entry of the Cortex-M0+. */
    .syntax unified
    .cpu cortex-m0plus
    .thumb

/* 16 system exceptions and 32 interrupts. The second-stage boot sets VTOR to
   this table, which the linker places at 0x10000100, right after it. */
    .section .vectors, "ax"
    .align 2
    .global __vectors
__vectors:
    .word __stack_top
    .word reset_handler
    .word isr_nmi
    .word isr_hardfault
    .word 0, 0, 0, 0, 0, 0, 0
    .word isr_svcall
    .word 0, 0
    .word isr_pendsv
    .word isr_systick
    .word isr_timer_0          /* IRQ 0: TIMER alarm 0 */
    .word isr_timer_1          /* IRQ 1: TIMER alarm 1 */
    .word isr_irq2, isr_irq3, isr_irq4
    .word isr_usbctrl          /* IRQ 5: USBCTRL */
    .word isr_irq6
    .word isr_irq7, isr_irq8, isr_irq9, isr_irq10
    .word isr_dma_0            /* IRQ 11: DMA_IRQ_0 */
    .word isr_irq12
    .word isr_io_bank0         /* IRQ 13: IO_BANK0 */
    .word isr_irq14, isr_irq15, isr_irq16, isr_irq17, isr_irq18, isr_irq19
    .word isr_uart0            /* IRQ 20: UART0 */
    .word isr_irq21, isr_irq22, isr_irq23, isr_irq24, isr_irq25
    .word isr_irq26, isr_irq27, isr_irq28, isr_irq29, isr_irq30, isr_irq31

/* Every vector without a handler of its own ends in unexpected_exception. */
    .macro weak_vector name
    .weak \name
    .thumb_set \name, isr_unexpected
    .endm
    weak_vector isr_nmi
    weak_vector isr_svcall
    weak_vector isr_pendsv
    weak_vector isr_systick
    weak_vector isr_timer_0
    weak_vector isr_timer_1
    weak_vector isr_io_bank0
    weak_vector isr_usbctrl
    weak_vector isr_dma_0
    weak_vector isr_uart0
    .irp n, 2,3,4,6,7,8,9,10,12,14,15,16,17,18,19,21,22,23,24,25,26,27,28,29,30,31
    weak_vector isr_irq\n
    .endr

    .section .text.isr_unexpected, "ax"
    .thumb_func
isr_unexpected:
    ldr r0, =unexpected_exception
    bx r0

/* HardFault: pass the stacked frame (from MSP or PSP, as EXC_RETURN bit 2
   says) to the C++ report. */
    .section .text.isr_hardfault, "ax"
    .thumb_func
    .global isr_hardfault
isr_hardfault:
    movs r0, #4
    mov r1, lr
    tst r0, r1
    beq 1f
    mrs r0, psp
    b 2f
1:  mrs r0, msp
2:  ldr r1, =hard_fault_report
    bx r1

/* Reset: copy .data from flash, zero .bss, start the chip, run main, exit. */
    .section .text.reset_handler, "ax"
    .thumb_func
    .global reset_handler
reset_handler:
    ldr r1, =__data_load
    ldr r2, =__data_start
    ldr r3, =__data_end
1:  cmp r2, r3
    bhs 2f
    ldm r1!, {r0}
    stm r2!, {r0}
    b 1b
2:  ldr r2, =__bss_start
    ldr r3, =__bss_end
    movs r0, #0
3:  cmp r2, r3
    bhs 4f
    stm r2!, {r0}
    b 3b
4:  bl runtime_init
    bl main
    bl exit
5:  b 5b
    .ltorg
