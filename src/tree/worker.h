// A worker: a process started once, which takes names from its parent and, for each, decides
// whether its listing is done and lists it with hextext's own conversion where it is not,
// reporting each result before it takes the next name.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hextext::tree {

enum class Mode : std::uint8_t {
  list,   // list what is not done
  check,  // only say why each file is not done
  left,   // only name what is not done
};

// The settings every worker of a run shares; set before the first worker starts.
struct Settings {
  Mode mode = Mode::list;
  bool force = false;  // replace a NAME.txt that is not a listing
};
void configure_workers(const Settings& chosen);

// What happened to one name.
enum class Outcome : std::uint8_t {
  listed,     // listed now, whole
  failed,     // the conversion failed: detail is its hextext::Result
  done,       // the listing was already done
  not_input,  // a listing, or not a regular file: not counted
  kept,       // NAME.txt is not a listing and was left as it is
  not_done,   // check and left: not done, detail is the tree::Verdict
};

// One report, fixed in size, in the order of the names.
struct Report {
  Outcome outcome = Outcome::failed;
  std::uint8_t detail = 0;
  std::uint64_t size = 0;          // the input's length
  std::uint64_t listing_size = 0;  // NAME.txt's length, where it is a regular file
};

// A name as it goes to the worker: its length in two bytes, then its bytes. The parent sends no
// name longer than hextext takes.
inline constexpr std::size_t kLengthBytes = 2;
inline constexpr std::size_t kMaxName = 4096;

// The worker's loop, until its parent closes the channel or asks it to stop: its exit status.
int run_worker(int from_parent, int to_parent);

}  // namespace hextext::tree
