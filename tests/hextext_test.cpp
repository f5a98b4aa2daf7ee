// End-to-end: each case lays out files in a fresh directory, runs the built program there and
// checks its standard output, standard error, exit status and every file afterwards.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli.h"
#include "convert.h"
#include "listing.h"

namespace {

namespace fs = std::filesystem;
using hextext::testing::all_byte_values;
using hextext::testing::expected_listing;
using hextext::testing::kNoInput;
using hextext::testing::kNoOutput;
using hextext::testing::kReadFailed;
using hextext::testing::kTooLong;
using hextext::testing::kUsage;
using hextext::testing::kWriteFailed;
using hextext::testing::Outcome;
using hextext::testing::random_bytes;
using hextext::testing::read_file;
using hextext::testing::run;
using hextext::testing::TempDir;
using hextext::testing::write_file;

// A file system entry laid out before the run.
struct Entry {
  enum Kind { file, dir, symlink, hardlink } kind;
  std::string path;
  std::string data;  // a file's bytes, or a link's target
  mode_t mode = 0644;
};

Entry file(std::string path, std::string bytes, mode_t mode = 0644) {
  return {Entry::file, std::move(path), std::move(bytes), mode};
}
Entry dir(std::string path) { return {Entry::dir, std::move(path), {}}; }
Entry symlink(std::string path, std::string target) {
  return {Entry::symlink, std::move(path), std::move(target)};
}
Entry hardlink(std::string path, std::string target) {
  return {Entry::hardlink, std::move(path), std::move(target)};
}

// What a path must hold afterwards: its bytes, or nothing at all (absent). A mode, where given,
// is checked too.
struct After {
  std::string path;
  std::optional<std::string> bytes;
  std::optional<mode_t> mode = std::nullopt;
};

struct Case {
  std::string name;
  std::vector<Entry> before;
  std::vector<std::string> args;
  std::string_view out;
  int status;
  std::vector<After> after;
  rlim_t fsize_limit = RLIM_INFINITY;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

void lay_out(const fs::path& work, const std::vector<Entry>& entries) {
  for (const Entry& e : entries) {
    const fs::path path = work / e.path;
    fs::create_directories(path.parent_path());
    switch (e.kind) {
      case Entry::file:
        write_file(path, e.data);
        fs::permissions(path, fs::perms(e.mode));
        break;
      case Entry::dir:
        fs::create_directory(path);
        break;
      case Entry::symlink:
        fs::create_symlink(e.data, path);
        break;
      case Entry::hardlink:
        fs::create_hard_link(work / e.data, path);
        break;
    }
  }
}

// Every path under `work` (links not followed), so a case can tell when a stray file appeared.
std::vector<std::string> tree(const fs::path& work) {
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(work)) {
    paths.push_back(entry.path().lexically_relative(work).string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

class Cli : public ::testing::TestWithParam<Case> {};

TEST_P(Cli, Run) {
  const Case& c = GetParam();
  TempDir dir;
  lay_out(dir.work(), c.before);

  const Outcome got = run(dir, c.args, {.fsize_limit = c.fsize_limit, .wrapper = {}});

  EXPECT_EQ(got.signal, 0) << "killed by a signal";
  EXPECT_EQ(got.status, c.status);
  EXPECT_EQ(got.out, c.out);
  EXPECT_EQ(got.err, "") << "wrote to standard error";

  std::set<std::string> expected_tree;
  for (const Entry& e : c.before) {
    for (fs::path p = e.path; !p.empty(); p = p.parent_path()) expected_tree.insert(p.string());
  }
  for (const After& a : c.after) {
    const fs::path path = dir.work() / a.path;
    if (!a.bytes) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << a.path << " should not exist";
      continue;
    }
    expected_tree.insert(a.path);
    const std::string bytes = read_file(path);
    EXPECT_EQ(bytes.size(), a.bytes->size()) << a.path;
    EXPECT_TRUE(bytes == *a.bytes) << a.path << " holds the wrong bytes";
    if (a.mode) {
      EXPECT_EQ(fs::status(path).permissions(), fs::perms(*a.mode)) << a.path;
    }
  }
  EXPECT_EQ(tree(dir.work()), std::vector<std::string>(expected_tree.begin(), expected_tree.end()))
      << "files were created or removed";
}

// A relative path of exactly `length` bytes, through a directory so that no name is over the
// file system's 255-byte limit, even with ".txt" after it.
std::string path_of_length(std::size_t length) {
  const std::string parent(100, 'd');
  return parent + "/" + std::string(length - parent.size() - 1, 'f');
}

std::vector<Case> cases() {
  const std::string special("\x00\x0a\x0d\x1a\x7f\x80\xff", 7);
  const std::string bytes = all_byte_values();
  const std::string big = random_bytes((std::size_t{1} << 20) + 1, 9);
  const std::string path256 = path_of_length(256), path257 = path_of_length(257);
  // One row a case: name, files before, arguments, standard output, exit status, files after.
  // clang-format off
  return {
      // The command line, checked before anything is opened.
      {"NoArgument", {file("in", "x")}, {}, kUsage, 1, {{"in.txt", {}}}},
      {"TwoArguments", {file("a", "x"), file("b", "y")}, {"a", "b"}, kUsage, 1,
       {{"a.txt", {}}, {"b.txt", {}}}},
      {"PathOf256BytesIsConverted", {file(path256, "ab")}, {path256}, "", 0,
       {{path256 + ".txt", "61 62 "}}},
      {"PathOf257BytesIsTooLong", {file(path257, "ab")}, {path257}, kTooLong, 1,
       {{path257 + ".txt", {}}}},

      // The input.
      {"EmptyArgument", {}, {""}, kNoInput, 1, {{".txt", {}}}},
      {"MissingInputLeavesOldOutput", {file("gone.txt", "old")}, {"gone"}, kNoInput, 1,
       {{"gone.txt", "old"}}},
      {"DirectoryInput", {dir("d")}, {"d"}, kNoInput, 1, {{"d.txt", {}}}},
      {"DanglingInput", {symlink("in", "nowhere")}, {"in"}, kNoInput, 1, {{"in.txt", {}}}},
      {"DeviceInputStreams", {symlink("null", "/dev/null")}, {"null"}, "", 0, {{"null.txt", ""}}},
      {"DashIsAPath", {file("-h", "A")}, {"-h"}, "", 0, {{"-h.txt", "41 "}}},

      // The listing.
      {"EmptyInput", {file("e", "")}, {"e"}, "", 0, {{"e.txt", ""}}},
      {"SpecialBytes", {file("s", special)}, {"s"}, "", 0, {{"s.txt", "00 0a 0d 1a 7f 80 ff "}}},
      {"EveryByteValue", {file("all", bytes)}, {"all"}, "", 0,
       {{"all.txt", expected_listing(bytes)}}},
      {"LargeInput", {file("big", big)}, {"big"}, "", 0, {{"big.txt", expected_listing(big)}}},

      // The output's name and place.
      {"TxtGetsAnotherTxt", {file("notes.txt", "n")}, {"notes.txt"}, "", 0,
       {{"notes.txt.txt", "6e "}}},
      {"NoExtension", {file("data", "d")}, {"data"}, "", 0, {{"data.txt", "64 "}}},
      {"BesideTheInput", {file("dir/sub/x.bin", "\x01")}, {"dir/sub/x.bin"}, "", 0,
       {{"dir/sub/x.bin.txt", "01 "}}},

      // An existing output.
      {"LongerOutputReplacedWhole", {file("in", "z"), file("in.txt", std::string(1000, 'q'), 0600)},
       {"in"}, "", 0, {{"in.txt", "7a ", 0600}}},
      {"EmptyOutputIsFilled", {file("in", "z"), file("in.txt", "", 0600)}, {"in"}, "", 0,
       {{"in.txt", "7a ", 0600}}},
      {"NewOutputGetsDefaultMode", {file("in", "z", 0700)}, {"in"}, "", 0,
       {{"in.txt", "7a ", 0644}}},

      // An output that cannot be created, or would be the input itself.
      {"DirectoryWhereOutputGoes", {file("in", "z"), dir("in.txt")}, {"in"}, kNoOutput, 1, {}},
      {"OutputIntoMissingDirectory", {file("in", "z"), symlink("in.txt", "missing/out")}, {"in"},
       kNoOutput, 1, {{"missing", {}}}},
      {"OutputSymlinkedToInput", {file("in", "keep me"), symlink("in.txt", "in")}, {"in"},
       kNoOutput, 1, {{"in", "keep me"}}},
      {"OutputHardLinkedToInput", {file("in", "keep me"), hardlink("in.txt", "in")}, {"in"},
       kNoOutput, 1, {{"in", "keep me"}, {"in.txt", "keep me"}}},

      // Faults while converting, each a real one.
      {"ReadError", {symlink("mem", "/proc/self/mem")}, {"mem"}, kReadFailed, 1, {{"mem.txt", ""}}},
      {"DiskFull", {file("in", "z"), symlink("in.txt", "/dev/full")}, {"in"}, kWriteFailed, 1, {}},
      {"FileSizeLimit", {file("in", big)}, {"in"}, kWriteFailed, 1,
       {{"in.txt", expected_listing(big).substr(0, 100000)}}, 100000},
  };
  // clang-format on
}

INSTANTIATE_TEST_SUITE_P(Table, Cli, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// Blocks reserved for the whole listing must be given back when the run stops short, here at a
// file-size limit: the output may hold no more than what was written (and a block of slack).
TEST(CliReservation, ShortRunKeepsNoSpareBlocks) {
  TempDir dir;
  write_file(dir.work() / "in", random_bytes(std::size_t{4} << 20, 12));
  const Outcome got = run(dir, {"in"}, {.fsize_limit = 100000, .wrapper = {}});
  EXPECT_EQ(got.out, kWriteFailed);
  struct stat st {};
  ASSERT_EQ(::stat((dir.work() / "in.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 100000);
  EXPECT_LE(st.st_blocks * 512, st.st_size + (off_t{64} << 10))
      << "reserved blocks were left behind";
}

// A FIFO as the output whose reader takes a little and leaves: the program must report the broken
// pipe, not die of SIGPIPE.
TEST(CliFifo, ReaderLeavesEarly) {
  TempDir dir;
  write_file(dir.work() / "in", random_bytes(std::size_t{4} << 20, 5));
  ASSERT_EQ(::mkfifo((dir.work() / "in.txt").c_str(), 0644), 0);
  std::string head;
  std::thread reader([&] {
    int fd = ::open((dir.work() / "in.txt").c_str(), O_RDONLY);
    char buf[300];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) head.assign(buf, std::size_t(n));
    ::close(fd);
  });
  const Outcome got = run(dir, {"in"});
  reader.join();
  EXPECT_EQ(got.signal, 0) << "killed by a signal";
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out, kWriteFailed);
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(head, expected_listing(read_file(dir.work() / "in")).substr(0, head.size()));
}

// A FIFO as the input streams like a file.
TEST(CliFifo, InputStreams) {
  TempDir dir;
  const std::string bytes = random_bytes(300000, 6);
  ASSERT_EQ(::mkfifo((dir.work() / "in").c_str(), 0644), 0);
  std::thread writer([&] {
    int fd = ::open((dir.work() / "in").c_str(), O_WRONLY);
    for (std::size_t done = 0; fd >= 0 && done < bytes.size();) {
      ssize_t n =
          ::write(fd, bytes.data() + done, std::min<std::size_t>(4096, bytes.size() - done));
      if (n <= 0) break;
      done += std::size_t(n);
    }
    ::close(fd);
  });
  const Outcome got = run(dir, {"in"});
  writer.join();
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, "");
  EXPECT_TRUE(read_file(dir.work() / "in.txt") == expected_listing(bytes));
}

// Faults injected by strace into one file's system calls. An interrupted call must be retried and
// the listing come out whole; a failed one must end the run with its message, the output holding
// exactly the blocks written before it. Short reads and writes are covered through the block
// loop's seam instead: strace can only fake those by skipping the call.
struct InjectedFault {
  std::string name;
  std::string path;    // the file whose calls fail
  std::string inject;  // strace's -e inject= rule
  std::string_view out;
  int status;
  std::size_t blocks_listed;  // how many whole blocks the output holds; SIZE_MAX: all
  bool reserving = false;     // the fault is in the reservation, which only ext4 gets
};

bool on_ext4(const fs::path& path) {
  struct statfs st {};
  return ::statfs(path.c_str(), &st) == 0 && st.f_type == EXT4_SUPER_MAGIC;
}

void PrintTo(const InjectedFault& f, std::ostream* os) { *os << f.name; }

class Strace : public ::testing::TestWithParam<InjectedFault> {
 protected:
  static void SetUpTestSuite() {
    // Missing, or not allowed to trace in this sandbox: either way the cases cannot run.
    available_ = std::system("strace -o /dev/null true >/dev/null 2>&1") == 0;
  }
  void SetUp() override {
    if (!hextext::testing::kEmulator.empty()) {
      GTEST_SKIP() << "the program runs under an emulator: strace would trace the emulator";
    }
    if (!available_) GTEST_SKIP() << "strace is missing or cannot trace here";
  }
  static inline bool available_ = false;
};

TEST_P(Strace, Run) {
  const InjectedFault& f = GetParam();
  TempDir dir;
  if (f.reserving && !on_ext4(dir.work())) {
    GTEST_SKIP() << "the temporary directory is not on ext4, the only file system where the "
                    "listing's blocks are reserved";
  }
  const std::string bytes = random_bytes(4 * hextext::kBlockSize + 1, 11);
  write_file(dir.work() / "in", bytes);

  // strace matches an absolute path to a file that does not exist yet (the output), and says
  // nothing about resolving one.
  const fs::path target = fs::canonical(dir.work()) / f.path;
  const fs::path trace = dir.root() / "trace";
  const Outcome got = run(dir, {"in"},
                          {.fsize_limit = RLIM_INFINITY,
                           .wrapper = {"strace", "-o", trace.string(), "-P", target.string(), "-e",
                                       "inject=" + f.inject}});

  ASSERT_NE(read_file(trace).find("(INJECTED)"), std::string::npos) << "no fault was injected";

  EXPECT_EQ(got.signal, 0);
  EXPECT_EQ(got.status, f.status);
  EXPECT_EQ(got.out, f.out);
  EXPECT_EQ(got.err, "");
  const std::string listed =
      f.blocks_listed == SIZE_MAX ? bytes : bytes.substr(0, f.blocks_listed * hextext::kBlockSize);
  EXPECT_TRUE(read_file(dir.work() / "in.txt") == expected_listing(listed))
      << "the output is not the listing of the first " << listed.size() << " bytes";
  EXPECT_EQ(read_file(dir.work() / "in"), bytes) << "the input changed";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Strace,
    ::testing::Values(
        InjectedFault{"ReadsInterrupted", "in", "read:error=EINTR:when=1..3", "", 0, SIZE_MAX},
        InjectedFault{"WritesInterrupted", "in.txt", "write:error=EINTR:when=1..3", "", 0,
                      SIZE_MAX},
        InjectedFault{"ThirdReadFails", "in", "read:error=EIO:when=3", kReadFailed, 1, 2},
        InjectedFault{"ThirdWriteFails", "in.txt", "write:error=ENOSPC:when=3", kWriteFailed, 1, 2},
        // A full disk or a file system that cannot reserve: the run goes on with plain writes.
        InjectedFault{"ReservationRefused", "in.txt", "fallocate:error=ENOSPC", "", 0, SIZE_MAX,
                      true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
