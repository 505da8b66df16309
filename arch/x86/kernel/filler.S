// The full-size kernel's extra loadable data, one block per segment (boot/tools/mkfiller).
    .section .filler.text, "ax"
    .incbin "filler-text.bin"
    .section .filler.rodata, "a"
    .incbin "filler-rodata.bin"
    .section .filler.data, "aw"
    .incbin "filler-data.bin"
    .section .filler.init, "aw"
    .incbin "filler-init.bin"
    .section .note.GNU-stack, "", @progbits
