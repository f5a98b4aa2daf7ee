// A worker: a process started once, which takes names from the work channel and, for each,
// decides whether its listing is done and lists it with hextext's own conversion where it is not,
// reporting the results to its parent.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "messages.h"
#include "tree/system.h"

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

// One name as it goes to the workers: the sequence number the parent gave it, its length and its
// bytes. The parent deals with longer names itself: hextext takes none.
struct Record {
  std::uint64_t sequence = 0;
  std::uint16_t length = 0;
  char name[kMaxPathLength + 2] = {};  // room for the end the worker puts after it
};
// Records go on the channel a page at a time, whole.
inline constexpr std::size_t kRecordsAtOnce = 4096 / sizeof(Record);

// One report, fixed in size.
struct Report {
  std::uint64_t sequence = 0;
  Outcome outcome = Outcome::failed;
  std::uint8_t detail = 0;
  std::uint64_t size = 0;          // the input's length
  std::uint64_t listing_size = 0;  // NAME.txt's length, where it is a regular file
};
// A worker sends its reports this many at a time, and whenever it runs out of work: a report
// sent alone woke the parent once a file.
inline constexpr std::size_t kReportsAtOnce = 8;

// What each worker is doing, in memory its parent reads: a worker that dies is known to have
// died on the file it had started, and the files it had finished but not reported on are known.
// Sequence numbers are kept to their low 32 bits, which name one of the few names in the workers'
// hands without doubt: words that every architecture stores whole without a lock (32-bit ARM
// before v6 has no 64-bit atomics but through a library whose locks are not shared by processes).
struct Ledger {
  struct Entry {
    std::atomic<std::uint32_t> busy{0};     // 1 while it is on a file
    std::atomic<std::uint32_t> current{0};  // that file's sequence number
    std::atomic<std::uint32_t> unsent{0};   // how many reports it holds
    std::atomic<std::uint32_t> unsent_sequences[kReportsAtOnce]{};
  };
  std::atomic<int> stop{0};  // set once by the parent: start no new file
  Entry workers[sys::kMaxWorkers];
};
// The ledger the workers started after it share with the parent; nullptr when the system has no
// shared memory to give.
Ledger* make_ledger();
// The ledger the workers write to: set in the parent before the first worker starts.
void use_ledger(Ledger* shared);

// The worker's loop, until the work ends or its parent asks it to stop: its exit status.
int run_worker(int work, int reports, unsigned index);

}  // namespace hextext::tree
