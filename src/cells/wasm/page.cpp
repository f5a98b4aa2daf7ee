// The encoder for a host that calls it directly, the page (web/hextext.js) and the benchmarks
// (bench/wasm.js): no WASI, no imports at all, so the module can reach nothing outside its own
// memory. The host copies up to chunk_size() bytes to bytes(), calls encode(n) and takes the
// 3 * n chars at cells().
#include <cstddef>

#include "cells/cells.h"
#include "convert.h"

namespace {

// The program's block: the page's chunks are listed in the same steps as the program's reads.
constexpr std::size_t kChunk = hextext::kBlockSize;
alignas(16) unsigned char bytes[kChunk];
alignas(16) char cells[hextext::kCellSize * kChunk];

}  // namespace

extern "C" {

__attribute__((export_name("chunk_size"))) std::size_t chunk_size() { return kChunk; }
__attribute__((export_name("bytes"))) unsigned char* bytes_at() { return bytes; }
__attribute__((export_name("cells"))) char* cells_at() { return cells; }

// Lists bytes[0, n) into cells with the kernel for n bytes, as the program does.
__attribute__((export_name("encode"))) void encode(std::size_t n) {
  hextext::encode_cells({bytes, n}, cells);
}

// The table's kernels by their place in it, for the benchmarks' side by side.
__attribute__((export_name("kernel_count"))) std::size_t kernel_count() {
  return hextext::kernels().size();
}
__attribute__((export_name("kernel_name"))) const char* kernel_name(std::size_t kernel) {
  return hextext::kernels()[kernel].name;
}
__attribute__((export_name("encode_with"))) void encode_with(std::size_t kernel, std::size_t n) {
  hextext::kernels()[kernel].encode(bytes, n, cells);
}
}
