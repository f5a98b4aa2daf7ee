// The store limit for bench/mca.sh on RISC-V: a loop that only stores, as fast as the vector unit
// stores anything (unit-stride, LMUL 8), the 3 chars of each cell of n bytes. Never linked.
#include <riscv_vector.h>

#include <cstddef>
#include <cstdint>

void store_cells(std::size_t n, std::uint8_t* out) {
  const vuint8m8_t spaces = __riscv_vmv_v_x_u8m8(' ', __riscv_vsetvlmax_e8m8());
  for (std::size_t vl, left = 3 * n; left != 0; left -= vl, out += vl) {
    vl = __riscv_vsetvl_e8m8(left);
    __riscv_vse8_v_u8m8(out, spaces, vl);
  }
}
