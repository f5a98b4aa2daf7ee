// The walk: every regular file under each path it is given, depth first, one name at a time, so
// that what it holds grows with the tree's depth and never with its size. Symbolic links inside
// the tree are not followed, to a directory or to a file; a path given to the walk is.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tree/system.h"

namespace hextext::tree {

// Where the walk's paths come from after the command line's: names each ended by a NUL, as
// find -print0 writes them, read from a descriptor as they come.
class NameList {
 public:
  explicit NameList(int fd) : fd_(fd) {}
  // The next name; false at the end of the list.
  bool next(std::string& name);
  // Whether reading the list failed (the names before the failure were given).
  bool failed() const { return failed_; }

 private:
  int fd_;
  std::string buffer_;
  std::size_t at_ = 0;
  bool ended_ = false;
  bool failed_ = false;
};

class Walk {
 public:
  // What went wrong with a path: its name and why, for the caller to print and count.
  using Trouble = std::function<void(std::string_view path, std::string_view why)>;

  Walk(std::vector<std::string> paths, NameList* list, Trouble trouble)
      : paths_(std::move(paths)), list_(list), trouble_(std::move(trouble)) {}

  // The next file; false when every path has been walked.
  bool next(std::string& path);

 private:
  struct Frame {
    sys::Directory directory;
    std::size_t prefix = 0;  // the length of the directory's path and its '/'
  };
  bool next_path(std::string& path);
  // Enters the directory at path_; false when it could not be read (and said so).
  bool enter(bool follow);

  std::vector<std::string> paths_;
  std::size_t next_path_ = 0;
  NameList* list_;
  Trouble trouble_;
  std::vector<Frame> stack_;
  std::string path_;
};

}  // namespace hextext::tree
