/* The probe as the protected-mode part: its entry first, at code32_start. */
ENTRY(probe_entry)
SECTIONS {
    . = 0x100000;
    .text : { *(.text.entry) *(.text*) *(.rodata*) *(.data*) *(.bss*) *(COMMON) }
    /DISCARD/ : { *(.eh_frame) *(.comment) *(.note*) }
}
