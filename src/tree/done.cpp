#include "tree/done.h"

#include <algorithm>
#include <cstdint>

#include "cells/cells.h"
#include "messages.h"
#include "tree/system.h"

namespace hextext::tree {
namespace {

constexpr std::string_view kSuffix = ".txt";

// How much of each end of an old file is read to tell a listing from a user's own text.
constexpr std::size_t kProbe = std::size_t{64} * 1024;
unsigned char probe[kProbe];

}  // namespace

Verdict judge(const Pair& pair) {
  if (!pair.listed) return Verdict::no_listing;
  if (!pair.regular) return Verdict::not_regular;
  if (!pair.size || *pair.size > UINT64_MAX / kCellSize ||
      pair.listing_size != *pair.size * kCellSize) {
    return Verdict::wrong_length;
  }
  // An empty listing is right whatever its age: hextext leaves an empty file as it is, so
  // listing an empty input again would never make it newer.
  if (*pair.size > 0 && pair.listing_modified < pair.modified) return Verdict::older;
  return Verdict::done;
}

bool is_listing(const char* path, std::size_t length) {
  const std::string_view name(path, length);
  // A name of its own before the suffix: ".txt" alone, or "dir/.txt", is no listing.
  if (!name.ends_with(kSuffix) || length == kSuffix.size() ||
      sys::is_separator(name[length - kSuffix.size() - 1])) {
    return false;
  }
  // The stem is the path less ".txt", which ends the buffer the caller gave: cut there and
  // restored, so that no copy of the path is made.
  auto* end = const_cast<char*>(path) + length - kSuffix.size();
  const char saved = *end;
  *end = '\0';
  const sys::Status stem = sys::status(path, true);
  *end = saved;
  return stem.kind == sys::Kind::file;
}

Decision decide(const char* path, const char* listing_path, std::size_t length) {
  if (is_listing(path, length)) return {Verdict::not_input};
  // After the test for a listing: a long listing's name is no input either.
  if (length > kMaxPathLength) return {Verdict::too_long};
  const sys::Status listing = sys::status(listing_path, true);
  // The walk hands out regular files only: where there is no listing, the name's own status
  // is not needed.
  if (listing.kind == sys::Kind::missing) return {Verdict::no_listing};
  const sys::Status input = sys::status(path, true);
  Pair pair{input.size,   {input.mtime_seconds, input.mtime_nanoseconds},
            true,         listing.kind == sys::Kind::file,
            listing.size, {listing.mtime_seconds, listing.mtime_nanoseconds}};
  // A name that vanished since the walk found it has no listing to speak of.
  if (input.kind == sys::Kind::missing) return {Verdict::no_listing};
  return {judge(pair), input.size, pair.regular ? listing.size : 0};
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
