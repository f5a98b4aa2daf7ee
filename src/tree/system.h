// What hextext-tree needs of the system beyond what hextext's own conversion uses: looking at
// names, reading directories, its workers and their channels, signals, the clock and the terminal.
// One implementation per platform (system_posix.cpp, system_windows.cpp), chosen by CMake. Paths
// are byte strings, used as they stand: on Windows UTF-8, as hextext.exe takes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace hextext::tree::sys {

// The command line's words as UTF-8, in place of argv where the system hands them over otherwise
// (Windows, in UTF-16); as they stand elsewhere.
void arguments_as_utf8(int& argc, char**& argv);

// The separator the walk puts between a directory and its entries; whether c ends a directory's
// part of a path ('/' and, on Windows, '\\').
char separator();
bool is_separator(char c);

// What a name is, as far as the walk and the done rule care.
enum class Kind : std::uint8_t {
  missing,    // no such name (or a component of it is not a directory)
  file,       // a regular file
  directory,  // a directory
  link,       // a symbolic link, not followed
  other,      // a FIFO, a device, a socket
  loop,       // symbolic links that lead back to themselves
  unknown,    // the system could not say (an I/O error, a permission)
};

struct Status {
  Kind kind = Kind::unknown;
  std::uint64_t size = 0;
  // The last change of the content, to the nanosecond where the file system keeps them.
  std::int64_t mtime_seconds = 0;
  std::uint32_t mtime_nanoseconds = 0;
};

// The name's status; follow says whether a symbolic link is followed to what it names.
Status status(const char* path, bool follow);

// Up to buf.size() bytes of the file at path from offset; -1 when it cannot be opened or read.
std::ptrdiff_t read_at(const char* path, std::uint64_t offset, std::span<unsigned char> buf);

// One directory read entry by entry, in the system's order. What each entry is comes with it
// where the file system says so cheaply, Kind::unknown where it does not.
class Directory {
 public:
  enum class Opened { ok, vanished, unreadable, loop };
  enum class Next { entry, end, error };

  Directory() = default;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  Directory(Directory&& other) noexcept : stream_(std::exchange(other.stream_, nullptr)) {}
  Directory& operator=(Directory&& other) noexcept {
    std::swap(stream_, other.stream_);
    return *this;
  }
  ~Directory();

  // Opens the directory at path, a symbolic link at its end not followed unless follow.
  Opened open(const char* path, bool follow);
  // The next entry other than "." and "..": its name (valid until the next call) and its kind.
  Next next(std::string_view& name, Kind& kind);
  // The kind of an entry the listing did not give, looked at relative to this directory.
  Kind kind_of(const char* name) const;

 private:
  void* stream_ = nullptr;
};

// Makes the most of the descriptors the process may hold open, one per directory of the walk's
// depth; an error only leaves the limit as it was.
void raise_open_file_limit();

// How many CPUs this process may run on.
unsigned usable_cpus();

// A worker: a process of its own, started once, which runs body with its two ends of the channel
// and ends with body's status. The parent writes work to `to` and reads reports from `from`.
struct Worker {
  long id = -1;
  int to = -1;
  int from = -1;
};
using WorkerBody = int (*)(int from_parent, int to_parent);
// Starts a worker; false when the system has no process or channel to give.
bool start_worker(Worker& worker, WorkerBody body);
// Closes the parent's end of the work channel: the worker ends once it has done what it holds.
void close_work(Worker& worker);
// Waits for a worker whose reports have ended and says how it ended: the signal that killed it (on
// Windows the exit status of a worker ended from outside), or 0 when it exited.
int reap(Worker& worker);
// What follows "the worker ended" for reap's value: " by signal 9"; empty for 0.
std::string how_ended(int reaped);
// Where a worker is a process started afresh from the program's own file (Windows), this process
// may be one, having read its parent's command line: then it runs body and ends here. Elsewhere,
// and in the parent, it returns at once.
void serve_if_worker(WorkerBody body);
// Asks every worker to start no new file, from a signal handler too.
void stop_workers();
// Whether this worker has been asked to stop.
bool stop_requested();

// Waits until one of the channels has something to read or its writer has gone, or timeout_ms
// passes (-1: no limit), or a signal arrives. Sets ready[i] for each channel with something.
void wait_readable(std::span<const int> channels, std::span<bool> ready, int timeout_ms);

// Reads what is there, up to buf.size() bytes: the count, 0 when the writer is gone, -1 on error.
std::ptrdiff_t read_some(int channel, std::span<char> buf);
// Writes all of bytes; false when the other end has gone or the write failed.
bool write_all(int channel, std::span<const char> bytes);

// The interrupt (Ctrl-C) and termination signals turn into a request to stop, which
// interrupted() reports; the workers ignore them and wait for the parent's word.
void catch_interrupts();
// The signal that asked the run to stop, 0 while none has.
int interrupted();
// Ends the process as that signal would have, so that the caller sees it was interrupted.
[[noreturn]] void end_by(int signal);

// Monotonic time in nanoseconds.
std::uint64_t now_ns();

// Whether the descriptor is a terminal; its width in columns (80 when it cannot tell).
bool is_terminal(int fd);
unsigned terminal_width(int fd);

// Opens a list of names for reading: its descriptor, or -1.
int open_list(const char* path);

// Standard input, output and error.
inline constexpr int kIn = 0;
inline constexpr int kOut = 1;
inline constexpr int kErr = 2;

}  // namespace hextext::tree::sys
