// Stands in for the loader's 32-bit entry: records the state that the setup handed over,
// checks it against the hand-over contract, reports on the serial port and ends QEMU
// through the isa-debug-exit device.
typedef unsigned int u32;
typedef unsigned short u16;
typedef unsigned char u8;

struct state {
    u32 eax, ecx, edx, ebx, esp, ebp, esi, edi;
    u32 cs, ds, es, fs, gs, ss, eflags, tr, ldtr;
};
struct state S;

__asm__(
    ".section .text.entry,\"ax\"\n"
    ".globl probe_entry\n"
    "probe_entry:\n"
    "movl %eax, S\n movl %ecx, S+4\n movl %edx, S+8\n movl %ebx, S+12\n"
    "movl %esp, S+16\n movl %ebp, S+20\n movl %esi, S+24\n movl %edi, S+28\n"
    "movw %cs, S+32\n movw %ds, S+36\n movw %es, S+40\n movw %fs, S+44\n"
    "movw %gs, S+48\n movw %ss, S+52\n pushfl\n popl S+56\n str S+60\n sldt S+64\n"
    "movl $0x80000, %esp\n"
    "call probe_main\n"
    "1: hlt\n jmp 1b\n"
    ".text\n");

static inline void outb(u8 v, u16 port) { __asm__ volatile("outb %0, %1" : : "a"(v), "Nd"(port)); }
static inline u8 inb(u16 port) {
    u8 v;
    __asm__ volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
    return v;
}
static void putc_(char c) {
    for (int i = 0; i < 100000 && !(inb(0x3fd) & 0x20); ++i) {
    }
    outb((u8)c, 0x3f8);
}
static void puts_(const char* s) {
    for (; *s; ++s) {
        if (*s == '\n') putc_('\r');
        putc_(*s);
    }
}
static void hex(u32 v) {
    for (int i = 7; i >= 0; --i) putc_("0123456789abcdef"[(v >> (i * 4)) & 15]);
}

static int bad;
static void check(int ok, const char* what, u32 value) {
    if (ok) return;
    bad = 1;
    puts_("handover bad: ");
    puts_(what);
    puts_(" 0x");
    hex(value);
    puts_("\n");
}

void probe_main(void) {
    u8 idt[6], gdt[6];
    __asm__ volatile("sidtl %0" : "=m"(idt));
    __asm__ volatile("sgdtl %0" : "=m"(gdt));
    const u8* bp = (const u8*)S.esi;

    check(S.eax == 0x100000, "eax (entry address)", S.eax);
    check(S.ecx == 0 && S.edx == 0 && S.ebx == 0 && S.ebp == 0 && S.edi == 0, "ecx|edx|ebx|ebp|edi",
          S.ecx | S.edx | S.ebx | S.ebp | S.edi);
    check((S.cs & 0xffff) == 0x10, "cs", S.cs);
    u32 segs[] = {S.ds, S.es, S.fs, S.gs, S.ss};
    for (int i = 0; i < 5; ++i) check((segs[i] & 0xffff) == 0x18, "data segment", segs[i]);
    check((S.tr & 0xffff) == 0x20, "task register", S.tr);
    check((S.ldtr & 0xffff) == 0, "ldt register", S.ldtr);
    check(!(S.eflags & 0x200), "interrupts on", S.eflags);
    // QEMU loads the setup at 0x10000: stack, block and tables lie in that segment.
    check(S.esp > 0x10000 && S.esp <= 0x20000, "esp", S.esp);
    check(S.esi > 0x10000 && S.esi < 0x20000, "esi", S.esi);
    check(bp[0x202] == 'H' && bp[0x203] == 'd' && bp[0x204] == 'r' && bp[0x205] == 'S',
          "block header magic", *(const u32*)(bp + 0x202));
    check(*(const u32*)(bp + 0x214) == 0x100000, "block code32_start", *(const u32*)(bp + 0x214));
    check(bp[0x1e8] > 0 && bp[0x1e8] <= 128, "e820_entries", bp[0x1e8]);
    check(*(const u32*)(bp + 0x1e0) > 0, "alt_mem_k", *(const u32*)(bp + 0x1e0));
    check(*(const u16*)idt == 0 && *(const u32*)(idt + 2) == 0, "idt", *(const u32*)(idt + 2));
    u32 gdt_base = *(const u32*)(gdt + 2);
    check(*(const u16*)gdt == 39, "gdt limit", *(const u16*)gdt);
    check(gdt_base > 0x10000 && gdt_base < 0x20000 && !(gdt_base & 15), "gdt base", gdt_base);
    static const u8 want[40] = {0, 0,    0,    0,    0,    0, 0, 0,    0,    0,    0,    0,    0, 0,
                                0, 0,    0xff, 0xff, 0,    0, 0, 0x9b, 0xcf, 0,    0xff, 0xff, 0, 0,
                                0, 0x93, 0xcf, 0,    0x67, 0, 0, 0x10, 0,    0x8b, 0,    0};
    for (int i = 0; i < 40; ++i)  // 0x8b: loading the task register marked the TSS busy
        check(((const u8*)gdt_base)[i] == want[i], "gdt byte", (u32)i);
    check(inb(0x21) == 0xfb, "primary interrupt mask", inb(0x21));
    check(inb(0xa1) == 0xff, "secondary interrupt mask", inb(0xa1));
    volatile u32* low = (volatile u32*)0x200;
    volatile u32* alias = (volatile u32*)0x100200;
    u32 saved = *low;
    *low = ~*alias;
    check(*alias != *low, "a20 off", *alias);
    *low = saved;

    if (!bad) puts_("handover ok\n");
    outb(bad ? 0x11 : 0x10, 0xf4);  // QEMU exits with 35 (bad) or 33 (good)
}
