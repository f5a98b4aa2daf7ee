/*
 * Turns the run's counts into one status line on standard error, rewritten in place, and at the
 * end into a summary. Drawing sets drawn_, which tells finish whether there is a line to clear
 * first. Times are nanoseconds on the same clock as start_.
 */
#include "tree/progress.h"

#include <cstdio>

#include "tree/system.h"

namespace hextext::tree {
namespace {

std::string seconds(std::uint64_t ns) {
  char text[32];
  const double s = static_cast<double>(ns) / 1e9;
  if (s < 60) {
    (void)std::snprintf(text, sizeof text, "%.1f s", s);
  } else {
    // Fractions are dropped and minutes never carry into hours: 125.9 s gives 2:05, 3725 s gives
    // 62:05.
    const auto whole = static_cast<std::uint64_t>(s);
    (void)std::snprintf(text, sizeof text, "%llu:%02llu",
                        static_cast<unsigned long long>(whole / 60),
                        static_cast<unsigned long long>(whole % 60));
  }
  return text;
}

std::string megabytes(std::uint64_t bytes) {
  char text[32];
  (void)std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

void put(const std::string& text) { sys::write_all(sys::kErr, {text.data(), text.size()}); }

}  // namespace

std::string with_commas(std::uint64_t n) { return with_commas(std::to_string(n)); }

std::string with_commas(std::string digits) {
  // Goes from the right, so a comma put in never shifts the places still to come: 1234567 gets one
  // at 4, then at 1.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

void Progress::draw(const Counts& counts, std::uint64_t now_ns) {
  last_ = now_ns;
  const std::uint64_t answered = counts.listed + counts.done + counts.failed + counts.not_done;
  const std::uint64_t elapsed = now_ns - start_;
  // The average since the start, not the current speed; 0 when no time has passed, which avoids
  // dividing by zero.
  const double rate =
      elapsed > 0 ? static_cast<double>(answered) * 1e9 / static_cast<double>(elapsed) : 0;
  std::string line = "\r";
  line.append(with_commas(answered)).append(" of ").append(with_commas(counts.found));
  line.append(counts.walking ? "+ files" : " files");
  if (listing_) line += ", " + megabytes(counts.bytes);
  line += ", " + with_commas(static_cast<std::uint64_t>(rate)) + " files/s";
  if (counts.failed > 0) line += ", " + with_commas(counts.failed) + " failed";
  // No estimate during the walk, as found still grows. With 300 files left at 50 a second it gives
  // 6.0 s.
  if (!counts.walking && rate > 0 && counts.found > answered) {
    const auto left =
        static_cast<std::uint64_t>(static_cast<double>(counts.found - answered) / rate * 1e9);
    line += ", " + seconds(left) + " left";
  } else if (counts.walking) {
    line += ", still walking";
  }
  // Cut to the terminal's width, so that the line never wraps and \r returns to its start.
  const std::size_t width = sys::terminal_width(sys::kErr);
  if (line.size() > width) line.resize(width);
  // Added after the cut so that it stays whole; it erases what a longer earlier line left behind.
  line += "\x1b[K";
  put(line);
  drawn_ = true;
}

void Progress::finish(const Counts& counts, std::uint64_t now_ns, bool interrupted) {
  if (!shown_) return;
  std::string line = drawn_ ? "\r\x1b[K" : "";
  if (listing_) {
    // not_done is absent because account counts such files as failed in a listing run.
    const std::uint64_t left = counts.found - counts.listed - counts.done - counts.failed;
    line += with_commas(counts.listed) + " listed, ";
    if (counts.done > 0) line += with_commas(counts.done) + " already done, ";
    line += with_commas(counts.failed) + " failed, " + with_commas(left) +
            (interrupted ? "+ left (interrupted)" : " left");
  } else {
    line += with_commas(counts.done) + " done, " + with_commas(counts.not_done) +
            (interrupted ? "+ not done (interrupted)" : " not done");
    if (counts.failed > 0) line += ", " + with_commas(counts.failed) + " failed";
  }
  line += ", in " + seconds(now_ns - start_) + "\n";
  put(line);
}

}  // namespace hextext::tree
