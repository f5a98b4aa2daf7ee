# Every Linux architecture Debian releases, one row each: its Debian name, the GNU triple of its
# cross compiler (cmake/linux-cross.cmake), the qemu-user program that runs its programs ("-" for
# amd64, the build machine's own) and its name in the RPM world ("-" where no RPM is made: no
# RPM-based distribution uses armel's ABI, since Fedora's and openSUSE's 32-bit ARM are hard-float
# and none ships ARMv5 soft-float; loong64, below). Read by packaging/CMakeLists.txt,
# packaging/release.cmake and packaging/check.sh.
set(HEXTEXT_ARCHITECTURES
  "amd64 x86_64-linux-gnu - x86_64"
  "arm64 aarch64-linux-gnu qemu-aarch64 aarch64"
  "armel arm-linux-gnueabi qemu-arm -"
  "armhf arm-linux-gnueabihf qemu-arm armv7hl"
  "i386 i686-linux-gnu qemu-i386 i686"
  "ppc64el powerpc64le-linux-gnu qemu-ppc64le ppc64le"
  "s390x s390x-linux-gnu qemu-s390x s390x"
  "riscv64 riscv64-linux-gnu qemu-riscv64 riscv64"
  "loong64 loongarch64-linux-gnu qemu-loongarch64 -")
# The architectures whose .deb sbuild builds: all of them, each in a chroot of Debian 13 unless
# said below (packaging/debian.sh). Read by packaging/release.cmake and packaging/check.sh.
set(HEXTEXT_DEBIAN_PACKAGES amd64 arm64 armel armhf i386 ppc64el s390x riscv64 loong64)
# Of those, the ones built in forky (Debian testing) rather than Debian 13: loong64 is a Debian
# architecture from forky on, and Debian 13 has no C library for it to build against.
set(HEXTEXT_DEBIAN_FORKY loong64)
# Of the others, those built in Debian 12 instead: this machine's mirror lists Debian 13's C library
# for armel, ppc64el and s390x but serves no file of it (404 for every libc6 and libc6-dev of
# trixie and trixie-security, 24 December 2026), and a cross build needs the target's. Debian 12's
# is there: packaged there, their Depends is what Debian 12, 13 and forky all satisfy. Read by
# packaging/debian.sh and packaging/check.sh.
set(HEXTEXT_DEBIAN_BOOKWORM armel ppc64el s390x)
# Of those, the ones built in a Debian 12 chroot without the security archive (packaging/chroot.sh
# --point-release). bookworm-security (Debian LTS now) no longer carries armel and s390x, so their
# libc6 stays at the last point release's version while the chroot's amd64 libc6 has the security
# update, and libc6 of two architectures (Multi-Arch: same) must be the same version to be
# installed side by side, as a cross build needs. Read by packaging/debian.sh.
set(HEXTEXT_DEBIAN_POINT_RELEASE armel s390x)
# The architectures whose cross compiler and qemu-user this machine's release lacks: their static
# build and their programs' runs happen in a Debian 13 chroot that has them
# (HEXTEXT_TRIXIE_TOOLS_CHROOT, packaging/trixie_tools.sh). Debian 12 has no loong64 cross
# compiler, and its qemu-user (7.2) stops at the first LSX instruction, which Debian's loong64
# baseline has.
set(HEXTEXT_TRIXIE_TOOLS loong64)
