#include "tree/run.h"

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <unordered_map>

#include "cells/cells.h"
#include "console.h"
#include "messages.h"
#include "tree/done.h"
#include "tree/progress.h"
#include "tree/system.h"

namespace hextext::tree {
namespace {

struct Slot {
  sys::Worker worker;
  std::string reports;  // report bytes not yet a whole report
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
  void account(std::string_view name, const Report& report);
  bool next_name(std::string& name);
  void feed();
  void read_reports(Slot& slot);
  void ended(Slot& slot);
  bool start(Slot& slot);
  // The name handed out under a sequence number and not yet reported on; nullptr for none.
  std::string* handed(std::uint64_t sequence);
  // A sequence number from its low 32 bits, as the ledger keeps it: one of the open ones.
  std::uint64_t widen(std::uint32_t low) const;
  void close(std::uint64_t sequence);

  const Options& options_;
  NameList list_;
  Walk walk_;
  Progress progress_;
  Counts counts_;
  Ledger* ledger_ = nullptr;
  sys::WorkChannel work_;
  std::vector<Slot> slots_;
  // The names handed out and not yet reported on, by sequence number: as many as the channel and
  // the workers hold, whatever the tree's size and however long one file takes.
  std::unordered_map<std::uint64_t, std::string> handed_;
  std::uint64_t next_sequence_ = 0;
  std::deque<std::string> again_;  // names of a worker that died, to be handed out again
  std::vector<Record> batch_;      // records made and not yet taken by the channel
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

// A whole listing's length for an input of size bytes, which past 6 EiB is more than 64 bits
// hold: kCellSize times size's tens, then times its last digit.
std::string listing_length(std::uint64_t size) {
  const std::uint64_t units = kCellSize * (size % 10);
  const std::uint64_t tens = kCellSize * (size / 10) + units / 10;
  return with_commas(tens == 0 ? std::to_string(units)
                               : std::to_string(tens) + std::to_string(units % 10));
}

std::string why_not_done(const Report& report) {
  switch (static_cast<Verdict>(report.detail)) {
    case Verdict::no_listing:
      return "no listing";
    case Verdict::not_regular:
      return "listing is not a regular file";
    case Verdict::wrong_length:
      return "listing of " + with_commas(report.listing_size) + " bytes, not " +
             listing_length(report.size);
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

void Run::account(std::string_view name, const Report& report) {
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
        std::string out(name);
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
    if (name.size() <= kMaxPathLength) return true;
    // Longer than hextext takes: decided here, for only a look at the names is needed.
    std::string listing = name + ".txt";
    const Decision decision = decide(name.data(), listing.c_str(), name.size());
    account(
        name,
        Report{0, decision.verdict == Verdict::not_input ? Outcome::not_input : Outcome::not_done,
               static_cast<std::uint8_t>(decision.verdict)});
  }
}

std::uint64_t Run::widen(std::uint32_t low) const {
  return next_sequence_ -
         static_cast<std::uint32_t>(static_cast<std::uint32_t>(next_sequence_) - low);
}

std::string* Run::handed(std::uint64_t sequence) {
  const auto found = handed_.find(sequence);
  return found == handed_.end() ? nullptr : &found->second;
}

void Run::close(std::uint64_t sequence) { handed_.erase(sequence); }

void Run::feed() {
  if (stopping_ || work_.write < 0) return;
  for (;;) {
    if (batch_.empty()) {
      std::string name;
      while (batch_.size() < kRecordsAtOnce && next_name(name)) {
        Record& record = batch_.emplace_back();
        record.sequence = next_sequence_++;
        record.length = static_cast<std::uint16_t>(name.size());
        std::copy(name.begin(), name.end(), record.name);
        handed_.emplace(record.sequence, std::move(name));
      }
      if (batch_.empty()) {
        // Nothing more to hand out: each worker ends once the channel is empty.
        sys::end_work(work_);
        return;
      }
    }
    if (!sys::offer_work(work_, {reinterpret_cast<const char*>(batch_.data()),
                                 batch_.size() * sizeof(Record)})) {
      return;  // full for now: the workers are that far behind the walk
    }
    batch_.clear();
  }
}

void Run::read_reports(Slot& slot) {
  std::array<char, 64 * sizeof(Report)> buf;
  const std::ptrdiff_t got = sys::read_some(slot.worker.from, buf);
  if (got <= 0) {
    ended(slot);
    return;
  }
  slot.reports.append(buf.data(), static_cast<std::size_t>(got));
  std::size_t at = 0;
  for (; slot.reports.size() - at >= sizeof(Report); at += sizeof(Report)) {
    Report report;
    std::copy_n(slot.reports.data() + at, sizeof report, reinterpret_cast<char*>(&report));
    if (std::string* name = handed(report.sequence)) {
      account(*name, report);
      close(report.sequence);
    }
  }
  slot.reports.erase(0, at);
}

void Run::ended(Slot& slot) {
  Ledger::Entry& entry = ledger_->workers[slot.worker.index];
  // Read once it has ended, when nothing more changes the entry.
  const int signal = sys::reap(slot.worker);
  const bool busy = entry.busy.load(std::memory_order_relaxed) != 0;
  const std::uint64_t current = widen(entry.current.load(std::memory_order_relaxed));
  const std::uint32_t unsent = std::min<std::uint32_t>(entry.unsent.load(std::memory_order_relaxed),
                                                       static_cast<std::uint32_t>(kReportsAtOnce));
  slot.running = false;
  slot.reports.clear();
  std::uint64_t finished[kReportsAtOnce];
  for (std::uint32_t i = 0; i < unsent; ++i) {
    finished[i] = widen(entry.unsent_sequences[i].load(std::memory_order_relaxed));
  }
  // Ended between noting a file finished and noting itself idle: that file is finished.
  const bool between = std::find(finished, finished + unsent, current) != finished + unsent;
  // The file it was on cost it its life, whatever the reason: a worker that exits on its own does
  // so between files.
  const bool cut_short = busy && !between;
  if (std::string* on = cut_short ? handed(current) : nullptr) {
    trouble(*on, "its listing stopped: the worker listing it ended" + sys::how_ended(signal));
    close(current);
  }
  // Those it finished and had not reported on go round again: a listing it made is found done.
  for (std::uint32_t i = 0; i < unsent; ++i) {
    if (std::string* done = handed(finished[i])) {
      again_.push_back(std::move(*done));
      close(finished[i]);
    }
  }
  // One that did not end of itself is replaced even once the work has ended: the records still on
  // the channel are taken by the new one, where the pool had no other worker left to take them.
  // One that ended of itself found the channel empty.
  if (!stopping_ && (cut_short || signal != 0)) start(slot);
}

bool Run::start(Slot& slot) {
  const auto index = static_cast<unsigned>(&slot - slots_.data());
  Ledger::Entry& entry = ledger_->workers[index];
  entry.busy.store(0, std::memory_order_relaxed);
  entry.unsent.store(0, std::memory_order_relaxed);
  slot.running = sys::start_worker(slot.worker, index, work_, run_worker);
  return slot.running;
}

// A worker started afresh from the program's file: the parent's ledger is found where the system
// mapped it.
int serve(int work, int reports, unsigned index) {
  use_ledger(static_cast<Ledger*>(sys::inherited_memory()));
  return run_worker(work, reports, index);
}

Ending Run::go() {
  // As hextext's own: a reader of standard output that leaves is a failed write, not the end.
  console::set_up();
  sys::catch_interrupts();
  configure_workers(options_.settings);
  sys::serve_if_worker(serve);
  ledger_ = make_ledger();
  if (ledger_ == nullptr || !sys::open_work(work_)) {
    trouble("hextext-tree", "no worker could be started");
    return {false, 0};
  }
  use_ledger(ledger_);
  const unsigned jobs =
      std::min(options_.jobs != 0 ? options_.jobs : sys::usable_cpus(), sys::kMaxWorkers);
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
      // No new file: the workers finish the ones they are on and end.
      stopping_ = true;
      ledger_->stop.store(1, std::memory_order_relaxed);
      sys::release_work(work_);
    }
    feed();
    // A name given back by a worker that died, after the channel was closed: a channel of its own,
    // once a slot is free to take it. One replaced in the dead worker's slot is on the old channel
    // until it has ended with it.
    const bool slot_free =
        std::any_of(slots_.begin(), slots_.end(), [](const Slot& slot) { return !slot.running; });
    if (work_.write < 0 && !again_.empty() && !stopping_ && slot_free) {
      if (!sys::open_work(work_)) break;
      for (Slot& slot : slots_) {
        if (!slot.running) start(slot);
      }
      feed();
    }
    bool busy = false;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      channels[i] = slots_[i].running ? slots_[i].worker.from : -1;
      busy = busy || slots_[i].running;
    }
    if (!busy) break;
    sys::wait(channels, {ready.get(), slots_.size()}, work_, !batch_.empty(),
              options_.progress ? 100 : -1);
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
