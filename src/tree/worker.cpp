#include "tree/worker.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "console.h"
#include "convert.h"
#include "tree/done.h"
#include "tree/system.h"

namespace hextext::tree {
namespace {

Settings settings;

// The done rule where the conversion has both files open: listing a file decides from what the
// opens found, with no look of its own at either name. A look at a name not there yet, made while
// other workers create listings in the same directory, waits for the directory's lock: on four
// cores it tripled the time of 4,000 new listings.
class DoneRule final : public Gate {
 public:
  explicit DoneRule(const char* listing_path) : listing_path_(listing_path) {}

  bool proceed(const InputFile& input, const OutputFile& output) override {
    const Pair pair{input.size(),     input.modified(),        true,
                    output.regular(), output.length_at_open(), output.modified()};
    verdict_ = judge(pair);
    // An empty listing beside an input of no length may be one this open just made, and a file
    // whose length says nothing of what it holds (in /proc, say) is read as hextext reads it; a
    // listing left empty afterwards was done.
    empty_ = input.size().value_or(0) == 0;
    if (verdict_ == Verdict::done && !empty_) return false;
    // An old file in the listing's place is replaced only if it is a listing, unless asked.
    kept_ = (verdict_ == Verdict::wrong_length || verdict_ == Verdict::older) &&
            output.length_at_open() > 0 && !settings.force &&
            !looks_like_listing(listing_path_, output.length_at_open());
    size_ = input.size().value_or(0);
    return !kept_;
  }

  Verdict verdict() const { return verdict_; }
  bool kept() const { return kept_; }
  bool empty() const { return empty_; }
  std::uint64_t size() const { return size_; }

 private:
  const char* listing_path_;
  Verdict verdict_ = Verdict::no_listing;
  bool kept_ = false;
  bool empty_ = false;
  std::uint64_t size_ = 0;
};

Report handle(char* path, std::size_t length) {
  // The listing's path: the name, ".txt" and its end.
  char listing_path[kMaxPathLength + 8];
  std::memcpy(listing_path, path, length);
  std::memcpy(listing_path + length, ".txt", 5);
  path[length] = '\0';

  if (settings.mode != Mode::list) {
    const Decision decision = decide(path, listing_path, length);
    Outcome outcome = Outcome::not_done;
    if (decision.verdict == Verdict::done) outcome = Outcome::done;
    if (decision.verdict == Verdict::not_input) outcome = Outcome::not_input;
    return {0, outcome, static_cast<std::uint8_t>(decision.verdict), decision.size,
            decision.listing_size};
  }
  if (is_listing(path, length)) return {0, Outcome::not_input};
  // hextext refuses the name before it opens anything.
  if (length > kMaxPathLength) {
    return {0, Outcome::not_done, static_cast<std::uint8_t>(Verdict::too_long)};
  }
  DoneRule rule(listing_path);
  const Result result = convert_file(path, &rule);
  // A listing that is done needs no opening for writing: one on a file system mounted read-only,
  // say, is still done.
  if (result == Result::output_uncreatable &&
      decide(path, listing_path, length).verdict == Verdict::done) {
    return {0, Outcome::done};
  }
  if (result != Result::converted) {
    return {0, Outcome::failed, static_cast<std::uint8_t>(result)};
  }
  if (rule.kept()) return {0, Outcome::kept};
  if (rule.verdict() == Verdict::done &&
      (!rule.empty() || sys::status(listing_path, true).size == 0)) {
    return {0, Outcome::done, 0, rule.size()};
  }
  return {0, Outcome::listed, 0, rule.size()};
}

}  // namespace

void configure_workers(const Settings& chosen) { settings = chosen; }

Ledger* make_ledger() {
  void* memory = sys::shared_memory(sizeof(Ledger));
  return memory == nullptr ? nullptr : new (memory) Ledger;
}

namespace {
Ledger* ledger = nullptr;
}  // namespace

void use_ledger(Ledger* shared) { ledger = shared; }

int run_worker(int work, int reports, unsigned index) {
  // As hextext sets itself up: a write to a FIFO whose reader left, or past a file-size limit,
  // fails and is reported, instead of killing the worker.
  console::set_up();
  Ledger::Entry& entry = ledger->workers[index];
  Report outbox[kReportsAtOnce];
  std::uint32_t held = 0;
  const auto flush = [&] {
    const bool sent =
        sys::write_all(reports, {reinterpret_cast<const char*>(outbox), held * sizeof(Report)});
    held = 0;
    entry.unsent.store(0, std::memory_order_relaxed);
    return sent;
  };
  Record record;
  for (;;) {
    if (ledger->stop.load(std::memory_order_relaxed) != 0) return flush() ? 0 : 1;
    switch (sys::take_work(work, {reinterpret_cast<char*>(&record), sizeof record})) {
      case sys::Take::record:
        break;
      case sys::Take::none_yet:
        if (held > 0 && !flush()) return 1;
        sys::await_work(work);
        continue;
      case sys::Take::end:
        return flush() ? 0 : 1;
      case sys::Take::error:
        flush();
        return 1;
    }
    // Taken but not started when the parent asked the run to stop: left to the next run.
    if (ledger->stop.load(std::memory_order_relaxed) != 0) return flush() ? 0 : 1;
    const auto low = static_cast<std::uint32_t>(record.sequence);
    entry.current.store(low, std::memory_order_relaxed);
    entry.busy.store(1, std::memory_order_relaxed);
    const std::size_t length = std::min<std::size_t>(record.length, kMaxPathLength);
    outbox[held] = handle(record.name, length);
    outbox[held].sequence = record.sequence;
    entry.unsent_sequences[held].store(low, std::memory_order_relaxed);
    entry.unsent.store(++held, std::memory_order_relaxed);
    entry.busy.store(0, std::memory_order_relaxed);
    if (held == kReportsAtOnce && !flush()) return 1;
  }
}

}  // namespace hextext::tree
