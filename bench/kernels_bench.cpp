// Each encoder kernel on blocks of the sizes the block loop uses, against memcpy of the same
// output size (the least any encoder must spend). Bytes per second count input bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "cells/cells.h"

namespace {

std::vector<unsigned char> random_block(std::size_t n) {
  std::mt19937 gen(1);
  std::vector<unsigned char> bytes(n);
  for (auto& b : bytes) b = static_cast<unsigned char>(gen());
  return bytes;
}

void encode(benchmark::State& state, const hextext::Kernel& kernel) {
  if (!kernel.usable()) {
    state.SkipWithError("this CPU lacks the kernel's instruction set");
    return;
  }
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto bytes = random_block(n);
  std::vector<char> cells(hextext::kCellSize * n);
  for (auto _ : state) {
    kernel.encode(bytes.data(), n, cells.data());
    benchmark::DoNotOptimize(cells.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void copy_output_size(benchmark::State& state) {
  const auto n = hextext::kCellSize * static_cast<std::size_t>(state.range(0));
  const std::vector<char> from(n, 'x');
  // Offset so that source and destination do not share their low address bits: two large
  // vectors both start 16 bytes past a page, and that aliasing makes the copy several times slower.
  constexpr std::size_t kSkew = 64;
  std::vector<char> to(n + kSkew);
  for (auto _ : state) {
    std::memcpy(to.data() + kSkew, from.data(), n);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * state.range(0)));
}

const int registered = [] {
  for (const hextext::Kernel& kernel : hextext::kernels()) {
    benchmark::RegisterBenchmark((std::string("encode/") + kernel.name).c_str(), encode, kernel)
        ->Arg(64 << 10)
        ->Arg(256 << 10);
  }
  benchmark::RegisterBenchmark("memcpy_output_size", copy_output_size)
      ->Arg(64 << 10)
      ->Arg(256 << 10);
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
