// When a file's listing is done, as make decides a target is: FILE.txt is there, is a regular
// file, is three times FILE's length and is no older than FILE. And which names are listings
// rather than inputs: FILE.txt beside a regular file FILE.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "files.h"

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

// What is known of the two files.
struct Pair {
  std::optional<std::uint64_t> size;  // the input's length; none for a FIFO or a device
  FileTime modified;
  bool listed = false;   // NAME.txt exists
  bool regular = false;  // and is a regular file
  std::uint64_t listing_size = 0;
  FileTime listing_modified;
};

// The done rule over what is known.
Verdict judge(const Pair& pair);

// Whether path (of length bytes, ending its buffer) is the listing of a regular file beside it.
bool is_listing(const char* path, std::size_t length);

// Decides for the file at path from a look at both names, without opening either. listing_path
// is path with ".txt" appended.
struct Decision {
  Verdict verdict = Verdict::no_listing;
  std::uint64_t size = 0;          // NAME's length
  std::uint64_t listing_size = 0;  // NAME.txt's length, where it is a regular file
};
Decision decide(const char* path, const char* listing_path, std::size_t length);

// Whether bytes, found at offset in a file, are what a listing holds there: a digit 0-9 or a-f at
// the first two places of each cell, a space at the third.
bool made_of_cells(std::span<const unsigned char> bytes, std::uint64_t offset);

// Whether the regular file at listing_path, of the given length, is a listing (whole or cut
// short), judged by its first and last 64 KiB: what may be replaced without --force.
bool looks_like_listing(const char* listing_path, std::uint64_t length);

}  // namespace hextext::tree
