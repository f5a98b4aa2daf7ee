# Every Linux architecture Debian releases, one row each: its Debian name, the GNU triple of its
# cross compiler (cmake/linux-cross.cmake), the qemu-user program that runs its programs ("-" for
# amd64, the build machine's own) and its name in the RPM world ("-" where no RPM-based
# distribution uses that ABI: Fedora's and openSUSE's 32-bit ARM are hard-float, none ships
# ARMv5 soft-float as armel is). Read by packaging/CMakeLists.txt, packaging/release.cmake and
# packaging/check.sh.
set(HEXTEXT_ARCHITECTURES
  "amd64 x86_64-linux-gnu - x86_64"
  "arm64 aarch64-linux-gnu qemu-aarch64 aarch64"
  "armel arm-linux-gnueabi qemu-arm -"
  "armhf arm-linux-gnueabihf qemu-arm armv7hl"
  "i386 i686-linux-gnu qemu-i386 i686"
  "ppc64el powerpc64le-linux-gnu qemu-ppc64le ppc64le"
  "s390x s390x-linux-gnu qemu-s390x s390x"
  "riscv64 riscv64-linux-gnu qemu-riscv64 riscv64")
# Rows in the same form for the architectures that only a later Debian release can build (its
# cross compiler, and a qemu-user that runs its baseline): loong64 from Debian 13 on, built in a
# chroot of it (tools/chroot-workflow.sh trixie loong64). Each build of one knows its name (its
# tarball's); the release builds none of them from this machine yet.
set(HEXTEXT_CHROOT_ARCHITECTURES "loong64 loongarch64-linux-gnu qemu-loongarch64 -")
if(NOT HEXTEXT_RELEASE)
  list(APPEND HEXTEXT_ARCHITECTURES ${HEXTEXT_CHROOT_ARCHITECTURES})
endif()
# The architectures whose .deb sbuild builds, in a chroot of Debian 12. Not riscv64: Debian releases
# it from Debian 13 on, and bookworm has no riscv64 archive to take its C library from; its static
# tarball and RPM stay. Read by packaging/release.cmake and packaging/check.sh.
set(HEXTEXT_DEBIAN_PACKAGES amd64 arm64 armel armhf i386 ppc64el s390x)
# Of those, the ones built in a chroot without the security archive (packaging/chroot.sh
# --point-release). bookworm-security (Debian LTS now) no longer carries armel and s390x, so their
# libc6 stays at the last point release's version while the machine's amd64 libc6 has the
# security update, and libc6 of two architectures (Multi-Arch: same) must be the same version to
# be installed side by side, as a cross build needs. Read by packaging/debian.sh.
set(HEXTEXT_DEBIAN_POINT_RELEASE armel s390x)
