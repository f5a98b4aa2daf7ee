#include "tree/worker.h"

#include <algorithm>
#include <cstring>

#include "console.h"
#include "convert.h"
#include "tree/done.h"
#include "tree/system.h"

namespace hextext::tree {
namespace {

Settings settings;

// Names arrive in batches; a buffer of a few dozen of the longest.
constexpr std::size_t kInbox = 64 * 1024;
char inbox[kInbox];

Report handle(char* path, std::size_t length) {
  // The listing's path: the name, ".txt" and its end, in place after the name.
  char listing_path[kMaxName + 8];
  std::memcpy(listing_path, path, length);
  std::memcpy(listing_path + length, ".txt", 5);
  path[length] = '\0';

  const Decision decision = decide(path, listing_path, length);
  Report report{Outcome::not_done, static_cast<std::uint8_t>(decision.verdict), decision.size,
                decision.listing_size};
  if (decision.verdict == Verdict::done) {
    report.outcome = Outcome::done;
    return report;
  }
  if (decision.verdict == Verdict::not_input) {
    report.outcome = Outcome::not_input;
    return report;
  }
  if (settings.mode != Mode::list) return report;
  // hextext refuses the name ("Name too long."), so a listing run leaves it undone as well.
  if (decision.verdict == Verdict::too_long) return report;
  // An old file in the listing's place is replaced only if it is a listing, unless asked.
  const bool old_file =
      decision.verdict == Verdict::wrong_length || decision.verdict == Verdict::older;
  if (old_file && decision.listing_size > 0 && !settings.force &&
      !looks_like_listing(listing_path, decision.listing_size)) {
    report.outcome = Outcome::kept;
    return report;
  }
  const Result result = convert_file(path);
  report.outcome = result == Result::converted ? Outcome::listed : Outcome::failed;
  report.detail = static_cast<std::uint8_t>(result);
  return report;
}

}  // namespace

void configure_workers(const Settings& chosen) { settings = chosen; }

int run_worker(int from_parent, int to_parent) {
  // As hextext sets itself up: a write to a FIFO whose reader left, or past a file-size limit,
  // fails and is reported, instead of killing the worker.
  console::set_up();
  std::size_t have = 0;
  for (;;) {
    if (sys::stop_requested()) return 0;
    const std::ptrdiff_t got = sys::read_some(from_parent, {inbox + have, kInbox - have});
    if (got <= 0) return got == 0 ? 0 : 1;
    have += static_cast<std::size_t>(got);
    std::size_t at = 0;
    while (have - at >= kLengthBytes) {
      const std::size_t length = static_cast<unsigned char>(inbox[at]) |
                                 static_cast<std::size_t>(static_cast<unsigned char>(inbox[at + 1]))
                                     << 8;
      // One more byte than the name: the end put after it.
      if (have - at - kLengthBytes < length + 1) break;
      // The parent asked the run to stop: what is not started is left to it.
      if (sys::stop_requested()) return 0;
      const Report report = handle(inbox + at + kLengthBytes, length);
      if (!sys::write_all(to_parent, {reinterpret_cast<const char*>(&report), sizeof report})) {
        return 1;
      }
      at += kLengthBytes + length + 1;
    }
    std::memmove(inbox, inbox + at, have - at);
    have -= at;
  }
}

}  // namespace hextext::tree
