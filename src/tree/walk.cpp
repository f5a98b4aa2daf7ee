/*
 * Turns starting paths into a stream of file paths, one per call, holding only the directories now
 * open. Walk::next takes a new starting path when its stack is empty, and otherwise reads an entry
 * from the top directory. Entering a directory pushes a frame and reaching its end pops one; the
 * frames share path_, each keeping only its own prefix length.
 */
#include "tree/walk.h"

#include <algorithm>
#include <array>

namespace hextext::tree {

// With "a\0b" buffered, the first call gives "a" and moves at_ to 2; the second finds no NUL,
// keeps "b" and reads on until a NUL or the end.
bool NameList::next(std::string& name) {
  for (;;) {
    const std::size_t end = buffer_.find('\0', at_);
    if (end != std::string::npos) {
      name.assign(buffer_, at_, end - at_);
      at_ = end + 1;
      return true;
    }
    if (ended_) {
      // A last name without its NUL is still a name.
      if (at_ == buffer_.size()) return false;
      name.assign(buffer_, at_);
      at_ = buffer_.size();
      return true;
    }
    buffer_.erase(0, at_);
    at_ = 0;
    std::array<char, std::size_t{64} * 1024> chunk;
    const std::ptrdiff_t got = sys::read_some(fd_, chunk);
    if (got <= 0) {
      ended_ = true;
      // An error ends the list just as the end of input does; only failed_ tells them apart.
      failed_ = got < 0;
      continue;
    }
    buffer_.append(chunk.data(), static_cast<std::size_t>(got));
  }
}

bool Walk::next_path(std::string& path) {
  if (next_path_ < paths_.size()) {
    path = std::move(paths_[next_path_++]);
    return true;
  }
  return list_ != nullptr && list_->next(path);
}

bool Walk::enter(bool follow) {
  Frame frame;
  switch (frame.directory.open(path_.c_str(), follow)) {
    case sys::Directory::Opened::ok:
      break;
    case sys::Directory::Opened::vanished:
      trouble_(path_, "directory vanished during the walk");
      return false;
    case sys::Directory::Opened::loop:
      trouble_(path_, "symbolic link loop");
      return false;
    case sys::Directory::Opened::unreadable:
      trouble_(path_, "directory cannot be read");
      return false;
  }
  // "a" becomes "a/" with prefix 2, while "a/" stays as it is.
  if (path_.empty() || !sys::is_separator(path_.back())) path_ += sys::separator();
  frame.prefix = path_.size();
  stack_.push_back(std::move(frame));
  return true;
}

bool Walk::next(std::string& path) {
  for (;;) {
    if (stack_.empty()) {
      if (!next_path(path_)) return false;
      switch (sys::status(path_.c_str(), true).kind) {
        case sys::Kind::file:
        case sys::Kind::unknown:
          // What cannot be looked at goes on to the conversion, which says so as hextext would.
          path = path_;
          return true;
        case sys::Kind::directory:
          enter(true);
          continue;
        case sys::Kind::missing:
          trouble_(path_, "no such file or directory");
          continue;
        case sys::Kind::loop:
          trouble_(path_, "symbolic link loop");
          continue;
        case sys::Kind::link:
        case sys::Kind::other:
          trouble_(path_, "not a regular file or directory");
          continue;
      }
      continue;
    }
    // Taken afresh on each pass, since the push in enter() can move the frames.
    Frame& top = stack_.back();
    // Drops the previous entry or finished subdirectory: "a/b/" is cut to "a/" at prefix 2.
    path_.resize(top.prefix);
    std::string_view name;
    sys::Kind kind = sys::Kind::unknown;
    const sys::Directory::Next got = top.directory.next(name, kind);
    if (got != sys::Directory::Next::entry) {
      if (got == sys::Directory::Next::error) {
        path_.resize(top.prefix - 1);
        trouble_(path_, "directory cannot be read to its end");
      }
      stack_.pop_back();
      continue;
    }
    path_.append(name);
    // The name is passed from path_ because a string_view need not end in a NUL.
    if (kind == sys::Kind::unknown) kind = top.directory.kind_of(path_.c_str() + top.prefix);
    if (kind == sys::Kind::file) {
      path = path_;
      return true;
    }
    if (kind == sys::Kind::directory) enter(false);
    // Links, FIFOs, devices and sockets are not inputs; an entry gone since the listing is not
    // either.
  }
}

}  // namespace hextext::tree
