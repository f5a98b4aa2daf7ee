/* Exits with status 0 through the 32-bit system-call interface (int $0x80, exit), with no C
   library, so that it runs only where the kernel itself runs 32-bit x86 programs: an x86-64
   kernel with its IA32 emulation. cmake/linux-cross.cmake and packaging/check.sh start it to
   choose between running the i386 programs directly and under qemu-i386. */
void _start(void) {
  __asm__ volatile("int $0x80" : : "a"(1), "b"(0));
  __builtin_unreachable();
}
