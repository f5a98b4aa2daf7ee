// The file operations the conversion needs, one implementation per platform: files_posix.cpp and
// files_windows.cpp, of which CMake builds the one that fits. Paths are UTF-8 byte strings, used
// as they stand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "stream.h"

namespace hextext {

// Which file an open handle reaches, whatever name or link led to it.
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t index_high = 0;
  std::uint64_t index_low = 0;
  bool operator==(const FileId&) const = default;
};

// When a file's content last changed, as finely as the file system keeps it.
struct FileTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  auto operator<=>(const FileTime&) const = default;
};

// The platform's handle of an open file; closed unchecked when its owner goes, unless closed first.
using NativeHandle = std::intptr_t;
inline constexpr NativeHandle kNoHandle = -1;

class InputFile final : public Reader {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() override;

  // Opens an existing file to read its bytes untranslated. Fails for anything that cannot be read
  // as a stream of bytes, a directory included, before any output is touched.
  bool open(const char* path);
  std::ptrdiff_t read(std::span<unsigned char> buf) override;
  // Nothing the input's close could report loses a byte, so it is not checked.
  void close();

  const FileId& id() const { return id_; }
  // The length of a regular file, which the listing will be three times; unknown for a FIFO or
  // a device, which may yield any number of bytes.
  std::optional<std::uint64_t> size() const { return size_; }
  const FileTime& modified() const { return modified_; }

 private:
  NativeHandle handle_ = kNoHandle;
  FileId id_;
  std::optional<std::uint64_t> size_;
  FileTime modified_;
};

class OutputFile final : public Writer {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() override;

  // Opens the file for writing, creating it if missing, but leaves what it holds in place: the
  // caller must first make sure it is not the input.
  bool open(const char* path);
  const FileId& id() const { return id_; }
  // What the file was when it was opened: whether it is a regular file, its length and when it
  // last changed.
  bool regular() const { return regular_; }
  std::uint64_t length_at_open() const { return length_at_open_; }
  const FileTime& modified() const { return modified_; }
  // Empties the file and readies it for a listing of listing_size bytes, where that is known.
  // Fails only when an old listing could not be removed.
  bool prepare(std::optional<std::uint64_t> listing_size);
  std::ptrdiff_t write(std::span<const char> buf) override;
  // Gives back what was set aside and not written, then closes. Fails when the system reports
  // that written data was lost.
  bool close();

 private:
  NativeHandle handle_ = kNoHandle;
  FileId id_;
  bool regular_ = false;  // a FIFO or a device has no length to cut or reserve
  std::uint64_t length_at_open_ = 0;
  FileTime modified_;
  std::uint64_t reserved_ = 0;  // the bytes set aside for the listing, 0 for none
  std::uint64_t written_ = 0;
};

}  // namespace hextext
