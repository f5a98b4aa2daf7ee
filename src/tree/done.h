// When a file's listing is done, as make decides a target is: FILE.txt is there, is a regular
// file, is three times FILE's length and is no older than FILE. And which names are listings
// rather than inputs: FILE.txt beside a regular file FILE.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "tree/system.h"

namespace hextext::tree {

enum class Verdict : std::uint8_t {
  not_input,     // a listing (NAME.txt beside a regular file NAME), or not a regular file
  done,          // the listing is there and whole
  too_long,      // longer than hextext takes: it has no listing and cannot get one
  no_listing,    // NAME.txt is not there
  not_regular,   // NAME.txt is there but not a regular file
  wrong_length,  // NAME.txt is not three times NAME's length
  older,         // NAME.txt is older than NAME
};

struct Decision {
  Verdict verdict = Verdict::no_listing;
  std::uint64_t size = 0;          // NAME's length
  std::uint64_t listing_size = 0;  // NAME.txt's length, where it is a regular file
};

// Decides for the file at path (at most kMaxPathLength bytes, or too_long). listing_path is path
// with ".txt" appended.
Decision decide(const char* path, const char* listing_path, std::size_t length);

// Whether bytes, found at offset in a file, are what a listing holds there: a digit 0-9 or a-f at
// the first two places of each cell, a space at the third.
bool made_of_cells(std::span<const unsigned char> bytes, std::uint64_t offset);

// Whether the regular file at listing_path, of the given length, is a listing (whole or cut
// short), judged by its first and last 64 KiB: what may be replaced without --force.
bool looks_like_listing(const char* listing_path, std::uint64_t length);

}  // namespace hextext::tree
