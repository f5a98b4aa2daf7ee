// In-memory readers and writers for the block loop, shared by the unit tests and the fuzzer. How
// much each call handles comes from a chunker: given what is on offer (at least 1), it returns how
// many bytes to take, from 1 to all of them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>

#include "stream.h"

namespace hextext::testing {

using Chunker = std::function<std::size_t(std::size_t offered)>;

inline std::size_t take_all(std::size_t offered) { return offered; }

// Serves `data`, then fails with -1 once `fail_at` bytes have been served.
class MemoryReader final : public Reader {
 public:
  MemoryReader(std::string data, Chunker chunker, std::size_t fail_at = std::string::npos)
      : data_(std::move(data)), chunker_(std::move(chunker)), fail_at_(fail_at) {}

  std::ptrdiff_t read(std::span<unsigned char> buf) override {
    ++calls_;
    if (pos_ >= fail_at_) return -1;
    const std::size_t left = std::min(buf.size(), std::min(data_.size(), fail_at_) - pos_);
    const std::size_t n = left == 0 ? 0 : std::clamp<std::size_t>(chunker_(left), 1, left);
    std::copy_n(data_.data() + pos_, n, buf.data());
    pos_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }
  int calls() const { return calls_; }

 private:
  std::string data_;
  Chunker chunker_;
  std::size_t fail_at_;
  std::size_t pos_ = 0;
  int calls_ = 0;
};

// Collects what it is given; once it holds `fail_at` bytes, every further call returns `failure`.
class MemoryWriter final : public Writer {
 public:
  explicit MemoryWriter(Chunker chunker, std::size_t fail_at = std::string::npos,
                        std::ptrdiff_t failure = -1)
      : chunker_(std::move(chunker)), fail_at_(fail_at), failure_(failure) {}

  std::ptrdiff_t write(std::span<const char> buf) override {
    if (text_.size() >= fail_at_) return failure_;
    const std::size_t left = std::min(buf.size(), fail_at_ - text_.size());
    const std::size_t n = std::clamp<std::size_t>(chunker_(left), 1, left);
    text_.append(buf.data(), n);
    return static_cast<std::ptrdiff_t>(n);
  }
  const std::string& text() const { return text_; }

 private:
  Chunker chunker_;
  std::size_t fail_at_;
  std::ptrdiff_t failure_;
  std::string text_;
};

}  // namespace hextext::testing
