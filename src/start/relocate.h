// The relocation of a static PIE, as the start applies it to the program (start.cpp), apart from
// the program so that relocate_test can apply it to images of its own: every pointer in a static
// PIE's data is its link-time value plus the load address. The linker leaves only such
// relocations, as RELA (with the addend in the entry) or REL (with the addend in place), by the
// architecture, or packed as RELR where the build asks for it (-z pack-relative-relocs, which
// some distributions' flags give).
#pragma once

#include <elf.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

// Hidden, as the rest of the start: a call to a symbol the program might export would go through
// the GOT (riscv64's GCC does so), which is not relocated yet when the relocation runs.
#pragma GCC visibility push(hidden)

namespace hextext::start {

constexpr bool kWide = sizeof(void*) == 8;
using Dyn = std::conditional_t<kWide, Elf64_Dyn, Elf32_Dyn>;
using Rela = std::conditional_t<kWide, Elf64_Rela, Elf32_Rela>;
using Rel = std::conditional_t<kWide, Elf64_Rel, Elf32_Rel>;

// A relocation's type: r_info's low 32 bits in a 64-bit ELF file, its low 8 in a 32-bit one.
constexpr std::uint32_t type_of(std::uint64_t info, bool wide = kWide) {
  return static_cast<std::uint32_t>(wide ? info & 0xffffffff : info & 0xff);
}

// Applies the relocations that the dynamic section lists to the image loaded at base: those of
// the types that relative() accepts, the others (R_*_NONE) skipped. Addresses from the load
// address and the image's words: integers made pointers is the work.
// NOLINTBEGIN(performance-no-int-to-ptr)
template <class Relative>
void relocate(std::uintptr_t base, const Dyn* dynamic, Relative relative) {
  std::uintptr_t rela = 0;
  std::uintptr_t rela_size = 0;
  std::uintptr_t rel = 0;
  std::uintptr_t rel_size = 0;
  std::uintptr_t relr = 0;
  std::uintptr_t relr_size = 0;
  for (const Dyn* d = dynamic; d->d_tag != DT_NULL; ++d) {
    if (d->d_tag == DT_RELA) rela = d->d_un.d_ptr;
    if (d->d_tag == DT_RELASZ) rela_size = d->d_un.d_val;
    if (d->d_tag == DT_REL) rel = d->d_un.d_ptr;
    if (d->d_tag == DT_RELSZ) rel_size = d->d_un.d_val;
    if (d->d_tag == DT_RELR) relr = d->d_un.d_ptr;
    if (d->d_tag == DT_RELRSZ) relr_size = d->d_un.d_val;
  }
  const auto* rela_first = reinterpret_cast<const Rela*>(base + rela);
  for (const Rela* r = rela_first; r != rela_first + rela_size / sizeof(Rela); ++r) {
    if (relative(type_of(r->r_info))) {
      *reinterpret_cast<std::uintptr_t*>(base + r->r_offset) = base + r->r_addend;
    }
  }
  const auto* rel_first = reinterpret_cast<const Rel*>(base + rel);
  for (const Rel* r = rel_first; r != rel_first + rel_size / sizeof(Rel); ++r) {
    if (relative(type_of(r->r_info))) {
      *reinterpret_cast<std::uintptr_t*>(base + r->r_offset) += base;
    }
  }
  // RELR: an even entry is the offset of a word to relocate, and the next words follow it; an odd
  // one a bitmap of which of the next 63 (or 31) words to relocate, its low bit the mark.
  const auto* relr_first = reinterpret_cast<const std::uintptr_t*>(base + relr);
  std::uintptr_t* where = nullptr;
  for (const std::uintptr_t* e = relr_first; e != relr_first + relr_size / sizeof *e; ++e) {
    if ((*e & 1) == 0) {
      where = reinterpret_cast<std::uintptr_t*>(base + *e);
      *where++ += base;
      continue;
    }
    std::uintptr_t* word = where;
    for (std::uintptr_t bits = *e >> 1; bits != 0; bits >>= 1, ++word) {
      if ((bits & 1) != 0) *word += base;
    }
    where += 8 * sizeof *e - 1;
  }
}
// NOLINTEND(performance-no-int-to-ptr)

}  // namespace hextext::start

#pragma GCC visibility pop
