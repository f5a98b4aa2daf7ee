// hextext-tree's system layer on POSIX systems: stat and openat for names, directory streams for
// the walk, fork and pipes for the workers, poll to wait on them.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "tree/system.h"

namespace hextext::tree::sys {
namespace {

static_assert(sizeof(off_t) == 8, "build with -D_FILE_OFFSET_BITS=64");

Kind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return Kind::file;
  if (S_ISDIR(mode)) return Kind::directory;
  if (S_ISLNK(mode)) return Kind::link;
  return Kind::other;
}

Kind kind_of_error(int error) {
  if (error == ENOENT || error == ENOTDIR) return Kind::missing;
  if (error == ELOOP) return Kind::loop;
  return Kind::unknown;
}

// Every descriptor the parent holds for its workers and its walk: a new worker closes all of them
// but its own, so that each channel has exactly one writer and a worker's end is seen at once.
int highest_fd() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 65536;
  return static_cast<int>(limit.rlim_cur);
}

volatile std::sig_atomic_t caught_signal = 0;

extern "C" void on_interrupt(int signal) {
  if (caught_signal == 0) caught_signal = signal;
}

}  // namespace

void arguments_as_utf8(int& /*argc*/, char**& /*argv*/) {}

char separator() { return '/'; }
bool is_separator(char c) { return c == '/'; }

Status status(const char* path, bool follow) {
  struct stat st {};
  const int result = follow ? ::stat(path, &st) : ::lstat(path, &st);
  if (result != 0) return {kind_of_error(errno)};
  return {kind_of_mode(st.st_mode), static_cast<std::uint64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec),
          static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
}

std::ptrdiff_t read_at(const char* path, std::uint64_t offset, std::span<unsigned char> buf) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  std::size_t got = 0;
  while (got < buf.size()) {
    const ssize_t n =
        ::pread(fd, buf.data() + got, buf.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return static_cast<std::ptrdiff_t>(got);
}

Directory::~Directory() {
  if (stream_ != nullptr) ::closedir(static_cast<DIR*>(stream_));
}

Directory::Opened Directory::open(const char* path, bool follow) {
  // O_NOFOLLOW: a directory replaced by a link between the listing of its parent and this open
  // is not followed out of the tree.
  const int fd =
      ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    if (errno == ENOENT) return Opened::vanished;
    if (errno == ELOOP) return follow ? Opened::loop : Opened::vanished;
    return Opened::unreadable;
  }
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    ::close(fd);
    return Opened::unreadable;
  }
  stream_ = stream;
  return Opened::ok;
}

Directory::Next Directory::next(std::string_view& name, Kind& kind) {
  auto* stream = static_cast<DIR*>(stream_);
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) return errno == 0 ? Next::end : Next::error;
    name = entry->d_name;
    if (name == "." || name == "..") continue;
    switch (entry->d_type) {
      case DT_REG:
        kind = Kind::file;
        break;
      case DT_DIR:
        kind = Kind::directory;
        break;
      case DT_LNK:
        kind = Kind::link;
        break;
      case DT_UNKNOWN:
        kind = Kind::unknown;
        break;
      default:
        kind = Kind::other;
        break;
    }
    return Next::entry;
  }
}

Kind Directory::kind_of(const char* name) const {
  struct stat st {};
  if (::fstatat(::dirfd(static_cast<DIR*>(stream_)), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return kind_of_error(errno);
  }
  return kind_of_mode(st.st_mode);
}

void raise_open_file_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  // Past what select() could take; nothing here uses select.
  limit.rlim_cur =
      limit.rlim_max == RLIM_INFINITY ? 65536 : std::min<rlim_t>(limit.rlim_max, 65536);
  [[maybe_unused]] int ignored = ::setrlimit(RLIMIT_NOFILE, &limit);
}

unsigned usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

void* shared_memory(std::size_t bytes) {
  void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return memory == MAP_FAILED ? nullptr : memory;
}

bool open_work(WorkChannel& channel) {
  if (channel.read >= 0) ::close(std::exchange(channel.read, -1));
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  // As many records as a pipe may hold, a megabyte by default: the walk runs ahead of the
  // workers by that much, and they never wait while it does. A smaller pipe only runs closer.
  for (int size = 1 << 20; size > 65536; size /= 2) {
    if (::fcntl(ends[1], F_SETPIPE_SZ, size) >= 0) break;
  }
  channel.read = ends[0];
  channel.write = ends[1];
  return true;
}

bool offer_work(const WorkChannel& channel, std::span<const char> records) {
  // At most PIPE_BUF bytes: taken whole or not at all.
  for (;;) {
    const ssize_t n = ::write(channel.write, records.data(), records.size());
    if (n >= 0) return true;
    if (errno != EINTR) return false;
  }
}

void end_work(WorkChannel& channel) {
  if (channel.write >= 0) ::close(std::exchange(channel.write, -1));
}

void release_work(WorkChannel& channel) {
  end_work(channel);
  if (channel.read >= 0) ::close(std::exchange(channel.read, -1));
}

Take take_work(int channel, std::span<char> buf) {
  for (;;) {
    const ssize_t n = ::read(channel, buf.data(), buf.size());
    if (n == static_cast<ssize_t>(buf.size())) return Take::record;
    if (n == 0) return Take::end;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return Take::none_yet;
    // A part of a record: the parent writes whole ones, at most PIPE_BUF bytes at a time.
    return Take::error;
  }
}

void await_work(int channel) {
  pollfd fd{channel, POLLIN, 0};
  ::poll(&fd, 1, -1);
}

bool start_worker(Worker& worker, unsigned index, const WorkChannel& work, WorkerBody body) {
  if (index >= kMaxWorkers) return false;
  int reports[2];
  if (::pipe2(reports, O_CLOEXEC) != 0) return false;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(reports[0]);
    ::close(reports[1]);
    return false;
  }
  if (pid == 0) {
    // The worker's two ends on 3 and 4, every other descriptor but the standard three closed, so
    // that its report channel has one writer and its end is seen at once.
    const int in = ::fcntl(work.read, F_DUPFD_CLOEXEC, 5);
    const int out = ::fcntl(reports[1], F_DUPFD_CLOEXEC, 5);
    if (in < 0 || out < 0 || ::dup2(in, 3) < 0 || ::dup2(out, 4) < 0) ::_exit(127);
    if (::close_range(5, ~0U, 0) != 0) {
      const int highest = highest_fd();
      for (int fd = 5; fd < highest; ++fd) ::close(fd);
    }
    // The terminal's Ctrl-C reaches the whole process group: the worker finishes its file and
    // waits for the parent's word.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGINT, &ignore, nullptr);
    ::sigaction(SIGTERM, &ignore, nullptr);
    ::sigaction(SIGHUP, &ignore, nullptr);
    ::_exit(body(3, 4, index));
  }
  ::close(reports[1]);
  worker.id = pid;
  worker.from = reports[0];
  worker.index = index;
  return true;
}

int reap(Worker& worker) {
  if (worker.from >= 0) ::close(std::exchange(worker.from, -1));
  int status = 0;
  while (::waitpid(static_cast<pid_t>(worker.id), &status, 0) < 0 && errno == EINTR) {
  }
  worker.id = -1;
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

std::string how_ended(int reaped) {
  return reaped != 0 ? " by signal " + std::to_string(reaped) : std::string();
}

// A forked worker runs its body from start_worker, in memory it shares from the start.
void serve_if_worker(WorkerBody /*body*/) {}
void* inherited_memory() { return nullptr; }

bool wait(std::span<const int> channels, std::span<bool> ready, const WorkChannel& work,
          bool want_room, int timeout_ms) {
  // Sized once for the largest pool: the parent waits once for every few reports.
  static std::vector<pollfd> fds;
  fds.resize(channels.size() + 1);
  for (std::size_t i = 0; i < channels.size(); ++i) fds[i] = {channels[i], POLLIN, 0};
  fds.back() = {want_room ? work.write : -1, POLLOUT, 0};
  const int n = ::poll(fds.data(), fds.size(), timeout_ms);
  for (std::size_t i = 0; i < channels.size(); ++i) {
    ready[i] = n > 0 && channels[i] >= 0 && fds[i].revents != 0;
  }
  return n > 0 && want_room && fds.back().revents != 0;
}

std::ptrdiff_t read_some(int channel, std::span<char> buf) {
  for (;;) {
    const ssize_t n = ::read(channel, buf.data(), buf.size());
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool write_all(int channel, std::span<const char> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(channel, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

void catch_interrupts() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait on the workers returns, and the parent stops handing out work.
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGHUP, &action, nullptr);
}

int interrupted() { return caught_signal; }

void end_by(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  ::sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  (void)::raise(signal);
  ::_exit(128 + signal);
}

std::uint64_t now_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000U +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

int open_list(const char* path) { return ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY); }

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

unsigned terminal_width(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace hextext::tree::sys
