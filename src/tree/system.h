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

// Memory shared with every worker started after it is made: zeroed, never given back. nullptr
// when the system has none to give.
void* shared_memory(std::size_t bytes);

// The work channel: one for the whole pool, written by the parent and read by every worker a
// whole record at a time, so that whichever worker is free takes the next name and none waits
// for the parent while there are names to take.
struct WorkChannel {
  int write = -1;
  int read = -1;
};
// Opens it with room for as many records as the system gives a channel; false when it cannot.
bool open_work(WorkChannel& channel);
// Puts records (at most a page of them, whole) on it if they fit: true when taken, false when the
// channel is full for now. Never waits.
bool offer_work(const WorkChannel& channel, std::span<const char> records);
// No more work: each worker ends once the channel is empty.
void end_work(WorkChannel& channel);
// No more workers either: the parent's own end for them goes too.
void release_work(WorkChannel& channel);

// In a worker: takes the next record, whole, into buf (one record long), without waiting.
enum class Take { record, none_yet, end, error };
Take take_work(int channel, std::span<char> buf);
// In a worker: waits until the work channel has a record or has ended.
void await_work(int channel);

// A worker: a process of its own, started once, which runs body with the work channel and its
// own channel for reports, and ends with body's status. index is its place in the pool, below
// kMaxWorkers; a worker started again in the same place takes it over.
inline constexpr unsigned kMaxWorkers = 1024;
struct Worker {
  long id = -1;
  int from = -1;  // its reports
  unsigned index = 0;
};
using WorkerBody = int (*)(int work, int reports, unsigned index);
// Starts a worker; false when the system has no process or channel to give.
bool start_worker(Worker& worker, unsigned index, const WorkChannel& work, WorkerBody body);
// Waits for a worker whose reports have ended and says how it ended: the signal that killed it (on
// Windows the exit status of a worker ended from outside), or 0 when it exited.
int reap(Worker& worker);
// What follows "the worker ended" for reap's value: " by signal 9"; empty for 0.
std::string how_ended(int reaped);
// Where a worker is a process started afresh from the program's own file (Windows), this process
// may be one, having read its parent's command line: then it runs body and ends here. Elsewhere,
// and in the parent, it returns at once.
void serve_if_worker(WorkerBody body);
// In a worker serve_if_worker runs: the memory shared_memory made in its parent, mapped here.
// nullptr where workers share their parent's memory from the start (POSIX).
void* inherited_memory();

// Waits until one of the channels has something to read or its writer has gone, or the work
// channel has room (where want_room), or timeout_ms passes (-1: no limit), or a signal arrives.
// Sets ready[i] for each channel with something; returns whether the work channel has room.
bool wait(std::span<const int> channels, std::span<bool> ready, const WorkChannel& work,
          bool want_room, int timeout_ms);

// Reads what is there, up to buf.size() bytes: the count, 0 when the writer is gone, -1 on error.
std::ptrdiff_t read_some(int channel, std::span<char> buf);
// Writes all of bytes; false when the other end has gone or the write failed.
bool write_all(int channel, std::span<const char> bytes);

// The interrupt (Ctrl-C), hang-up and termination signals turn into a request to stop, which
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
