// The progress line on standard error: redrawn in place at most ten times a second while the run
// goes on, cleared at its end, and the one summary line left in its place.
#pragma once

#include <cstdint>
#include <string>

namespace hextext::tree {

struct Counts {
  std::uint64_t found = 0;     // inputs found so far
  std::uint64_t listed = 0;    // listed by this run
  std::uint64_t done = 0;      // done before this run, or found done by --check and --left
  std::uint64_t failed = 0;    // failed, kept for not being listings, or not walked
  std::uint64_t not_done = 0;  // --check and --left: inputs whose listing is not done
  std::uint64_t bytes = 0;     // input bytes listed
  bool walking = true;         // whether more inputs may still be found
};

// 1234567 as "1,234,567"; the same for a number given by its decimal digits.
std::string with_commas(std::uint64_t n);
std::string with_commas(std::string digits);

class Progress {
 public:
  // shown: whether the line is drawn at all; listing: the run lists (not --check or --left).
  Progress(bool shown, bool listing, std::uint64_t start_ns)
      : shown_(shown), listing_(listing), start_(start_ns), last_(start_ns) {}

  // Redraws the line if a tenth of a second has passed since it last was.
  void update(const Counts& counts, std::uint64_t now_ns) {
    if (shown_ && now_ns - last_ >= kInterval) draw(counts, now_ns);
  }
  // Clears the line and leaves the summary; interrupted adds that the walk was cut short.
  void finish(const Counts& counts, std::uint64_t now_ns, bool interrupted);

 private:
  static constexpr std::uint64_t kInterval = 100'000'000;
  void draw(const Counts& counts, std::uint64_t now_ns);

  bool shown_;
  bool listing_;
  std::uint64_t start_;
  std::uint64_t last_;
  bool drawn_ = false;
};

}  // namespace hextext::tree
