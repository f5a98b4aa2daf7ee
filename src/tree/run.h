// The parent's side of a run: the walk feeds names to the workers a few at a time, their reports
// come back in order, and each becomes a count, a line on standard output, or both.
#pragma once

#include <string>
#include <vector>

#include "tree/walk.h"
#include "tree/worker.h"

namespace hextext::tree {

struct Options {
  Settings settings;
  unsigned jobs = 0;      // 0: one worker for each CPU the process may use
  bool progress = false;  // draw the progress line and leave the summary
  std::vector<std::string> paths;
  int list_fd = -1;  // where --from's names come from, -1 for none
};

// How the run ended, for the exit status.
struct Ending {
  bool all_done = false;  // every input found has its listing done
  int signal = 0;         // the signal that interrupted it, 0 for none
};

Ending run(const Options& options);

}  // namespace hextext::tree
