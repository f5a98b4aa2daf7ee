#include "tree/run.h"

#include <algorithm>
#include <array>
#include <deque>
#include <memory>

#include "cells/cells.h"
#include "console.h"
#include "messages.h"
#include "tree/done.h"
#include "tree/progress.h"
#include "tree/system.h"

namespace hextext::tree {
namespace {

// A worker holds at most kHigh names at a time and is given more when it is down to kLow: enough
// that it never waits for the parent, few enough that at the end of the run no worker has a long
// queue while others are idle.
constexpr std::size_t kHigh = 16;
constexpr std::size_t kLow = 8;

struct Slot {
  sys::Worker worker;
  std::deque<std::string> names;  // sent, not yet reported, in order
  std::string reports;            // report bytes not yet a whole report
  bool running = false;
};

class Run {
 public:
  explicit Run(const Options& options)
      : options_(options),
        list_(options.list_fd),
        walk_(options.paths, options.list_fd >= 0 ? &list_ : nullptr,
              [this](std::string_view path, std::string_view why) { trouble(path, why); }),
        progress_(options.progress, options.settings.mode == Mode::list, sys::now_ns()) {}

  Ending go();

 private:
  void trouble(std::string_view path, std::string_view why);
  void line(std::string_view name, std::string_view text);
  void account(const std::string& name, const Report& report);
  bool next_name(std::string& name);
  void feed(Slot& slot);
  void read_reports(Slot& slot);
  void ended(Slot& slot);
  bool start(Slot& slot);

  const Options& options_;
  NameList list_;
  Walk walk_;
  Progress progress_;
  Counts counts_;
  std::vector<Slot> slots_;
  std::deque<std::string> again_;  // names of a worker that died, to be handed out again
  bool walked_ = false;
  bool stopping_ = false;
  bool output_failed_ = false;
};

void Run::line(std::string_view name, std::string_view text) {
  std::string out;
  out.reserve(name.size() + text.size() + 3);
  out.append(name).append(": ").append(text);
  if (!out.ends_with('\n')) out += '\n';
  // One write a line: lines of runs that share the output never mix.
  if (!sys::write_all(sys::kOut, {out.data(), out.size()})) output_failed_ = true;
}

void Run::trouble(std::string_view path, std::string_view why) {
  ++counts_.failed;
  line(path, why);
}

std::string why_not_done(const Report& report) {
  switch (static_cast<Verdict>(report.detail)) {
    case Verdict::no_listing:
      return "no listing";
    case Verdict::not_regular:
      return "listing is not a regular file";
    case Verdict::wrong_length:
      return "listing of " + with_commas(report.listing_size) + " bytes, not " +
             with_commas(report.size * kCellSize);
    case Verdict::older:
      return "listing older than the file";
    case Verdict::too_long:
      return "name too long for hextext";
    case Verdict::not_input:
    case Verdict::done:
      break;
  }
  return "not done";
}

void Run::account(const std::string& name, const Report& report) {
  switch (report.outcome) {
    case Outcome::listed:
      ++counts_.listed;
      counts_.bytes += report.size;
      return;
    case Outcome::failed:
      ++counts_.failed;
      line(name, message_of(static_cast<Result>(report.detail)));
      return;
    case Outcome::done:
      ++counts_.done;
      return;
    case Outcome::not_input:
      --counts_.found;
      return;
    case Outcome::kept:
      ++counts_.failed;
      line(name, "its .txt is not a listing: kept (--force replaces it)");
      return;
    case Outcome::not_done:
      if (options_.settings.mode == Mode::list) {
        // Only a name too long for hextext is left undone by a listing run.
        ++counts_.failed;
        line(name, kTooLongMessage);
      } else if (options_.settings.mode == Mode::check) {
        ++counts_.not_done;
        line(name, why_not_done(report));
      } else {
        ++counts_.not_done;
        std::string out = name;
        out += '\0';
        if (!sys::write_all(sys::kOut, {out.data(), out.size()})) output_failed_ = true;
      }
      return;
  }
}

bool Run::next_name(std::string& name) {
  if (!again_.empty()) {
    name = std::move(again_.front());
    again_.pop_front();
    return true;
  }
  if (walked_) return false;
  for (;;) {
    if (!walk_.next(name)) {
      walked_ = true;
      counts_.walking = false;
      if (list_.failed()) trouble("--from", "the list of names could not be read to its end");
      return false;
    }
    ++counts_.found;
    // Longer than a worker takes: no system opens it, and hextext would refuse it.
    if (name.size() <= kMaxName) return true;
    account(name, Report{Outcome::not_done, static_cast<std::uint8_t>(Verdict::too_long)});
  }
}

void Run::feed(Slot& slot) {
  if (!slot.running || slot.worker.to < 0 || stopping_ || slot.names.size() > kLow) return;
  std::string batch;
  std::string name;
  while (slot.names.size() < kHigh && next_name(name)) {
    batch += static_cast<char>(name.size() & 0xff);
    batch += static_cast<char>(name.size() >> 8);
    batch += name;
    batch += '\0';
    slot.names.push_back(std::move(name));
  }
  // A worker that has gone is found by its reports' end, where its names are dealt with.
  if (!batch.empty()) sys::write_all(slot.worker.to, {batch.data(), batch.size()});
}

void Run::read_reports(Slot& slot) {
  std::array<char, 16 * sizeof(Report)> buf;
  const std::ptrdiff_t got = sys::read_some(slot.worker.from, buf);
  if (got <= 0) {
    ended(slot);
    return;
  }
  slot.reports.append(buf.data(), static_cast<std::size_t>(got));
  std::size_t at = 0;
  while (slot.reports.size() - at >= sizeof(Report) && !slot.names.empty()) {
    Report report;
    std::copy_n(slot.reports.data() + at, sizeof report, reinterpret_cast<char*>(&report));
    account(slot.names.front(), report);
    slot.names.pop_front();
    at += sizeof report;
  }
  slot.reports.erase(0, at);
}

void Run::ended(Slot& slot) {
  const int signal = sys::reap(slot.worker);
  slot.running = false;
  slot.reports.clear();
  if (slot.names.empty()) return;
  if (stopping_ && signal == 0) {
    // Stopped as asked: what it had not started is left for the next run.
    slot.names.clear();
    return;
  }
  // The file it was on cost it its life; the rest go to the others.
  const std::string why =
      "its listing stopped: the worker listing it ended" + sys::how_ended(signal);
  trouble(slot.names.front(), why);
  slot.names.pop_front();
  for (auto& name : slot.names) again_.push_back(std::move(name));
  slot.names.clear();
  if (!stopping_) start(slot);
}

bool Run::start(Slot& slot) {
  slot.running = sys::start_worker(slot.worker, run_worker);
  return slot.running;
}

Ending Run::go() {
  // As hextext's own: a reader of standard output that leaves is a failed write, not the end.
  console::set_up();
  sys::catch_interrupts();
  configure_workers(options_.settings);
  sys::serve_if_worker(run_worker);
  unsigned jobs = options_.jobs != 0 ? options_.jobs : sys::usable_cpus();
  slots_.resize(jobs);
  for (Slot& slot : slots_) {
    if (!start(slot)) break;
  }
  if (!slots_.front().running) {
    trouble("hextext-tree", "no worker could be started");
    return {false, 0};
  }
  std::vector<int> channels(slots_.size());
  const std::unique_ptr<bool[]> ready(new bool[slots_.size()]);
  for (;;) {
    if (!stopping_ && sys::interrupted() != 0) {
      stopping_ = true;
      sys::stop_workers();
      for (Slot& slot : slots_) sys::close_work(slot.worker);
    }
    bool busy = false;
    for (Slot& slot : slots_) {
      feed(slot);
      busy = busy || slot.running;
    }
    if (walked_ && again_.empty() && !stopping_) {
      // Nothing more to hand out: each worker ends once it has reported what it holds.
      for (Slot& slot : slots_) {
        if (slot.names.empty()) sys::close_work(slot.worker);
      }
    }
    if (!busy) break;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      channels[i] = slots_[i].running ? slots_[i].worker.from : -1;
    }
    sys::wait_readable(channels, {ready.get(), slots_.size()}, options_.progress ? 100 : -1);
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (ready[i] && slots_[i].running) read_reports(slots_[i]);
    }
    progress_.update(counts_, sys::now_ns());
  }
  const int signal = sys::interrupted();
  progress_.finish(counts_, sys::now_ns(), signal != 0);
  const std::uint64_t answered = counts_.listed + counts_.done + counts_.failed + counts_.not_done;
  const bool all_done = signal == 0 && !output_failed_ && counts_.failed == 0 &&
                        counts_.not_done == 0 && answered == counts_.found;
  return {all_done, signal};
}

}  // namespace

Ending run(const Options& options) { return Run(options).go(); }

}  // namespace hextext::tree
