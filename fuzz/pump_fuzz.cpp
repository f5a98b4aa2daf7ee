// Fuzzes the block loop over an in-memory reader and writer whose every call takes a count the
// fuzzer chooses, short reads and short writes included, and that may fail at a point it chooses.
// The listing must be exact, or an exact prefix when a read failed.
//
// Input: one control byte, then that many (mod 32) schedule bytes, then the file's contents.
// The control byte's top bit makes the reader fail once the first half of the contents is served.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "convert.h"
#include "listing.h"
#include "memory_io.h"

namespace {

using hextext::Result;
using hextext::testing::Chunker;
using hextext::testing::expected_listing;
using hextext::testing::MemoryReader;
using hextext::testing::MemoryWriter;

// A schedule byte b asks for b + 1 bytes when below 0xc0, else for (b - 0xbf) whole blocks, so
// that both tiny chunks and reads past a block's end occur.
Chunker schedule_chunker(std::vector<std::uint8_t> schedule, std::size_t start) {
  return [schedule = std::move(schedule), next = start](std::size_t offered) mutable {
    if (schedule.empty()) return offered;
    const std::uint8_t b = schedule[next++ % schedule.size()];
    return b < 0xc0 ? std::size_t{b} + 1 : std::size_t(b - 0xbf) * hextext::kBlockSize;
  };
}

void require(bool ok, const char* what) {
  if (!ok) {
    (void)std::fprintf(stderr, "%s\n", what);
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  const std::size_t schedule_size = std::min<std::size_t>(control % 32, size - 1);
  std::vector<std::uint8_t> schedule(data + 1, data + 1 + schedule_size);
  const std::string contents(reinterpret_cast<const char*>(data) + 1 + schedule_size,
                             size - 1 - schedule_size);
  const bool fail_read = (control & 0x80) != 0;
  const std::size_t fail_at = fail_read ? contents.size() / 2 : std::string::npos;

  MemoryReader reader(contents, schedule_chunker(schedule, 0), fail_at);
  MemoryWriter writer(schedule_chunker(schedule, schedule.size() / 2));
  const Result result = hextext::pump(reader, writer);

  if (fail_read) {
    require(result == Result::read_failed, "a failed read was not reported");
    require(writer.text() == expected_listing(contents.substr(0, fail_at)),
            "the listing before a failed read is not exact");
  } else {
    require(result == Result::converted, "a clean run did not convert");
    require(writer.text() == expected_listing(contents), "the listing is not exact");
  }
  return 0;
}
