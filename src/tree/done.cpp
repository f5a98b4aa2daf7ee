#include "tree/done.h"

#include <algorithm>
#include <cstdint>

#include "cells/cells.h"
#include "messages.h"

namespace hextext::tree {
namespace {

constexpr std::string_view kSuffix = ".txt";

bool ends_with_suffix(std::string_view path) {
  // A name of its own before the suffix: ".txt" alone, or "dir/.txt", lists nothing.
  if (!path.ends_with(kSuffix) || path.size() == kSuffix.size()) return false;
  return !sys::is_separator(path[path.size() - kSuffix.size() - 1]);
}

bool no_older(const sys::Status& listing, const sys::Status& input) {
  if (listing.mtime_seconds != input.mtime_seconds) {
    return listing.mtime_seconds > input.mtime_seconds;
  }
  return listing.mtime_nanoseconds >= input.mtime_nanoseconds;
}

// How much of each end of an old file is read to tell a listing from a user's own text.
constexpr std::size_t kProbe = 64 * 1024;
unsigned char probe[kProbe];

}  // namespace

Decision decide(const char* path, const char* listing_path, std::size_t length) {
  const std::string_view name(path, length);
  const sys::Status input = sys::status(path, true);
  // A name that vanished since the walk found it goes on to the conversion, which says so as
  // hextext would.
  if (input.kind == sys::Kind::missing) return {Verdict::no_listing};
  if (input.kind != sys::Kind::file && input.kind != sys::Kind::unknown) {
    return {Verdict::not_input};
  }
  if (ends_with_suffix(name)) {
    // The stem is the path less ".txt", which ends the buffer the caller gave: cut there and
    // restored, so that no copy of the path is made.
    auto* end = const_cast<char*>(path) + length - kSuffix.size();
    const char saved = *end;
    *end = '\0';
    const sys::Status stem = sys::status(path, true);
    *end = saved;
    if (stem.kind == sys::Kind::file) return {Verdict::not_input};
  }
  // After the test for a listing: a long listing's name is no input either.
  if (length > kMaxPathLength) return {Verdict::too_long, input.size};
  Decision decision{Verdict::done, input.size, 0};
  const sys::Status listing = sys::status(listing_path, true);
  if (listing.kind == sys::Kind::missing) {
    decision.verdict = Verdict::no_listing;
  } else if (listing.kind != sys::Kind::file) {
    decision.verdict = Verdict::not_regular;
  } else {
    decision.listing_size = listing.size;
    if (input.size > UINT64_MAX / kCellSize || listing.size != input.size * kCellSize) {
      decision.verdict = Verdict::wrong_length;
    } else if (input.size > 0 && !no_older(listing, input)) {
      // An empty listing is right whatever its age: hextext leaves an empty file as it is, so
      // listing an empty input again would never make it newer.
      decision.verdict = Verdict::older;
    }
  }
  return decision;
}

bool made_of_cells(std::span<const unsigned char> bytes, std::uint64_t offset) {
  auto place = static_cast<unsigned>(offset % kCellSize);
  for (unsigned char c : bytes) {
    const bool fits = place == 2 ? c == ' ' : (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (!fits) return false;
    place = place == 2 ? 0 : place + 1;
  }
  return true;
}

bool looks_like_listing(const char* listing_path, std::uint64_t length) {
  const std::uint64_t head = std::min<std::uint64_t>(length, kProbe);
  std::ptrdiff_t got = sys::read_at(listing_path, 0, {probe, static_cast<std::size_t>(head)});
  if (got < 0 || !made_of_cells({probe, static_cast<std::size_t>(got)}, 0)) return false;
  if (length <= kProbe) return true;
  const std::uint64_t tail = std::max(length - kProbe, head);
  got = sys::read_at(listing_path, tail, {probe, static_cast<std::size_t>(length - tail)});
  return got >= 0 && made_of_cells({probe, static_cast<std::size_t>(got)}, tail);
}

}  // namespace hextext::tree
