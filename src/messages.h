// What hextext tells its user: the longest path it takes and the one line for each way a run ends.
// hextext prints them; hextext-tree prints the same line after the name of the file it concerns,
// so that a file's message is the same whichever program listed it.
#pragma once

#include <cstddef>
#include <string_view>

#include "convert.h"

namespace hextext {

// Longest input path accepted, in bytes. Scripts rely on the limit and on its message.
inline constexpr std::size_t kMaxPathLength = 256;

inline constexpr std::string_view kUsageMessage = "Usage : a.out file.bin\n";
inline constexpr std::string_view kTooLongMessage = "Name too long.\n";

// The line for a conversion's result; empty for a listing written whole.
constexpr std::string_view message_of(Result result) {
  switch (result) {
    case Result::converted:
      return {};
    case Result::input_unopenable:
      return "Input file not found.\n";
    case Result::output_uncreatable:
      return "Unable to create output file.\n";
    case Result::read_failed:
      return "Unable to read input file.\n";
    case Result::write_failed:
      return "Unable to write output file.\n";
  }
  return "Unable to write output file.\n";
}

}  // namespace hextext
