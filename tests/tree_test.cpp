// End to end for hextext-tree: each case lays out a tree in a fresh directory, runs the built
// program over it and checks its lines, its status and every file afterwards. What a file's
// listing and line must be is what the hextext program gives for that file, run on a second copy
// of the same tree: the two programs share the conversion, and this is where they must agree.
// Linux only, as hextext-tree is.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli.h"
#include "listing.h"
#include "tree/progress.h"
#include "tree/system.h"

namespace {

namespace fs = std::filesystem;
using hextext::testing::all_byte_values;
using hextext::testing::expected_listing;
using hextext::testing::kEmulator;
using hextext::testing::kNoFileSizeLimit;
using hextext::testing::Outcome;
using hextext::testing::random_bytes;
using hextext::testing::read_file;
using hextext::testing::TempDir;
using hextext::testing::write_file;

constexpr std::string_view kKept = "its .txt is not a listing: kept (--force replaces it)\n";

// ---------------------------------------------------------------------------------------------
// Running the programs.

struct Launch {
  std::vector<std::string> args = {};     // hextext-tree's own
  std::vector<std::string> wrapper = {};  // a command to run it under (strace)
  bool terminal = false;                  // run in a pseudo-terminal of script(1)'s
  std::string stdin_path = "/dev/null";
  std::uint64_t fsize_limit = kNoFileSizeLimit;
  bool own_group = false;        // a process group of its own, which a test may kill whole
  std::string tag = {};          // names the captured output, for runs side by side
  std::string stdout_path = {};  // standard output goes there, not to the captured file
  int stdout_fd = -1;            // or this descriptor of the test's, SIGPIPE's action the default
  unsigned columns = 0;          // the pseudo-terminal's width; 0 leaves it as script makes it
  // RLIMIT_NOFILE's soft limit (the hard one left as it is); 0 for none.
  rlim_t open_files = 0;
};

std::string shell_quoted(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// A run of hextext-tree in dir.work(), started and not yet waited for.
class TreeRun {
 public:
  TreeRun(const TempDir& dir, const Launch& launch)
      : out_(dir.root() / ("stdout" + launch.tag)), err_(dir.root() / ("stderr" + launch.tag)) {
    std::vector<std::string> words = launch.wrapper;
    words.insert(words.end(), kEmulator.begin(), kEmulator.end());
    words.emplace_back(HEXTEXT_TREE_BINARY);
    words.insert(words.end(), launch.args.begin(), launch.args.end());
    if (launch.terminal) {
      std::string command =
          launch.columns != 0 ? "stty cols " + std::to_string(launch.columns) + " && exec" : "exec";
      for (const std::string& word : words) command += " " + shell_quoted(word);
      words = {"script", "-qec", command, "/dev/null"};
    }
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // Built before the fork: the child only makes system calls.
    std::vector<std::string> env_words;
    for (char** e = environ; *e != nullptr; ++e) env_words.emplace_back(*e);
    // LeakSanitizer cannot run under ptrace.
    if (!launch.wrapper.empty()) env_words.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    std::vector<char*> envp;
    envp.reserve(env_words.size() + 1);
    for (auto& word : env_words) envp.push_back(word.data());
    envp.push_back(nullptr);
    const std::string work = dir.work().string();
    const rlimit limit{rlim_t(launch.fsize_limit), rlim_t(launch.fsize_limit)};
    rlimit open_files{};
    ::getrlimit(RLIMIT_NOFILE, &open_files);
    open_files.rlim_cur = launch.open_files;

    pid_ = ::fork();
    // In both, so that the group is there before either goes on.
    if (launch.own_group && pid_ > 0) ::setpgid(pid_, pid_);
    if (pid_ == 0) {
      if (launch.own_group) ::setpgid(0, 0);
      // An empty stdin_path: started with standard input closed.
      const int in =
          launch.stdin_path.empty() ? ::dup(2) : ::open(launch.stdin_path.c_str(), O_RDONLY);
      int out = launch.stdout_fd;
      if (out >= 0) {
        if (::signal(SIGPIPE, SIG_DFL) == SIG_ERR) ::_exit(127);
      } else {
        out = launch.stdout_path.empty() ? ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                                         : ::open(launch.stdout_path.c_str(), O_WRONLY);
      }
      const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
          ::dup2(err, 2) < 0 || ::chdir(work.c_str()) != 0) {
        ::_exit(127);
      }
      if (launch.stdin_path.empty()) ::close(0);
      ::umask(022);
      if (launch.fsize_limit != kNoFileSizeLimit && ::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        ::_exit(127);
      }
      if (launch.open_files != 0 && ::setrlimit(RLIMIT_NOFILE, &open_files) != 0) ::_exit(127);
      ::execvpe(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }
  TreeRun(const TreeRun&) = delete;
  TreeRun& operator=(const TreeRun&) = delete;
  ~TreeRun() {
    if (!waited_ && pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }

  pid_t pid() const { return pid_; }
  // What the run has written to standard output so far (in a terminal, everything).
  std::string out_so_far() const { return read_file(out_); }

  Outcome wait() {
    waited_ = true;
    return hextext::testing::wait_for(pid_, out_, err_);
  }

 private:
  fs::path out_, err_;
  pid_t pid_ = -1;
  bool waited_ = false;
};

Outcome tree(const TempDir& dir, const Launch& launch) { return TreeRun(dir, launch).wait(); }
Outcome tree(const TempDir& dir, std::vector<std::string> args) {
  return tree(dir, Launch{.args = std::move(args)});
}

// hextext itself on one file, as a user runs it, in dir.work().
Outcome hextext_alone(const TempDir& dir, const std::string& path, std::uint64_t fsize_limit,
                      std::vector<std::string> wrapper = {}) {
  return hextext::testing::run(
      dir, {path},
      {.fsize_limit = fsize_limit, .wrapper = std::move(wrapper), .stdin_closed = false});
}

bool strace_usable() {
  static const bool usable = std::system("strace -o /dev/null true >/dev/null 2>&1") == 0;
  return usable && kEmulator.empty();
}
#define SKIP_WITHOUT_STRACE()                                                            \
  if (!strace_usable()) {                                                                \
    GTEST_SKIP() << "strace is missing, cannot trace here, or would trace the emulator"; \
  }

// strace over every process of a run, its trace in trace, with -P and -e words after.
std::vector<std::string> strace(const fs::path& trace, std::vector<std::string> words) {
  std::vector<std::string> all{"strace", "-f", "-o", trace.string()};
  all.insert(all.end(), words.begin(), words.end());
  return all;
}

// Polls until ready() holds; false when it did not within the time a busy machine needs.
bool wait_until(const std::function<bool()>& ready) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Trees and what they hold.

void put(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  write_file(path, bytes);
}

// The lines of an output, each with its line break, as a multiset: the order of the runs' lines
// is the workers', not fixed. A name may hold a line break, so lines are matched against the
// expected ones, not split.
std::multiset<std::string> lines_in(std::string out, const std::multiset<std::string>& expected) {
  std::multiset<std::string> found;
  for (const std::string& line : expected) {
    const std::size_t at = out.find(line);
    if (at == std::string::npos) continue;
    found.insert(line);
    out.erase(at, line.size());
  }
  // What is left over is a line nobody expected: kept whole so that the failure shows it.
  if (!out.empty()) found.insert(out);
  return found;
}

// Every path under root, links not followed, with what it is and holds.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> all;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().lexically_relative(root).string();
    const auto status = entry.symlink_status();
    if (fs::is_symlink(status)) {
      all[name] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (fs::is_regular_file(status)) {
      all[name] = "file: " + read_file(entry.path());
    } else if (fs::is_directory(status)) {
      all[name] = "directory";
    } else {
      all[name] = "other";
    }
  }
  return all;
}

// The paths whose contents differ between two snapshots, for a failure message.
std::string differences(const std::map<std::string, std::string>& a,
                        const std::map<std::string, std::string>& b) {
  std::string names;
  for (const auto& [name, what] : a) {
    const auto other = b.find(name);
    if (other == b.end() || other->second != what) names += " [" + name + "]";
  }
  for (const auto& [name, what] : b) {
    if (!a.contains(name)) names += " [" + name + "] (only in the second)";
  }
  return names;
}

bool is_regular(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The inputs under root as the manual page defines them, found without the program: every
// regular file, links not followed, but NAME.txt beside a regular file NAME.
std::vector<std::string> inputs_under(const fs::path& root) {
  std::vector<std::string> inputs;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!fs::is_regular_file(entry.symlink_status())) continue;
    const std::string name = entry.path().string();
    if (name.ends_with(".txt") && is_regular(name.substr(0, name.size() - 4))) continue;
    inputs.push_back(entry.path().lexically_relative(root).string());
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

struct Stamp {
  std::int64_t ns = 0;
  bool operator==(const Stamp&) const = default;
};
std::optional<Stamp> mtime(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return Stamp{std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

void set_mtime(const fs::path& path, std::int64_t ns) {
  const auto seconds = static_cast<time_t>(ns / 1'000'000'000);
  const timespec times[2] = {{seconds, long(ns % 1'000'000'000)},
                             {seconds, long(ns % 1'000'000'000)}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Whether path's listing is done by the rule, computed here: path.txt a regular file, three
// times path's length, and no older than path unless both are empty.
bool done(const fs::path& path) {
  struct stat in {
  }, out{};
  if (::stat(path.c_str(), &in) != 0 || ::stat((path.string() + ".txt").c_str(), &out) != 0) {
    return false;
  }
  if (!S_ISREG(out.st_mode) || out.st_size != 3 * in.st_size) return false;
  if (in.st_size == 0) return true;
  return std::pair(out.st_mtim.tv_sec, out.st_mtim.tv_nsec) >=
         std::pair(in.st_mtim.tv_sec, in.st_mtim.tv_nsec);
}

// ---------------------------------------------------------------------------------------------
// The differential: over a tree of hostile names and faults, each of hextext-tree's listings and
// lines against what hextext gives for the same file of a second copy.

// A relative path of `length` bytes under prefix, through a directory so that no name passes the
// file system's 255 bytes, even with ".txt".
std::string path_of_length(std::size_t prefix, std::size_t length) {
  const std::string parent(100, 'd');
  return parent + "/" + std::string(length - prefix - parent.size() - 1, 'f');
}

// The hostile tree under root (whose path as the runs name it is `prefix` bytes and a '/'):
// names of every awkward kind, listings in every state, links and faults. Laid out the same way
// each time.
void hostile_tree(const fs::path& root, std::size_t prefix) {
  unsigned seed = 1;
  const auto bytes = [&seed](std::size_t n) { return random_bytes(n, seed++); };
  for (const char* name : {"line\nbreak", "back\\slash\\", "-n", "--help", " spaced  name ",
                           "bad\xff\xfe utf-8", "\xc3", "esc\x1b[31m\x7f\x01", "plain"}) {
    put(root / name, bytes(100));
  }
  put(root / "empty", "");
  put(root / "all", all_byte_values());
  // Past one block, so that a fault part way leaves a listing of one block's cells.
  put(root / "big", bytes(300000));
  put(root / path_of_length(prefix + 1, 256), bytes(10));
  put(root / path_of_length(prefix + 1, 257), bytes(10));
  fs::path deep = root;
  for (int i = 1; i <= 12; ++i) deep /= "d" + std::to_string(i);
  put(deep / "leaf", bytes(20));
  // A directory where a listing goes, itself holding an input.
  put(root / "dirlisting", bytes(5));
  put(root / "dirlisting.txt" / "inner", bytes(5));
  // A listing that is the input, by a symbolic link and by a hard link: made of cells, so that
  // only the same-file check can refuse it.
  put(root / "same-sym", "61 62 ");
  fs::create_symlink("same-sym", root / "same-sym.txt");
  put(root / "same-hard", "61 62 ");
  fs::create_hard_link(root / "same-hard", root / "same-hard.txt");
  // A listing on a full device.
  put(root / "full", "x");
  fs::create_symlink("/dev/full", root / "full.txt");
  // A user's text with no file beside it: an input. And an old listing of the wrong length.
  put(root / "notes.txt", bytes(7));
  put(root / "pair", bytes(1000));
  put(root / "pair.txt", "00 00 ");
  // Links, never followed: a loop, one to the parent, one dangling, one to a directory above.
  fs::create_symlink("loop2", root / "loop1");
  fs::create_symlink("loop1", root / "loop2");
  fs::create_symlink("..", root / "up");
  fs::create_symlink("nowhere", root / "dangling");
  fs::create_directory_symlink("d1", root / "d1-link");
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0644), 0);
}

struct Fault {
  std::string name;
  std::vector<std::string> options;
  std::uint64_t fsize_limit = kNoFileSizeLimit;
  std::string inject = {};  // strace's inject= rule on the calls of the file "big"; empty for none
};
void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

class Differential : public ::testing::TestWithParam<Fault> {};

TEST_P(Differential, ListingsAndLinesAreHextexts) {
  const Fault& f = GetParam();
  if (!f.inject.empty()) {
    SKIP_WITHOUT_STRACE();
  }
  TempDir dir;
  hostile_tree(dir.work() / "a", 1);
  hostile_tree(dir.work() / "b", 1);
  const std::vector<std::string> inputs = inputs_under(dir.work() / "b");
  ASSERT_GE(inputs.size(), 20u);
  const auto faulted = [&](const std::string& tree_name, const fs::path& trace) {
    if (f.inject.empty()) return std::vector<std::string>{};
    return strace(trace, {"-P", (fs::canonical(dir.work()) / tree_name / "big").string(), "-e",
                          "inject=" + f.inject});
  };

  std::multiset<std::string> expected;
  int status = 0;
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    const Outcome alone = hextext_alone(
        dir, "b/" + input, f.fsize_limit,
        input == "big" ? faulted("b", dir.root() / "trace-b") : std::vector<std::string>{});
    ASSERT_EQ(alone.signal, 0);
    if (!alone.out.empty()) expected.insert("a/" + input + ": " + alone.out);
    status = std::max(status, alone.status);
  }
  std::vector<std::string> args = f.options;
  args.emplace_back("a");
  const Outcome got = tree(dir, Launch{.args = args,
                                       .wrapper = faulted("a", dir.root() / "trace-a"),
                                       .fsize_limit = f.fsize_limit});
  if (!f.inject.empty()) {
    for (const char* trace : {"trace-a", "trace-b"}) {
      ASSERT_NE(read_file(dir.root() / trace).find("(INJECTED)"), std::string::npos)
          << "no fault was injected in " << trace;
    }
  }

  EXPECT_EQ(got.signal, 0);
  EXPECT_EQ(got.status, status);
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(lines_in(got.out, expected), expected);
  const auto a = snapshot(dir.work() / "a"), b = snapshot(dir.work() / "b");
  EXPECT_TRUE(a == b) << "listed otherwise than hextext lists:" << differences(a, b);
}

INSTANTIATE_TEST_SUITE_P(
    HostileTree, Differential,
    ::testing::Values(Fault{"Plain", {}}, Fault{"OneWorker", {"-j", "1"}},
                      Fault{"MoreWorkersThanFiles", {"--jobs=64"}},
                      // A file-size limit for the whole run, which the workers inherit.
                      Fault{"FileSizeLimit", {}, 100000},
                      // The second read of a file fails: its listing holds the first block.
                      Fault{"ReadError", {}, kNoFileSizeLimit, "read:error=EIO:when=2"},
                      Fault{"FirstReadError", {}, kNoFileSizeLimit, "read:error=EIO:when=1"}),
    [](const auto& info) { return info.param.name; });

// Operands that are not in a tree: a file the system cannot read, which hextext reads too.
TEST(DifferentialOperand, UnreadableFile) {
  TempDir dir;
  fs::create_symlink("/proc/self/mem", dir.work() / "a");
  fs::create_symlink("/proc/self/mem", dir.work() / "b");
  const Outcome alone = hextext_alone(dir, "b", kNoFileSizeLimit);
  ASSERT_FALSE(alone.out.empty()) << "hextext read /proc/self/mem from its start";
  const Outcome got = tree(dir, {"a"});
  EXPECT_EQ(got.out, "a: " + alone.out);
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(read_file(dir.work() / "a.txt"), read_file(dir.work() / "b.txt"));
}

// ---------------------------------------------------------------------------------------------
// The walk: what it goes into, what it names, and a directory it cannot read.

struct WalkCase {
  std::string name;
  std::function<void(const fs::path&)> lay_out;
  std::vector<std::string> args;
  std::vector<std::string> lines;  // in any order
  int status;
  std::vector<std::string> listed;         // inputs that must have their whole listing afterwards
  std::vector<std::string> unlisted = {};  // inputs that must have none
  // strace's words: -P and a path relative to the work directory, then -e inject=...
  std::vector<std::string> strace = {};
  // A directory of which some inputs, not all, are listed: the stray listings' check is left out.
  std::string partly = {};
};
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

void small_tree(const fs::path& work) {
  put(work / "t" / "f", "f");
  put(work / "t" / "sub" / "g", "g");
  put(work / "t" / "sub" / "deeper" / "h", "h");
}

std::vector<WalkCase> walk_cases() {
  // clang-format off
  return {
      {"LinksAreNotFollowed", [](const fs::path& w) {
         put(w / "t" / "f", "f");
         put(w / "other" / "g", "g");
         fs::create_directory_symlink("../other", w / "t" / "to-other");
         fs::create_symlink("../other/g", w / "t" / "to-g");
         fs::create_symlink("l2", w / "t" / "l1");
         fs::create_symlink("l1", w / "t" / "l2");
         fs::create_directory_symlink("..", w / "t" / "up");
         fs::create_symlink("nowhere", w / "t" / "dangling");
       }, {"t"}, {}, 0, {"t/f"}, {"other/g", "t/to-g"}},
      {"OperandLinkToDirectoryIsFollowed", [](const fs::path& w) {
         put(w / "real" / "f", "f");
         fs::create_directory_symlink("real", w / "link");
       }, {"link"}, {}, 0, {"real/f"}},
      {"OperandLinkLoop", [](const fs::path& w) {
         fs::create_symlink("loop", w / "loop");
         put(w / "t" / "f", "f");
       }, {"loop", "t"}, {"loop: symbolic link loop\n"}, 1, {"t/f"}},
      {"OperandMissing", small_tree, {"t", "nope", "t/f/x"},
       {"nope: no such file or directory\n", "t/f/x: no such file or directory\n"}, 1,
       {"t/f", "t/sub/g", "t/sub/deeper/h"}},
      {"OperandFifo", [](const fs::path& w) { ASSERT_EQ(::mkfifo((w / "p").c_str(), 0644), 0); },
       {"p"}, {"p: not a regular file or directory\n"}, 1, {}},
      {"OperandDanglingLink", [](const fs::path& w) { fs::create_symlink("none", w / "d"); },
       {"d"}, {"d: no such file or directory\n"}, 1, {}},
      // The names under it have one slash, not two.
      {"OperandWithTrailingSlash", [](const fs::path& w) {
         small_tree(w);
         put(w / "t" / "bad", "b");
         fs::create_directory(w / "t" / "bad.txt");
       }, {"t/"}, {"t/bad: Unable to create output file.\n"}, 1,
       {"t/f", "t/sub/g", "t/sub/deeper/h"}},
      // A directory gone between its parent's listing and its own opening, as a concurrent
      // removal leaves it: the rest of the tree is still walked.
      {"DirectoryVanishes", small_tree, {"t"}, {"t/sub: directory vanished during the walk\n"},
       1, {"t/f"}, {"t/sub/g", "t/sub/deeper/h"},
       {"-P", "t/sub", "-e", "inject=openat:error=ENOENT"}},
      {"DirectoryCannotBeOpened", small_tree, {"t"}, {"t/sub: directory cannot be read\n"}, 1,
       {"t/f"}, {"t/sub/g"}, {"-P", "t/sub", "-e", "inject=openat:error=EACCES"}},
      {"OperandDirectoryCannotBeOpened", small_tree, {"t/sub"},
       {"t/sub: directory cannot be read\n"}, 1, {}, {"t/sub/g"},
       {"-P", "t/sub", "-e", "inject=openat:error=EIO"}},
      // A file the system cannot say anything of goes to the conversion, which names it as
      // hextext does.
      {"OperandCannotBeLookedAt", small_tree, {"t/f"}, {"t/f: Input file not found.\n"}, 1, {},
       {"t/f"}, {"-P", "t/f", "-e", "inject=%stat,%lstat,%fstat:error=EIO"}},
      {"FileCannotBeLookedAt", small_tree, {"t"}, {"t/f: Input file not found.\n"}, 1,
       {"t/sub/g", "t/sub/deeper/h"}, {"t/f"},
       {"-P", "t/f", "-e", "inject=%stat,%lstat,%fstat:error=EIO"}},
      // A done listing needs no opening for writing, as on a file system mounted read-only.
      {"DoneListingCannotBeWritten", [](const fs::path& w) {
         put(w / "t" / "f", "f");
         put(w / "t" / "f.txt", "66 ");
       }, {"t"}, {}, 0, {"t/f"}, {}, {"-P", "t/f.txt", "-e", "inject=openat:error=EROFS"}},
      // A directory that became a link since its parent was listed is not followed.
      {"DirectoryBecameALink", small_tree, {"t"}, {"t/sub: directory vanished during the walk\n"},
       1, {"t/f"}, {"t/sub/g"}, {"-P", "t/sub", "-e", "inject=openat:error=ELOOP"}},
      {"OperandDirectoryLoops", small_tree, {"t/sub"}, {"t/sub: symbolic link loop\n"}, 1, {},
       {"t/sub/g"}, {"-P", "t/sub", "-e", "inject=openat:error=ELOOP"}},
      {"DirectoryCannotBeStreamed", small_tree, {"t"}, {"t/sub: directory cannot be read\n"}, 1,
       {"t/f"}, {"t/sub/g"}, {"-P", "t/sub", "-e", "inject=%fstat:error=EIO"}},
      {"DirectoryCannotBeRead", small_tree, {"t"},
       {"t/sub: directory cannot be read to its end\n"}, 1, {"t/f"}, {"t/sub/g"},
       {"-P", "t/sub", "-e", "inject=getdents64:error=EIO"}},
      // The second read of the listing: what the first gave is walked.
      {"DirectoryReadFailsPartWay", [](const fs::path& w) {
         for (int i = 0; i < 3000; ++i) put(w / "t" / "many" / (std::string(200, 'n') + std::to_string(i)), "");
       }, {"t"}, {"t/many: directory cannot be read to its end\n"}, 1, {}, {},
       {"-P", "t/many", "-e", "inject=getdents64:error=EIO:when=2"}, "t/many"},
  };
  // clang-format on
}

class Walk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(Walk, Run) {
  const WalkCase& c = GetParam();
  if (!c.strace.empty()) {
    SKIP_WITHOUT_STRACE();
  }
  TempDir dir;
  c.lay_out(dir.work());
  const fs::path trace = dir.root() / "trace";
  Outcome got = tree(dir, Launch{.args = c.args,
                                 .wrapper = c.strace.empty() ? c.strace : strace(trace, c.strace)});
  // A relative -P matches the walk's relative paths; strace says how it resolved it.
  got.err = std::regex_replace(got.err, std::regex("strace: Requested path [^\n]*\n"), "");
  if (!c.strace.empty()) {
    ASSERT_NE(read_file(trace).find("(INJECTED)"), std::string::npos) << "no fault was injected";
  }
  EXPECT_EQ(got.signal, 0);
  EXPECT_EQ(got.status, c.status);
  EXPECT_EQ(got.err, "");
  const std::multiset<std::string> lines(c.lines.begin(), c.lines.end());
  EXPECT_EQ(lines_in(got.out, lines), lines);
  for (const std::string& input : c.listed) {
    EXPECT_EQ(read_file(dir.work() / (input + ".txt")),
              expected_listing(read_file(dir.work() / input)))
        << input;
  }
  for (const std::string& input : c.unlisted) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.work() / (input + ".txt")))) << input;
  }
  if (!c.partly.empty()) {
    std::size_t inputs = 0, listings = 0;
    for (const auto& entry : fs::directory_iterator(dir.work() / c.partly)) {
      ++(entry.path().string().ends_with(".txt") ? listings : inputs);
    }
    EXPECT_GT(listings, 0u) << "what the first read gave was not walked";
    EXPECT_LT(listings, inputs);
    return;
  }
  // Nothing listed outside what was asked, and nothing through a link.
  for (const auto& entry : fs::recursive_directory_iterator(dir.work())) {
    const std::string name = entry.path().lexically_relative(dir.work()).string();
    if (!name.ends_with(".txt") || !fs::is_regular_file(entry.symlink_status())) continue;
    const std::string input = name.substr(0, name.size() - 4);
    EXPECT_NE(std::find(c.listed.begin(), c.listed.end(), input), c.listed.end())
        << name << " was made";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Walk, ::testing::ValuesIn(walk_cases()),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Which names are inputs, and the done rule.

// FILE.txt beside a regular FILE is its listing; a .txt with nothing beside it is a user's input,
// and its own listing is then a listing, not an input, on the next run.
TEST(Inputs, ListingsAreNeverListed) {
  TempDir dir;
  put(dir.work() / "x", "x");
  put(dir.work() / "x.txt", "00 00 ");
  put(dir.work() / "notes.txt", "n");
  put(dir.work() / ".txt", "d");
  const Outcome first = tree(dir, {"."});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, "");
  EXPECT_EQ(read_file(dir.work() / "x.txt"), "78 ");
  EXPECT_EQ(read_file(dir.work() / "notes.txt.txt"), "6e ");
  EXPECT_EQ(read_file(dir.work() / ".txt.txt"), "64 ");
  EXPECT_FALSE(fs::exists(dir.work() / "x.txt.txt"));
  const auto before = snapshot(dir.work());
  const Outcome again = tree(dir, {"."});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "");
  EXPECT_TRUE(snapshot(dir.work()) == before) << differences(snapshot(dir.work()), before);
  EXPECT_FALSE(fs::exists(dir.work() / "notes.txt.txt.txt"));
}

// One input and what lies in its listing's place; then what --check says of it and what a listing
// run does with it.
struct DoneCase {
  std::string name;
  std::string input;
  std::optional<std::string> listing;  // none: no listing; else a regular file of these bytes
  std::int64_t listing_age_ns;         // how much older than the input the listing is
  std::string check_line;              // empty: done
  enum After { untouched, relisted, kept, refused } after;
  bool directory = false;  // the listing's place holds a directory
};
void PrintTo(const DoneCase& c, std::ostream* os) { *os << c.name; }

std::vector<DoneCase> done_cases() {
  const std::string in = random_bytes(1000, 3);
  const std::string whole = expected_listing(in);
  const std::string large = random_bytes(100000, 4);
  const std::string large_listing = expected_listing(large);
  std::string junk_tail = large_listing.substr(0, 200000) + "not cells at the end";
  std::string junk_middle = large_listing;
  junk_middle.replace(150000, 5, "junk!");
  // clang-format off
  return {
      {"Whole", in, whole, 0, "", DoneCase::untouched},
      {"NewerListing", in, whole, -1, "", DoneCase::untouched},
      {"NoListing", in, std::nullopt, 0, "no listing\n", DoneCase::relisted},
      {"OneByteShort", in, whole.substr(0, 2999), 0, "listing of 2,999 bytes, not 3,000\n",
       DoneCase::relisted},
      {"CutShort", in, whole.substr(0, 1200), 0, "listing of 1,200 bytes, not 3,000\n",
       DoneCase::relisted},
      {"OneByteLong", in, whole + "0", 0, "listing of 3,001 bytes, not 3,000\n",
       DoneCase::relisted},
      {"OlderByANanosecond", in, whole, 1, "listing older than the file\n", DoneCase::relisted},
      {"OneByteOlderByANanosecond", "\x01", "01 ", 1, "listing older than the file\n",
       DoneCase::relisted},
      // Seconds first, then nanoseconds.
      {"NewerBySecondsEarlierInItsSecond", in, whole, -999'999'000, "", DoneCase::untouched},
      {"OlderBySecondsLaterInItsSecond", in, whole, 999'999'000, "listing older than the file\n",
       DoneCase::relisted},
      {"OlderByASecond", in, whole, 1'000'000'000, "listing older than the file\n",
       DoneCase::relisted},
      {"EmptyInputOldEmptyListing", "", "", 1'000'000'000, "", DoneCase::untouched},
      {"EmptyInputNoListing", "", std::nullopt, 0, "no listing\n", DoneCase::relisted},
      {"EmptyInputListingNotEmpty", "", "61 ", 0, "listing of 3 bytes, not 0\n",
       DoneCase::relisted},
      {"ListingIsADirectory", in, std::nullopt, 0, "listing is not a regular file\n",
       DoneCase::refused, true},
      // Not made of cells: a user's own text is kept, whatever its length or age.
      {"UsersText", in, "hello world\n", 0, "listing of 12 bytes, not 3,000\n", DoneCase::kept},
      {"UsersTextOfTheRightLength", in, std::string(3000, 'q'), 1,
       "listing older than the file\n", DoneCase::kept},
      {"CapitalDigits", in, "4A 4B ", 0, "listing of 6 bytes, not 3,000\n", DoneCase::kept},
      {"NoSpaceBetweenCells", in, "4a4b4c", 0, "listing of 6 bytes, not 3,000\n", DoneCase::kept},
      {"OneByteOfText", in, "x", 0, "listing of 1 bytes, not 3,000\n", DoneCase::kept},
      {"DigitsOutOfRange", in, "4g ", 0, "listing of 3 bytes, not 3,000\n", DoneCase::kept},
      {"AfterTheDigits", in, "4/ ", 0, "listing of 3 bytes, not 3,000\n", DoneCase::kept},
      {"BeforeTheDigits", in, ":0 ", 0, "listing of 3 bytes, not 3,000\n", DoneCase::kept},
      {"EndsInTheMiddleOfACell", in, "4a 4", 0, "listing of 4 bytes, not 3,000\n",
       DoneCase::relisted},
      // Only each end of a long old file is read.
      {"LongListingWithATail", large, junk_tail, 0, "listing of 200,020 bytes, not 300,000\n",
       DoneCase::kept},
      {"LongListingCutShort", large, large_listing.substr(0, 200001), 0,
       "listing of 200,001 bytes, not 300,000\n", DoneCase::relisted},
      {"LongListingOlder", large, junk_middle, 1, "listing older than the file\n",
       DoneCase::relisted},
  };
  // clang-format on
}

class DoneRule : public ::testing::TestWithParam<DoneCase> {
 protected:
  // Lays the case out in a fresh tree: the input at a fixed time, its listing's place after.
  void lay_out(const TempDir& dir) {
    const DoneCase& c = GetParam();
    const fs::path input = dir.work() / "in", listing = dir.work() / "in.txt";
    put(input, c.input);
    const std::int64_t when = 1'700'000'000'123'456'789;
    set_mtime(input, when);
    if (c.directory) fs::create_directory(listing);
    if (c.listing) {
      put(listing, *c.listing);
      set_mtime(listing, when - c.listing_age_ns);
    }
    // A second input that is done, which neither run may touch.
    put(dir.work() / "other", "o");
    put(dir.work() / "other.txt", "6f ");
  }
};

TEST_P(DoneRule, Check) {
  const DoneCase& c = GetParam();
  TempDir dir;
  lay_out(dir);
  const auto before = snapshot(dir.work());
  const Outcome got = tree(dir, {"--check", "."});
  EXPECT_EQ(got.out, c.check_line.empty() ? "" : "./in: " + c.check_line);
  EXPECT_EQ(got.status, c.check_line.empty() ? 0 : 1);
  EXPECT_EQ(got.err, "");
  EXPECT_TRUE(snapshot(dir.work()) == before)
      << "--check changed" << differences(snapshot(dir.work()), before);
  EXPECT_EQ(done(dir.work() / "in"), c.check_line.empty()) << "the test's own rule disagrees";
}

TEST_P(DoneRule, List) {
  const DoneCase& c = GetParam();
  TempDir dir;
  lay_out(dir);
  const fs::path listing = dir.work() / "in.txt";
  const std::optional<Stamp> was = mtime(listing);
  const std::optional<Stamp> other_was = mtime(dir.work() / "other.txt");
  const Outcome got = tree(dir, {"."});
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(mtime(dir.work() / "other.txt"), other_was) << "a done listing was written again";
  switch (c.after) {
    case DoneCase::untouched:
    case DoneCase::relisted:
      EXPECT_EQ(got.status, 0);
      EXPECT_EQ(got.out, "");
      EXPECT_TRUE(read_file(listing) == expected_listing(c.input)) << "not the whole listing";
      if (c.after == DoneCase::untouched) {
        EXPECT_EQ(mtime(listing), was) << "a done listing was written again";
      } else {
        EXPECT_NE(mtime(listing), was) << "not listed again";
      }
      EXPECT_TRUE(done(dir.work() / "in"));
      break;
    case DoneCase::kept:
      EXPECT_EQ(got.status, 1);
      EXPECT_EQ(got.out, "./in: " + std::string(kKept));
      EXPECT_TRUE(read_file(listing) == *c.listing) << "a user's text was replaced";
      EXPECT_EQ(mtime(listing), was);
      break;
    case DoneCase::refused:
      EXPECT_EQ(got.status, 1);
      EXPECT_EQ(got.out, "./in: " + std::string(hextext::testing::kNoOutput));
      break;
  }
  if (c.after != DoneCase::kept) return;
  // Asked, it replaces the text as any old listing.
  const Outcome forced = tree(dir, {"--force", "."});
  EXPECT_EQ(forced.status, 0);
  EXPECT_EQ(forced.out, "");
  EXPECT_TRUE(read_file(listing) == expected_listing(c.input)) << "--force did not replace it";
  EXPECT_EQ(mtime(dir.work() / "other.txt"), other_was) << "a done listing was written again";
}

INSTANTIATE_TEST_SUITE_P(Cases, DoneRule, ::testing::ValuesIn(done_cases()),
                         [](const auto& info) { return info.param.name; });

// Times past January 2038, which a 32-bit time_t cannot hold: with one, the C library's stat fails
// for such a file and the conversion calls it not found. Looked at through stat alone: the C++
// library's own file system calls are built with a 32-bit time_t on 32-bit targets, and fail.
TEST(DoneRule, TimesPast2038) {
  TempDir dir;
  const fs::path input = dir.work() / "in", listing = dir.work() / "in.txt";
  put(input, "late");
  put(listing, expected_listing("late"));
  const std::int64_t late = 2'240'000'000'123'456'789;  // in 2040
  const auto modified = [](const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path << ": " << std::strerror(errno);
    return std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
  };
  set_mtime(input, late);
  set_mtime(listing, late + 1);
  Outcome got = tree(dir, {"--check", "."});
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.status, 0);
  got = tree(dir, {"."});
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(modified(listing), late + 1) << "a done listing was written again";
  // Older by a nanosecond: listed again, whole.
  set_mtime(listing, late - 1);
  got = tree(dir, {"."});
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.status, 0);
  EXPECT_NE(modified(listing), late - 1) << "not listed again";
  // Back to a time the C++ library can look at, for the directory's removal.
  set_mtime(input, 1'700'000'000'000'000'000);
  set_mtime(listing, 1'700'000'000'000'000'000);
  EXPECT_EQ(read_file(listing), expected_listing("late"));
}

// An input past a third of 2^64 bytes, as a sparse file on tmpfs may be: three times its length
// is more than 64 bits hold, so a listing of that product cut to 64 bits is not done, and the
// length it should have is said whole.
TEST(DoneRule, ListingLengthPast64Bits) {
  // The suite's own TMPDIR may take no file past a few TiB (ext4); tmpfs takes any below 2^63.
  const std::string tmpdir = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "";
  ::setenv("TMPDIR", "/dev/shm", 1);
  const TempDir dir;
  if (tmpdir.empty()) {
    ::unsetenv("TMPDIR");
  } else {
    ::setenv("TMPDIR", tmpdir.c_str(), 1);
  }
  // A soft limit of file sizes over the suite (tools/mutate.py's, against a mutant that writes for
  // ever) is lifted as far as the hard limit, for the two files to be made.
  rlimit file_size{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &file_size), 0);
  file_size.rlim_cur = file_size.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &file_size), 0);
  const std::uint64_t size = 6'200'000'000'000'000'000;
  const fs::path input = dir.work() / "in", listing = dir.work() / "in.txt";
  put(input, "");
  put(listing, "");
  if (::truncate(input.c_str(), off_t(size)) != 0 ||
      ::truncate(listing.c_str(), off_t(size * 3)) != 0) {
    GTEST_SKIP() << "no file of 6.2 EB here: " << std::strerror(errno);
  }
  const Outcome got = tree(dir, {"--check", "."});
  EXPECT_EQ(got.out,
            "./in: listing of 153,255,926,290,448,384 bytes, not 18,600,000,000,000,000,000\n");
  EXPECT_EQ(got.status, 1);
}

// A tree in every state at once: --check names each input not done with its reason, --left each
// name ending in a NUL, and neither writes a byte.
class NotDone : public ::testing::Test {
 protected:
  void SetUp() override {
    put(dir_.work() / "t" / "done", "d");
    put(dir_.work() / "t" / "done.txt", "64 ");
    put(dir_.work() / "t" / "line\nbreak", "n");
    put(dir_.work() / "t" / "sub" / "short", "abc");
    put(dir_.work() / "t" / "sub" / "short.txt", "61 62 ");
    put(dir_.work() / "t" / "-dash", "");
  }
  TempDir dir_;
};

TEST_F(NotDone, CheckNamesEach) {
  const auto before = snapshot(dir_.work());
  const Outcome got = tree(dir_, {"--check", "t"});
  const std::multiset<std::string> expected{"t/line\nbreak: no listing\n",
                                            "t/sub/short: listing of 6 bytes, not 9\n",
                                            "t/-dash: no listing\n"};
  EXPECT_EQ(lines_in(got.out, expected), expected);
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err, "");
  EXPECT_TRUE(snapshot(dir_.work()) == before);
}

TEST_F(NotDone, LeftNamesEachEndingInANul) {
  const auto before = snapshot(dir_.work());
  const Outcome got = tree(dir_, {"--left", "t"});
  std::multiset<std::string> names;
  for (std::size_t at = 0; at < got.out.size();) {
    const std::size_t end = got.out.find('\0', at);
    ASSERT_NE(end, std::string::npos) << "a name not ended by a NUL";
    names.insert(got.out.substr(at, end - at));
    at = end + 1;
  }
  EXPECT_EQ(names, (std::multiset<std::string>{"t/line\nbreak", "t/sub/short", "t/-dash"}));
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err, "");
  EXPECT_TRUE(snapshot(dir_.work()) == before);

  // What --left names, another run takes with -0, and then the tree is done.
  write_file(dir_.root() / "left", got.out);
  const Outcome listed =
      tree(dir_, Launch{.args = {"-0"}, .stdin_path = (dir_.root() / "left").string()});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out, "");
  for (const Outcome& after : {tree(dir_, {"--left", "t"}), tree(dir_, {"--check", "t"})}) {
    EXPECT_EQ(after.status, 0);
    EXPECT_EQ(after.out, "");
  }
}

// Names read from a list, each ending in a NUL (the last may lack it), from standard input or a
// file, after the command line's; a directory named there is walked.
TEST(From, NulEndedNames) {
  struct Source {
    std::string name;
    std::vector<std::string> args;
    bool on_stdin;
  };
  for (const Source& s :
       {Source{"-0", {"-0"}, true}, Source{"--null", {"--null", "x"}, true},
        Source{"--from=-", {"--from=-"}, true}, Source{"--from FILE", {"--from", "../list"}, false},
        Source{"--from=FILE", {"--from=../list", "x"}, false}}) {
    SCOPED_TRACE(s.name);
    TempDir dir;
    put(dir.work() / "x", "x");
    put(dir.work() / "a\nb", "ab");
    put(dir.work() / "d" / "e", "e");
    put(dir.work() / "not named", "n");
    const std::string list = std::string("a\nb\0d\0nope\0x", 12);
    write_file(dir.root() / "list", list);
    const Outcome got =
        tree(dir, Launch{.args = s.args,
                         .stdin_path = s.on_stdin ? (dir.root() / "list").string() : "/dev/null"});
    EXPECT_EQ(got.out, "nope: no such file or directory\n");
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(read_file(dir.work() / "a\nb.txt"), "61 62 ");
    EXPECT_EQ(read_file(dir.work() / "d" / "e.txt"), "65 ");
    EXPECT_EQ(read_file(dir.work() / "x.txt"), "78 ");
    EXPECT_FALSE(fs::exists(dir.work() / "not named.txt"));
  }
  // With standard input closed, the list opens as descriptor 0, which is a list like any other;
  // one of a single byte is read whole.
  TempDir dir;
  put(dir.work() / "x", "x");
  write_file(dir.root() / "list", "x");
  const Outcome got = tree(dir, Launch{.args = {"--from", "../list"}, .stdin_path = ""});
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(read_file(dir.work() / "x.txt"), "78 ");
  // Without --from or -0, standard input holds no names.
  put(dir.work() / "y", "y");
  write_file(dir.root() / "names", std::string("y\0", 2));
  const Outcome plain =
      tree(dir, Launch{.args = {"x"}, .stdin_path = (dir.root() / "names").string()});
  EXPECT_EQ(plain.status, 0);
  EXPECT_FALSE(fs::exists(dir.work() / "y.txt")) << "standard input was read for names";
}

// A run over a done tree writes nothing and says nothing.
TEST(DoneTree, RerunListsNothing) {
  TempDir dir;
  hostile_tree(dir.work() / "a", 1);
  fs::remove(dir.work() / "a" / "full.txt");
  fs::remove(dir.work() / "a" / "same-sym.txt");
  fs::remove(dir.work() / "a" / "same-hard.txt");
  fs::remove_all(dir.work() / "a" / "dirlisting.txt");
  fs::remove_all(dir.work() / "a" / std::string(100, 'd'));
  ASSERT_EQ(tree(dir, {"a"}).status, 0);
  std::map<std::string, std::optional<Stamp>> stamps;
  for (const auto& entry : fs::recursive_directory_iterator(dir.work())) {
    stamps[entry.path().string()] = mtime(entry.path());
  }
  const auto before = snapshot(dir.work());
  const Outcome again = tree(dir, {"a"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "");
  EXPECT_TRUE(snapshot(dir.work()) == before);
  for (const auto& [path, stamp] : stamps) EXPECT_EQ(mtime(path), stamp) << path;
}

// ---------------------------------------------------------------------------------------------
// Killed and interrupted.

// Many small files and a few larger ones, each of its own bytes.
std::vector<std::string> many_files(const fs::path& root, std::size_t count, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t size = i % 100 == 0 ? 600000 : gen() % 20000;
    const std::string name = "d" + std::to_string(i % 7) + "/f" + std::to_string(i);
    put(root / name, random_bytes(size, seed + unsigned(i)));
    names.push_back(name);
  }
  return names;
}

// Every input's listing is there and exact.
void expect_all_listed(const fs::path& root, const std::vector<std::string>& names) {
  std::size_t wrong = 0;
  for (const std::string& name : names) {
    const std::string got = read_file(root / (name + ".txt"));
    const std::string want = expected_listing(read_file(root / name));
    if (got != want) {
      const auto first = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
      ADD_FAILURE() << name << ".txt is not its whole listing: " << got.size() << " bytes of "
                    << want.size() << ", the first difference at " << first.first - got.begin();
      if (++wrong == 5) return;
    }
  }
}

// The whole run's process group killed at a random point, then the same command: every listing
// whole, and those that were done before the rerun not written again.
TEST(Killed, RerunRedoesOnlyWhatIsNotDone) {
  TempDir dir;
  const std::vector<std::string> names = many_files(dir.work() / "t", 1500, 7);
  // How long a whole run takes here, on a copy, so that the kill falls within a run.
  fs::copy(dir.work() / "t", dir.work() / "copy", fs::copy_options::recursive);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(tree(dir, {"copy"}).status, 0);
  const auto whole_run = std::chrono::steady_clock::now() - started;
  fs::remove_all(dir.work() / "copy");

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 gen(seed);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(whole_run).count();
  int killed = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Each round from a tree part listed, part not.
    for (std::size_t i = round; i < names.size(); i += 2) {
      fs::remove(dir.work() / "t" / (names[i] + ".txt"));
    }
    {
      TreeRun run(dir, Launch{.args = {"t"}, .own_group = true});
      std::this_thread::sleep_for(std::chrono::microseconds(gen() % (span / 2 + 1)));
      ::kill(-run.pid(), SIGKILL);
      const Outcome got = run.wait();
      // A run that ended first has tested nothing, but its rerun still must list nothing.
      if (got.signal == SIGKILL) ++killed;
    }
    std::map<std::string, std::optional<Stamp>> done_before;
    for (const std::string& name : names) {
      if (done(dir.work() / "t" / name)) {
        done_before[name] = mtime(dir.work() / "t" / (name + ".txt"));
      }
    }
    const Outcome rerun = tree(dir, {"t"});
    EXPECT_EQ(rerun.status, 0);
    EXPECT_EQ(rerun.out, "");
    expect_all_listed(dir.work() / "t", names);
    for (const auto& [name, stamp] : done_before) {
      EXPECT_EQ(mtime(dir.work() / "t" / (name + ".txt")), stamp) << name << " was listed again";
    }
  }
  EXPECT_GT(killed, 0) << "every run ended before its kill";
}

// The process whose descriptors include path, among hextext-tree's but other_than.
std::optional<pid_t> holder_of(const fs::path& path, pid_t other_than = -1) {
  const fs::path target = fs::canonical(path);
  for (const auto& proc : fs::directory_iterator("/proc")) {
    const std::string pid = proc.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (read_file(proc.path() / "comm") != "hextext-tree\n" || pid == std::to_string(other_than)) {
      continue;
    }
    std::error_code error;
    for (const auto& fd : fs::directory_iterator(proc.path() / "fd", error)) {
      if (fs::read_symlink(fd.path(), error) == target) return pid_t(std::stol(pid));
    }
  }
  return std::nullopt;
}

// A worker killed while it lists a file costs that file alone, named; the rerun lists it. The
// file's writes are held by strace (a quarter of a second each), so that the kill falls in the
// middle of its listing whatever the machine's speed.
class WorkerKilled : public ::testing::TestWithParam<const char*> {};

TEST_P(WorkerKilled, CostsItsFileAlone) {
  SKIP_WITHOUT_STRACE();
  TempDir dir;
  const std::vector<std::string> names = many_files(dir.work() / "t", 200, 8);
  const std::string big = random_bytes(std::size_t{4} << 20, 9);
  // First, so that the names given to its worker after it are handed out again.
  put(dir.work() / "big", big);
  const fs::path listing = dir.work() / "big.txt";
  // Two files before it, which its worker has finished and not yet reported on when it dies.
  put(dir.work() / "s1", "1");
  put(dir.work() / "s2", "2");
  TreeRun run(dir, Launch{.args = {"-j", GetParam(), "--progress", "s1", "s2", "big", "t"},
                          .wrapper = strace(dir.root() / "trace",
                                            {"-P", listing.string(), "-e", "trace=write", "-e",
                                             "inject=write:delay_exit=250000"})});
  std::optional<pid_t> worker;
  ASSERT_TRUE(wait_until([&] { return fs::exists(listing) && fs::file_size(listing) > 0; }));
  ASSERT_TRUE(wait_until([&] { return (worker = holder_of(listing)).has_value(); }));
  ASSERT_EQ(::kill(*worker, SIGKILL), 0);
  const Outcome got = run.wait();
  EXPECT_EQ(got.out, "big: its listing stopped: the worker listing it ended by signal 9\n");
  EXPECT_EQ(got.status, 1);
  // Every other file is answered for: listed, or found done when handed out again.
  EXPECT_TRUE(std::regex_search(got.err, std::regex(", 1 failed, 0 left, in [0-9.:]+( s)?\n$")))
      << got.err;
  expect_all_listed(dir.work() / "t", names);
  expect_all_listed(dir.work(), {"s1", "s2"});
  EXPECT_FALSE(done(dir.work() / "big")) << "the listing cut short passes for done";

  const Outcome rerun = tree(dir, {"s1", "s2", "big", "t"});
  EXPECT_EQ(rerun.status, 0);
  EXPECT_EQ(rerun.out, "");
  EXPECT_TRUE(read_file(listing) == expected_listing(big)) << "not listed whole by the rerun";
}

// One worker: the one started in its place takes the rest of its names.
INSTANTIATE_TEST_SUITE_P(Jobs, WorkerKilled, ::testing::Values("1", "3"),
                         [](const auto& info) { return std::string("j") + info.param; });

// A listing held part way: its place is a FIFO that the test reads only when it chooses, so that
// a worker is in the middle of the file for as long as the test wants.
class Held {
 public:
  explicit Held(const fs::path& input) : listing_(input.string() + ".txt") {
    bytes_ = random_bytes(1 << 20, 10);
    put(input, bytes_);
    if (::mkfifo(listing_.c_str(), 0644) != 0) ADD_FAILURE() << "no FIFO";
    // Open already, so that the worker's open does not wait; it fills the pipe and waits there.
    fd_ = ::open(listing_.c_str(), O_RDONLY | O_NONBLOCK);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Until the worker has written its first cells.
  bool started() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 60000) == 1 && (p.revents & POLLIN) != 0;
  }
  // Reads the listing to its end: whether it is whole.
  bool whole() {
    ::fcntl(fd_, F_SETFL, 0);
    std::string got;
    char buf[65536];
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) got.append(buf, std::size_t(n));
    return got == expected_listing(bytes_);
  }

 private:
  std::string listing_;
  std::string bytes_;
  int fd_ = -1;
};

// Small files under t, which a run given "held t" reaches after the held file.
std::vector<std::string> names_after_held(const TempDir& dir) {
  std::vector<std::string> rest;
  for (int i = 0; i < 30; ++i) {
    rest.push_back(std::string("t/f").append(std::to_string(i)));
    put(dir.work() / rest.back(), "r");
  }
  return rest;
}

// The only worker killed once the walk has handed out every name: one in its place takes the
// names it had not reached, and the file it was on is named.
TEST(Killed, LastWorkerIsReplacedForTheNamesLeft) {
  // Under qemu-user the worker holding the file was not found among the emulator's processes
  // (arm64, 3 January 2027); natively, and on i386, which runs on the kernel itself, it is.
  if (!kEmulator.empty())
    GTEST_SKIP() << "the worker holding the file is not found under an emulator";
  TempDir dir;
  Held held(dir.work() / "held");
  const std::vector<std::string> rest = names_after_held(dir);
  TreeRun run(dir, Launch{.args = {"-j", "1", "held", "t"}});
  ASSERT_TRUE(held.started());
  // The parent holds the test's own end of the FIFO, inherited.
  const std::optional<pid_t> worker = holder_of(dir.work() / "held.txt", run.pid());
  ASSERT_TRUE(worker.has_value());
  ASSERT_EQ(::kill(*worker, SIGKILL), 0);
  const Outcome got = run.wait();
  EXPECT_EQ(got.out, "held: its listing stopped: the worker listing it ended by signal 9\n");
  EXPECT_EQ(got.status, 1);
  expect_all_listed(dir.work(), rest);
}

// The pipes a process holds open, each by its inode ("pipe:[N]"), once for each end it holds.
std::multiset<std::string> pipes_of(pid_t pid) {
  std::multiset<std::string> pipes;
  std::error_code error;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::string target = fs::read_symlink(fd.path(), error).string();
    if (target.starts_with("pipe:")) pipes.insert(std::move(target));
  }
  return pipes;
}

struct Interrupt {
  std::string name;
  int signal;
  bool group;  // sent to the whole process group, as a terminal's Ctrl-C is
};
void PrintTo(const Interrupt& i, std::ostream* os) { *os << i.name; }

class Interrupted : public ::testing::TestWithParam<Interrupt> {};

// Asked to stop while one worker lists a file: that file is finished whole, none after it is
// started, and the run ends by the signal.
TEST_P(Interrupted, FinishesWhatItListsAndStartsNothing) {
  TempDir dir;
  Held held(dir.work() / "held");
  const std::vector<std::string> rest = names_after_held(dir);
  TreeRun run(dir, Launch{.args = {"-j", "1", "--progress", "held", "t"}, .own_group = true});
  ASSERT_TRUE(held.started());
  // The parent holds both ends of the workers' channel of names until its walk has ended, then
  // the reading end alone, and that too once it is asked to stop. Under an emulator the walk
  // may still be going when the held file is reached.
  std::multiset<std::string> pipes;
  ASSERT_TRUE(wait_until([&] {
    pipes = pipes_of(run.pid());
    return std::adjacent_find(pipes.begin(), pipes.end()) == pipes.end();
  }));
  ASSERT_EQ(::kill(GetParam().group ? -run.pid() : run.pid(), GetParam().signal), 0);
  // kill() returns before the signal is handled. Let the held file go only once it has been,
  // or the worker could go on to the next name before it has been asked to stop.
  ASSERT_TRUE(wait_until([&] { return pipes_of(run.pid()).size() < pipes.size(); }));
  EXPECT_TRUE(held.whole()) << "the file being listed was not finished";
  const Outcome got = run.wait();
  EXPECT_EQ(got.signal, GetParam().signal);
  EXPECT_EQ(got.out, "");
  EXPECT_TRUE(std::regex_search(got.err, std::regex("1 listed, 0 failed, [0-9,]+\\+ left "
                                                    "\\(interrupted\\), in [0-9.]+ s\n$")))
      << got.err;
  for (const std::string& name : rest) {
    EXPECT_FALSE(fs::exists(dir.work() / (name + ".txt"))) << name << " was started";
  }
  // And the next run does the rest.
  fs::remove(dir.work() / "held.txt");
  const Outcome rerun = tree(dir, {"held", "t"});
  EXPECT_EQ(rerun.status, 0);
  expect_all_listed(dir.work(), rest);
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         ::testing::Values(Interrupt{"CtrlC", SIGINT, true},
                                           Interrupt{"Int", SIGINT, false},
                                           Interrupt{"Term", SIGTERM, false},
                                           Interrupt{"Hangup", SIGHUP, false},
                                           Interrupt{"TermToTheGroup", SIGTERM, true}),
                         [](const auto& info) { return info.param.name; });

// Two runs over one tree at once lose nothing: both end, and every listing is whole.
TEST(SideBySide, TwoRunsOverOneTree) {
  TempDir dir;
  const std::vector<std::string> names = many_files(dir.work() / "t", 1500, 11);
  TreeRun first(dir, Launch{.args = {"-j", "4", "t"}, .tag = "1"});
  TreeRun second(dir, Launch{.args = {"-j", "4", "t"}, .tag = "2"});
  for (TreeRun* run : {&first, &second}) {
    const Outcome got = run->wait();
    EXPECT_EQ(got.signal, 0);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, "");
  }
  expect_all_listed(dir.work() / "t", names);
  EXPECT_EQ(tree(dir, {"--check", "t"}).status, 0);
}

// ---------------------------------------------------------------------------------------------
// What it says: standard output for failures only, the progress line on a terminal.

// A standard output that takes no line, a full device or a pipe whose reader has left: the run
// lists what it can and says so by its status, 1, ending by no signal.
class OutputFails : public ::testing::TestWithParam<const char*> {};

TEST_P(OutputFails, ListsTheRestAndEndsWithStatusOne) {
  TempDir dir;
  put(dir.work() / "bad", "x");
  fs::create_directory(dir.work() / "bad.txt");
  put(dir.work() / "good", "hi");
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ::close(ends[0]);
  Launch launch{.args = {"-j", "1", "bad", "good"}};
  if (std::string(GetParam()) == "pipe") {
    launch.stdout_fd = ends[1];
  } else {
    launch.stdout_path = GetParam();
  }
  TreeRun run(dir, launch);
  const Outcome got = run.wait();
  ::close(ends[1]);
  EXPECT_EQ(got.signal, 0);
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(read_file(dir.work() / "good.txt"), "68 69 ");
}

INSTANTIATE_TEST_SUITE_P(Outputs, OutputFails, ::testing::Values("/dev/full", "pipe"),
                         [](const auto& info) {
                           return std::string(info.param) == "pipe" ? "ReaderLeft" : "FullDevice";
                         });

// Runs in a pseudo-terminal of script(1)'s, where it can make one.
class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kEmulator.empty()) GTEST_SKIP() << "script would run the emulator, not the program";
    if (std::system("script -qec true /dev/null </dev/null >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "script(1) cannot make a pseudo-terminal here";
    }
  }
};

TEST_F(Terminal, LineAndSummary) {
  TempDir dir;
  Held held(dir.work() / "held");
  put(dir.work() / "bad", "x");
  fs::create_directory(dir.work() / "bad.txt");
  TreeRun run(dir, Launch{.args = {"-j", "2", "held", "bad"}, .terminal = true});
  ASSERT_TRUE(held.started());
  // The line is drawn while the held file is listed, a tenth of a second after the start.
  ASSERT_TRUE(wait_until([&] { return run.out_so_far().find(" files") != std::string::npos; }))
      << run.out_so_far();
  EXPECT_TRUE(held.whole());
  const Outcome got = run.wait();
  EXPECT_EQ(got.status, 1);
  EXPECT_TRUE(
      std::regex_search(got.out, std::regex("\r[0-9,]+ of [0-9,]+\\+? files, [^\r\n]*\x1b\\[K")))
      << got.out;
  EXPECT_NE(got.out.find("bad: Unable to create output file.\r\n"), std::string::npos) << got.out;
  EXPECT_TRUE(
      std::regex_search(got.out, std::regex("1 listed, 1 failed, 0 left, in [0-9.]+ s\r\n$")))
      << got.out;

  // --quiet: the failure line alone.
  const Outcome quiet = tree(dir, Launch{.args = {"--quiet", "bad"}, .terminal = true});
  EXPECT_EQ(quiet.out, "bad: Unable to create output file.\r\n");
  EXPECT_EQ(quiet.status, 1);
}

TEST(Progress, NoneWhenPipedUnlessAsked) {
  TempDir dir;
  put(dir.work() / "good", "g");
  put(dir.work() / "bad", "x");
  fs::create_directory(dir.work() / "bad.txt");
  const Outcome piped = tree(dir, {"good", "bad"});
  EXPECT_EQ(piped.out, "bad: Unable to create output file.\n");
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(piped.status, 1);
  fs::remove(dir.work() / "good.txt");
  const Outcome asked = tree(dir, {"--progress", "good", "bad"});
  EXPECT_EQ(asked.out, "bad: Unable to create output file.\n");
  EXPECT_TRUE(
      // The summary, after a progress line cleared where the run took more than a tenth of a
      // second (under an emulator).
      std::regex_search(asked.err, std::regex("(^|\r\x1b\\[K)1 listed, 1 failed, 0 left, in "
                                              "[0-9.]+ s\n$")))
      << asked.err;
  const Outcome again = tree(dir, {"--progress", "good", "bad"});
  EXPECT_TRUE(std::regex_search(
      again.err, std::regex("0 listed, 1 already done, 1 failed, 0 left, in [0-9.]+ s\n$")))
      << again.err;
  const Outcome check = tree(dir, {"--progress", "--check", "good", "bad"});
  EXPECT_TRUE(std::regex_search(check.err, std::regex("1 done, 1 not done, in [0-9.]+ s\n$")))
      << check.err;
  const Outcome quiet = tree(dir, {"--progress", "-q", "good", "bad"});
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(quiet.out, "bad: Unable to create output file.\n");
}

// An empty input's listing is done once it is there, even one this run made; a file whose length
// says nothing of what it holds (in /proc) is listed.
TEST(Progress, InputsOfNoLength) {
  TempDir dir;
  put(dir.work() / "empty", "");
  fs::create_symlink("/proc/version", dir.work() / "version");
  const Outcome got = tree(dir, {"--progress", "empty", "version"});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, "");
  EXPECT_TRUE(std::regex_search(
      got.err, std::regex("(^|\r\x1b\\[K)1 listed, 1 already done, 0 failed, 0 left, in "
                          "[0-9.]+ s\n$")))
      << got.err;
  EXPECT_EQ(read_file(dir.work() / "empty.txt"), "");
  EXPECT_EQ(read_file(dir.work() / "version.txt"), expected_listing(read_file("/proc/version")));
}

// The line while the run goes on: none done while the worker holds its first file; once the walk
// has ended, done of found, failures and the time left; then cleared for the summary.
TEST_F(Terminal, TheLineAsTheRunGoes) {
  TempDir dir;
  Held first(dir.work() / "first");
  for (int i = 0; i < 99; ++i) put(dir.work() / "t" / ("f" + std::to_string(i)), "x");
  put(dir.work() / "t" / "bad", "x");
  fs::create_directory(dir.work() / "t" / "bad.txt");
  Held last(dir.work() / "last");
  TreeRun run(dir, Launch{.args = {"-j", "1", "first", "t", "last"}, .terminal = true});
  ASSERT_TRUE(first.started());
  const auto drawn = [&](const char* pattern) {
    const std::regex line(pattern);
    return wait_until([&] { return std::regex_search(run.out_so_far(), line); });
  };
  // The walk may have ended by then (it runs ahead of the workers) or not.
  EXPECT_TRUE(
      drawn("\r0 of [0-9]+(\\+ files, 0\\.0 MB, 0 files/s, still walking| files, 0\\.0 MB, 0 "
            "files/s)\x1b\\[K"))
      << run.out_so_far();
  EXPECT_TRUE(first.whole());
  ASSERT_TRUE(last.started());
  EXPECT_TRUE(
      // Workers report a few files at a time: of the 101 before the last, those of its batch
      // may not be counted yet.
      drawn("\r(9[3-9]|10[01]) of 102 files, 1\\.0 MB, [0-9,]+ files/s(, 1 failed)?, "
            "[0-9]+\\.[0-9] s left\x1b\\[K"))
      << run.out_so_far();
  EXPECT_TRUE(last.whole());
  const Outcome got = run.wait();
  EXPECT_EQ(got.status, 1);
  EXPECT_TRUE(std::regex_search(
      got.out, std::regex("\r\x1b\\[K101 listed, 1 failed, 0 left, in [0-9]+\\.[0-9] s\r\n$")))
      << got.out;
}

// Cut to the terminal's width, so that it never wraps.
TEST_F(Terminal, NoWiderThanItIs) {
  TempDir dir;
  Held held(dir.work() / "held");
  for (int i = 0; i < 30; ++i) put(dir.work() / "t" / ("f" + std::to_string(i)), "x");
  TreeRun run(dir, Launch{.args = {"-j", "1", "held", "t"}, .terminal = true, .columns = 20});
  ASSERT_TRUE(held.started());
  // Drawn once a tenth of a second has passed, cut short of the 20th column.
  const std::regex line("\r([^\r\x1b]+)\x1b\\[K");
  EXPECT_TRUE(wait_until([&] { return std::regex_search(run.out_so_far(), line); }))
      << run.out_so_far();
  EXPECT_TRUE(held.whole());
  const Outcome got = run.wait();
  EXPECT_EQ(got.status, 0);
  for (auto it = std::sregex_iterator(got.out.begin(), got.out.end(), line);
       it != std::sregex_iterator(); ++it) {
    EXPECT_LT((*it)[1].length(), 20) << (*it)[1];
  }
  EXPECT_NE(got.out.find("31 listed, 0 failed, 0 left"), std::string::npos) << got.out;
}

// ---------------------------------------------------------------------------------------------
// The progress line's words, drawn by the parent's own code at times the test chooses: what a
// run of minutes shows, which no test here waits for.

// What fn wrote to standard error.
std::string stderr_of(const std::function<void()>& fn) {
  const TempDir dir;
  const fs::path path = dir.root() / "err";
  const int saved = ::dup(2);
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (saved < 0 || file < 0 || ::dup2(file, 2) < 0) {
    ADD_FAILURE() << "standard error could not be captured";
    return {};
  }
  fn();
  ::dup2(saved, 2);
  ::close(saved);
  ::close(file);
  return read_file(path);
}

using hextext::tree::Counts;
using hextext::tree::Progress;
constexpr std::uint64_t kSecond = 1'000'000'000;

TEST(ProgressLine, Summary) {
  struct Row {
    bool listing;
    Counts counts;
    std::uint64_t ns;
    bool interrupted;
    std::string_view line;
  };
  // clang-format off
  const Row rows[] = {
      {true, {.found = 5, .listed = 3, .failed = 1}, 2'500'000'000, false,
       "3 listed, 1 failed, 1 left, in 2.5 s\n"},
      {true, {.found = 6, .listed = 2, .done = 4}, 40'000'000, false,
       "2 listed, 4 already done, 0 failed, 0 left, in 0.0 s\n"},
      {true, {.found = 1'234'567, .listed = 1'000}, 1'000'000'000, true,
       "1,000 listed, 0 failed, 1,233,567+ left (interrupted), in 1.0 s\n"},
      {true, {.found = 1, .listed = 1}, 125 * kSecond, false, "1 listed, 0 failed, 0 left, in 2:05\n"},
      {true, {.found = 1, .listed = 1}, 59'999'000'000, false, "1 listed, 0 failed, 0 left, in 60.0 s\n"},
      {true, {.found = 1, .listed = 1}, 60 * kSecond, false, "1 listed, 0 failed, 0 left, in 1:00\n"},
      {false, {.found = 7, .done = 5, .not_done = 2}, 300'000'000, false, "5 done, 2 not done, in 0.3 s\n"},
      {false, {.found = 8, .done = 5, .failed = 1, .not_done = 2}, 0, false,
       "5 done, 2 not done, 1 failed, in 0.0 s\n"},
      {false, {.found = 7, .done = 5, .not_done = 2}, 3601 * kSecond, true,
       "5 done, 2+ not done (interrupted), in 60:01\n"},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.line));
    EXPECT_EQ(stderr_of([&] {
                Progress progress(true, row.listing, 7);
                progress.finish(row.counts, 7 + row.ns, row.interrupted);
              }),
              row.line);
    EXPECT_EQ(stderr_of([&] {
                Progress progress(false, row.listing, 7);
                progress.update(row.counts, 7 + row.ns + kSecond);
                progress.finish(row.counts, 7 + row.ns, row.interrupted);
              }),
              "")
        << "drawn though not shown";
  }
}

TEST(ProgressLine, Line) {
  struct Row {
    bool listing;
    Counts counts;
    std::uint64_t ns;
    std::string_view line;  // between "\r" and "\x1b[K"
  };
  // clang-format off
  const Row rows[] = {
      {true, {.found = 10}, kSecond / 10, "0 of 10+ files, 0.0 MB, 0 files/s, still walking"},
      {true, {.found = 4'000, .listed = 990, .done = 5, .failed = 3, .bytes = 12'345'678,
              .walking = false}, 2 * kSecond,
       "998 of 4,000 files, 12.3 MB, 499 files/s, 3 failed, 6.0 s left"},
      {true, {.found = 1'000, .listed = 10, .walking = false}, kSecond,
       "10 of 1,000 files, 0.0 MB, 10 files/s, 1:39 left"},
      {true, {.found = 20, .listed = 20, .bytes = 2'000'000, .walking = false}, 4 * kSecond,
       "20 of 20 files, 2.0 MB, 5 files/s"},
      // None answered yet: no time left to tell. Fewer than one a second: a time all the same.
      {true, {.found = 5, .walking = false}, kSecond, "0 of 5 files, 0.0 MB, 0 files/s"},
      {true, {.found = 3, .listed = 1, .walking = false}, 2 * kSecond,
       "1 of 3 files, 0.0 MB, 0 files/s, 4.0 s left"},
      {false, {.found = 9, .done = 5, .not_done = 4, .walking = false}, kSecond,
       "9 of 9 files, 9 files/s"},
      {false, {.found = 30, .done = 5, .failed = 1, .not_done = 4}, 2 * kSecond,
       "10 of 30+ files, 5 files/s, 1 failed, still walking"},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.line));
    const std::string drawn = stderr_of([&] {
      Progress progress(true, row.listing, 5);
      progress.update(row.counts, 5 + row.ns);
    });
    EXPECT_EQ(drawn, "\r" + std::string(row.line) + "\x1b[K");
  }
}

// At most ten times a second, cleared before the summary, and cut to the width (80 columns where
// standard error is not a terminal) so that it never wraps.
TEST(ProgressLine, Redrawn) {
  const Counts counts{.found = 3, .listed = 1};
  const std::string line = "\r1 of 3+ files, 0.0 MB, ";
  const std::string all = stderr_of([&] {
    Progress progress(true, true, 0);
    progress.update(counts, kSecond / 10 - 1);
    hextext::tree::sys::write_all(2, {"|", 1});
    progress.update(counts, kSecond / 10);
    hextext::tree::sys::write_all(2, {"|", 1});
    progress.update(counts, kSecond / 10 + kSecond / 10 - 1);
    hextext::tree::sys::write_all(2, {"|", 1});
    progress.update(counts, 2 * kSecond / 10);
    hextext::tree::sys::write_all(2, {"|", 1});
    progress.finish(counts, 3 * kSecond / 10, false);
  });
  const std::regex expected(
      "^\\|\r1 of 3\\+ files, 0\\.0 MB, 10 files/s, still walking\x1b\\[K\\|\\|"
      "\r1 of 3\\+ files, 0\\.0 MB, 5 files/s, still walking\x1b\\[K\\|"
      "\r\x1b\\[K1 listed, 0 failed, 2 left, in 0\\.3 s\n$");
  EXPECT_TRUE(std::regex_search(all, expected)) << all;
  const std::string wide = stderr_of([] {
    Progress progress(true, true, 0);
    progress.update({.found = UINT64_MAX,
                     .listed = UINT64_MAX / 2,
                     .failed = UINT64_MAX / 4,
                     .bytes = UINT64_MAX},
                    kSecond);
  });
  ASSERT_TRUE(wide.ends_with("\x1b[K"));
  EXPECT_EQ(wide.size(), 80 + 3) << wide;
  EXPECT_TRUE(wide.starts_with("\r13,835,058,055,282,163,710 of 18,446,744,073,709,551,615+ files"))
      << wide;
}

// ---------------------------------------------------------------------------------------------
// Limits: long names, long lists, deep trees, no processes.

// Names past hextext's 256 bytes, in batches past what a worker reads at once, and one past what
// any system opens: each named as hextext names it.
TEST(Limits, LongNames) {
  TempDir dir;
  fs::path deep = "long";
  for (int i = 0; i < 15; ++i) deep /= std::string(250, char('a' + i));
  std::multiset<std::string> lines, check_lines;
  for (int i = 0; i < 40; ++i) {
    const std::string name = (deep / ("f" + std::to_string(i))).string();
    put(dir.work() / name, "x");
    lines.insert(name + ": " + std::string(hextext::testing::kTooLong));
    check_lines.insert(name + ": name too long for hextext\n");
  }
  const std::string past(5000, 'x');
  std::string list = past + '\0';
  lines.insert(past + ": " + std::string(hextext::testing::kTooLong));
  check_lines.insert(past + ": name too long for hextext\n");
  // Names of the longest a worker is sent, 4,096 bytes, which no system opens: a batch of them is
  // more than a worker reads at once.
  for (int i = 0; i < 40; ++i) {
    std::string name = std::to_string(i) + "/";
    name += std::string(4096 - name.size(), 'y');
    // After the first batch, which is more than the worker's inbox holds, a file to list
    // between them, so that a report given to the wrong name shows.
    const std::string file = "s/f" + std::to_string(i);
    put(dir.work() / file, "s");
    list += name + '\0' + (i < 20 ? "" : file + '\0');
    lines.insert(name + ": " + std::string(hextext::testing::kTooLong));
    check_lines.insert(name + ": name too long for hextext\n");
  }
  // The tree last: the first batch is all of the longest names.
  list += "long";
  list += '\0';
  write_file(dir.root() / "list", list);
  ASSERT_EQ(hextext_alone(dir, (deep / "f0").string(), kNoFileSizeLimit).out,
            hextext::testing::kTooLong);
  const Outcome got = tree(dir, {"--from", "../list"});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(lines_in(got.out, lines), lines);
  const Outcome check = tree(dir, {"--check", "--from", "../list"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(lines_in(check.out, check_lines), check_lines);
  for (const auto& entry : fs::recursive_directory_iterator(dir.work() / "long")) {
    EXPECT_FALSE(entry.path().string().ends_with(".txt")) << entry.path() << " was made";
  }
  for (int i = 20; i < 40; ++i) {
    EXPECT_EQ(read_file(dir.work() / "s" / ("f" + std::to_string(i) + ".txt")), "73 ") << i;
  }
}

// The longest name hextext takes, 256 bytes, is looked at as any other by --check; one byte more
// is too long.
TEST(Limits, LongestNameChecked) {
  TempDir dir;
  const std::string longest = path_of_length(0, 256), past = path_of_length(0, 257);
  put(dir.work() / longest, "x");
  put(dir.work() / past, "x");
  const Outcome got = tree(dir, {"--check", longest, past});
  const std::multiset<std::string> expected{longest + ": no listing\n",
                                            past + ": name too long for hextext\n"};
  EXPECT_EQ(lines_in(got.out, expected), expected);
  EXPECT_EQ(got.status, 1);
}

// A list of names longer than one read of it: names that straddle two reads are whole.
TEST(Limits, LongList) {
  TempDir dir;
  std::string list;
  std::vector<std::string> names;
  for (int i = 0; i < 3000; ++i) {
    names.push_back("many/" + std::string(30, 'n') + std::to_string(i));
    put(dir.work() / names.back(), std::to_string(i));
    list += names.back() + '\0';
  }
  ASSERT_GT(list.size(), std::size_t{1} << 16);
  write_file(dir.root() / "list", list);
  const Outcome got =
      tree(dir, Launch{.args = {"-0"}, .stdin_path = (dir.root() / "list").string()});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, "");
  expect_all_listed(dir.work(), names);
}

// A list that cannot be read to its end is a failure of the run, named.
TEST(Limits, ListCannotBeRead) {
  TempDir dir;
  put(dir.work() / "f", "f");
  const Outcome got = tree(dir, {"--from", ".", "f"});
  EXPECT_EQ(got.out, "--from: the list of names could not be read to its end\n");
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(read_file(dir.work() / "f.txt"), "66 ");
}

// A tree deeper than the descriptors it was started with allow: one is open for each directory
// of the walk's depth, and it takes what the hard limit lets it.
TEST(Limits, DeeperThanTheDescriptorLimit) {
  TempDir dir;
  fs::path deep = "t";
  for (int i = 0; i < 60; ++i) deep /= "d";
  put(dir.work() / deep / "f", "f");
  const Outcome got = tree(dir, Launch{.args = {"t"}, .open_files = 24});
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(read_file(dir.work() / deep / "f.txt"), "66 ");
}

// The system gives no process or channel for a worker: one named line when none starts, and the
// run goes on with those that did.
struct NoWorker {
  std::string name;
  std::string inject;
  std::string_view out;
  int status;
};
void PrintTo(const NoWorker& c, std::ostream* os) { *os << c.name; }
class Workers : public ::testing::TestWithParam<NoWorker> {};

TEST_P(Workers, StartedOrNamed) {
  SKIP_WITHOUT_STRACE();
  TempDir dir;
  for (int i = 0; i < 40; ++i) put(dir.work() / "t" / ("f" + std::to_string(i)), "x");
  const fs::path trace = dir.root() / "trace";
  const Outcome got =
      tree(dir, Launch{.args = {"-j", "4", "t"},
                       .wrapper = strace(trace, {"-e", "inject=" + GetParam().inject})});
  ASSERT_NE(read_file(trace).find("(INJECTED)"), std::string::npos) << "no fault was injected";
  EXPECT_EQ(got.out, GetParam().out);
  EXPECT_EQ(got.status, GetParam().status);
  const bool listed = GetParam().status == 0;
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(fs::exists(dir.work() / "t" / ("f" + std::to_string(i) + ".txt")), listed) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Workers,
    ::testing::Values(NoWorker{"NoProcess", "clone:error=EAGAIN",
                               "hextext-tree: no worker could be started\n", 1},
                      NoWorker{"NoChannel", "pipe2:error=EMFILE",
                               "hextext-tree: no worker could be started\n", 1},
                      NoWorker{"NoSecondChannel", "pipe2:error=EMFILE:when=2",
                               "hextext-tree: no worker could be started\n", 1},
                      NoWorker{"OnlyTheFirst", "clone:error=EAGAIN:when=2+", "", 0}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// The command line.

struct Usage {
  std::string name;
  std::vector<std::string> args;
  std::string_view message;  // what standard error's first line says after "hextext-tree: "
};
void PrintTo(const Usage& u, std::ostream* os) { *os << u.name; }

class BadUsage : public ::testing::TestWithParam<Usage> {};

TEST_P(BadUsage, StatusTwoAndNothingListed) {
  TempDir dir;
  put(dir.work() / "f", "f");
  const Outcome got = tree(dir, GetParam().args);
  EXPECT_EQ(got.status, 2);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err, "hextext-tree: " + std::string(GetParam().message) +
                         "\nTry 'hextext-tree --help' for more information.\n");
  EXPECT_FALSE(fs::exists(dir.work() / "f.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadUsage,
    ::testing::Values(
        Usage{"NoPath", {}, "no PATH given"},
        Usage{"OptionsButNoPath", {"-j", "2", "-q"}, "no PATH given"},
        Usage{"UnknownLongOption", {"--bogus", "f"}, "unrecognized option '--bogus'"},
        Usage{"UnknownShortOption", {"-x", "f"}, "unrecognized option '-x'"},
        Usage{"NoJobs", {"-j", "0", "f"}, "invalid number of jobs: '0' (1 to 1024)"},
        Usage{"TooManyJobs", {"--jobs=1025", "f"}, "invalid number of jobs: '1025' (1 to 1024)"},
        Usage{"JobsNotANumber", {"-j", "2x", "f"}, "invalid number of jobs: '2x' (1 to 1024)"},
        Usage{"JobsSigned", {"-j", "+2", "f"}, "invalid number of jobs: '+2' (1 to 1024)"},
        Usage{"JobsWithoutValue", {"-j"}, "option requires an argument: '-j'"},
        Usage{"LongJobsWithoutValue", {"--jobs"}, "option requires an argument: '--jobs'"},
        Usage{"FromWithoutValue", {"--from"}, "option requires an argument: '--from'"},
        Usage{"LongOptionWithValue", {"--check=5", "f"}, "unrecognized option '--check=5'"},
        Usage{
            "LongFormOfAShortOptionWithValue", {"--null=x", "f"}, "unrecognized option '--null=x'"},
        Usage{"CheckAndLeft", {"--check", "--left", "f"}, "--check and --left cannot go together"},
        Usage{"LeftAndCheck", {"--left", "--check", "f"}, "--check and --left cannot go together"},
        Usage{"ForceAndCheck",
              {"--force", "--check", "f"},
              "--force goes with a listing run, not --check or --left"},
        Usage{"ForceAndLeft",
              {"--left", "--force", "f"},
              "--force goes with a listing run, not --check or --left"},
        Usage{"ListMissing", {"--from", "nowhere"}, "cannot read the list 'nowhere'"}),
    [](const auto& info) { return info.param.name; });

TEST(CommandLine, HelpAndVersion) {
  TempDir dir;
  put(dir.work() / "f", "f");
  const Outcome help = tree(dir, {"--help", "f"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: hextext-tree [OPTION]... PATH...\n")) << help.out;
  EXPECT_EQ(help.err, "");
  const Outcome version = tree(dir, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("hextext-tree ")) << version.out;
  EXPECT_EQ(version.err, "");
  EXPECT_FALSE(fs::exists(dir.work() / "f.txt"));
  // Options end at the first path, so a name like an option after it is a path.
  put(dir.work() / "--check", "c");
  const Outcome path = tree(dir, {"f", "--check"});
  EXPECT_EQ(path.status, 0);
  EXPECT_EQ(read_file(dir.work() / "--check.txt"), "63 ");
  const Outcome dashes = tree(dir, {"--", "--check"});
  EXPECT_EQ(dashes.status, 0);
  // The most workers it takes, and a count of one digit, 9; an option given twice.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-j", "1024", "f"},
                                               {"-j", "9", "f"},
                                               {"-j9", "f"},
                                               {"--check", "--check", "f"}}) {
    fs::remove(dir.work() / "f.txt");
    if (args.front() == "--check") put(dir.work() / "f.txt", "66 ");
    EXPECT_EQ(tree(dir, args).status, 0) << args.front() << args[1];
    EXPECT_EQ(read_file(dir.work() / "f.txt"), "66 ");
  }
}

}  // namespace
