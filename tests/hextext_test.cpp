// End-to-end: each case lays out files in a fresh directory, runs the built program there and
// checks its standard output, standard error, exit status and every file afterwards. The table
// runs on every platform, with a section of rows for each platform's own cases; the tests after it
// stand for faults that only one platform can make.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli.h"
#include "convert.h"
#include "listing.h"

namespace {

namespace fs = std::filesystem;
using hextext::testing::all_byte_values;
using hextext::testing::expected_listing;
using hextext::testing::kNoFileSizeLimit;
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
using hextext::testing::system_path;
using hextext::testing::TempDir;
using hextext::testing::utf8_path;
using hextext::testing::utf8_string;
using hextext::testing::write_file;

// A file system entry laid out before the run.
struct Entry {
  enum Kind { file, dir, symlink, hardlink } kind;
  std::string path;
  std::string data;      // a file's bytes, or a link's target
  unsigned mode = 0644;  // on Windows only the owner's write bit counts: without it, read-only
};

Entry file(std::string path, std::string bytes, unsigned mode = 0644) {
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
// is checked too, on POSIX only: Windows has no mode bits.
struct After {
  std::string path;
  std::optional<std::string> bytes;
  std::optional<unsigned> mode = std::nullopt;
};

struct Case {
  std::string name;
  std::vector<Entry> before;
  std::vector<std::string> args;
  std::string_view out;
  int status;
  std::vector<After> after;
  std::uint64_t fsize_limit = kNoFileSizeLimit;  // POSIX only
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

#ifdef _WIN32
// libstdc++ makes no symbolic links on Windows, and one needs a privilege or developer mode.
// wine 8 reports success and makes none, so the link is looked for afterwards.
bool make_symlink(const fs::path& target, const fs::path& link) {
  const std::wstring to = fs::path(target).make_preferred().wstring();
  const std::wstring at = system_path(link).wstring();
  if (!::CreateSymbolicLinkW(at.c_str(), to.c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    return false;
  }
  const DWORD attributes = ::GetFileAttributesW(at.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}
bool make_hard_link(const fs::path& target, const fs::path& link) {
  return ::CreateHardLinkW(system_path(link).c_str(), system_path(target).c_str(), nullptr) != 0;
}
#else
bool make_symlink(const fs::path& target, const fs::path& link) {
  fs::create_symlink(target, link);
  return true;
}
bool make_hard_link(const fs::path& target, const fs::path& link) {
  fs::create_hard_link(target, link);
  return true;
}
#endif

// Returns false when a link could not be made here; the case is then skipped.
bool lay_out(const fs::path& work, const std::vector<Entry>& entries) {
  for (const Entry& e : entries) {
    const fs::path path = work / utf8_path(e.path);
    fs::create_directories(system_path(path.parent_path()));
    switch (e.kind) {
      case Entry::file:
        write_file(path, e.data);
        fs::permissions(system_path(path), fs::perms(e.mode));
        break;
      case Entry::dir:
        fs::create_directory(system_path(path));
        break;
      case Entry::symlink:
        if (!make_symlink(utf8_path(e.data), path)) return false;
        break;
      case Entry::hardlink:
        if (!make_hard_link(work / utf8_path(e.data), path)) return false;
        break;
    }
  }
  return true;
}

// Every path under `work` (links not followed), so a case can tell when a stray file appeared.
std::vector<std::string> tree(const fs::path& work) {
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(work)) {
    paths.push_back(utf8_string(entry.path().lexically_relative(work)));
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

class Cli : public ::testing::TestWithParam<Case> {};

TEST_P(Cli, Run) {
  const Case& c = GetParam();
  TempDir dir;
  if (!lay_out(dir.work(), c.before)) {
    GTEST_SKIP() << "no link can be made here (wine makes no symbolic links)";
  }

  const Outcome got =
      run(dir, c.args, {.fsize_limit = c.fsize_limit, .wrapper = {}, .stdin_closed = false});

  EXPECT_EQ(got.signal, 0) << "killed by a signal";
  EXPECT_EQ(got.status, c.status);
  EXPECT_EQ(got.out, c.out);
  EXPECT_EQ(got.err, "") << "wrote to standard error";

  std::set<std::string> expected_tree;
  for (const Entry& e : c.before) {
    for (fs::path p = utf8_path(e.path); !p.empty(); p = p.parent_path()) {
      expected_tree.insert(utf8_string(p));
    }
  }
  for (const After& a : c.after) {
    const fs::path path = system_path(dir.work() / utf8_path(a.path));
    if (!a.bytes) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << a.path << " should not exist";
      continue;
    }
    expected_tree.insert(a.path);
    const std::string bytes = read_file(path);
    EXPECT_EQ(bytes.size(), a.bytes->size()) << a.path;
    EXPECT_TRUE(bytes == *a.bytes) << a.path << " holds the wrong bytes";
#ifndef _WIN32
    if (a.mode) {
      EXPECT_EQ(fs::status(path).permissions(), fs::perms(*a.mode)) << a.path;
    }
#endif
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

// The same in two-byte characters ("é"), after one or two one-byte ones to make up the length: a
// limit counted in UTF-16 units would take 257 bytes for 129 characters.
std::string utf8_path_of_length(std::size_t length) {
  std::string parent, name = std::string(1 + length % 2, 'x');
  for (int i = 0; i < 50; ++i) parent += "\xc3\xa9";
  while (parent.size() + 1 + name.size() < length) name += "\xc3\xa9";
  return parent + "/" + name;
}

#ifdef _WIN32
std::string backslashed(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}
#endif

std::vector<Case> cases() {
  const std::string special("\x00\x0a\x0d\x1a\x7f\x80\xff", 7);
  const std::string bytes = all_byte_values();
  const std::string big = random_bytes((std::size_t{1} << 20) + 1, 9);
  const std::string path256 = path_of_length(256), path257 = path_of_length(257);
  const std::string utf8_256 = utf8_path_of_length(256), utf8_257 = utf8_path_of_length(257);
  // 66,000 bytes of three-byte characters: on Windows 22,000 UTF-16 units of the command line,
  // whose UTF-8 must still be measured whole to be refused.
  std::string cjk_66000;
  for (int i = 0; i < 22000; ++i) cjk_66000 += "\xe4\xb8\xad";
  // One row a case: name, files before, arguments, standard output, exit status, files after.
  // clang-format off
  std::vector<Case> rows = {
      // The command line, checked before anything is opened.
      {"NoArgument", {file("in", "x")}, {}, kUsage, 1, {{"in.txt", {}}}},
      {"TwoArguments", {file("a", "x"), file("b", "y")}, {"a", "b"}, kUsage, 1,
       {{"a.txt", {}}, {"b.txt", {}}}},
      {"PathOf256BytesIsConverted", {file(path256, "ab")}, {path256}, "", 0,
       {{path256 + ".txt", "61 62 "}}},
      {"PathOf257BytesIsTooLong", {file(path257, "ab")}, {path257}, kTooLong, 1,
       {{path257 + ".txt", {}}}},
      {"Utf8PathOf256BytesIsConverted", {file(utf8_256, "ab")}, {utf8_256}, "", 0,
       {{utf8_256 + ".txt", "61 62 "}}},
      {"Utf8PathOf257BytesIsTooLong", {file(utf8_257, "ab")}, {utf8_257}, kTooLong, 1,
       {{utf8_257 + ".txt", {}}}},
      {"ArgumentOf66000BytesIsTooLong", {}, {cjk_66000}, kTooLong, 1, {}},

      // The input.
      {"EmptyArgument", {}, {""}, kNoInput, 1, {{".txt", {}}}},
      {"MissingInputLeavesOldOutput", {file("gone.txt", "old")}, {"gone"}, kNoInput, 1,
       {{"gone.txt", "old"}}},
      {"DirectoryInput", {dir("d")}, {"d"}, kNoInput, 1, {{"d.txt", {}}}},
      {"DanglingInput", {symlink("in", "nowhere")}, {"in"}, kNoInput, 1, {{"in.txt", {}}}},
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
      {"ThroughDotDot", {dir("dir"), file("x", "\x02")}, {"dir/../x"}, "", 0, {{"x.txt", "02 "}}},
      {"SpacesInTheName", {file("a  b", "s")}, {"a  b"}, "", 0, {{"a  b.txt", "73 "}}},
      {"AccentedName", {file("caf\xc3\xa9", "\xe9")}, {"caf\xc3\xa9"}, "", 0,
       {{"caf\xc3\xa9.txt", "e9 "}}},
      {"CyrillicName", {file("\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb", "\x04")},
       {"\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb"}, "", 0,
       {{"\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb.txt", "04 "}}},
      {"CjkName", {file("\xe6\x96\x87\xe4\xbb\xb6/\xe6\x95\xb0\xe6\x8d\xae", "\x4e")},
       {"\xe6\x96\x87\xe4\xbb\xb6/\xe6\x95\xb0\xe6\x8d\xae"}, "", 0,
       {{"\xe6\x96\x87\xe4\xbb\xb6/\xe6\x95\xb0\xe6\x8d\xae.txt", "4e "}}},
      // Outside the Basic Multilingual Plane: two UTF-16 units on Windows.
      {"EmojiName", {file("\xf0\x9f\x98\x80", "\xf0")}, {"\xf0\x9f\x98\x80"}, "", 0,
       {{"\xf0\x9f\x98\x80.txt", "f0 "}}},

      // An existing output.
      {"LongerOutputReplacedWhole", {file("in", "z"), file("in.txt", std::string(1000, 'q'), 0600)},
       {"in"}, "", 0, {{"in.txt", "7a ", 0600}}},
      {"EmptyOutputIsFilled", {file("in", "z"), file("in.txt", "", 0600)}, {"in"}, "", 0,
       {{"in.txt", "7a ", 0600}}},
      // The shortest old output and the shortest listing: one byte must not be left behind.
      {"OneByteOutputEmptied", {file("e", ""), file("e.txt", "q")}, {"e"}, "", 0, {{"e.txt", ""}}},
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

  };
  const std::vector<Case> platform_rows = {
#ifndef _WIN32
      // POSIX only: devices, /proc and file-size limits.
      {"DeviceInputStreams", {symlink("null", "/dev/null")}, {"null"}, "", 0, {{"null.txt", ""}}},
      // Faults while converting, each a real one.
      {"ReadError", {symlink("mem", "/proc/self/mem")}, {"mem"}, kReadFailed, 1, {{"mem.txt", ""}}},
      {"DiskFull", {file("in", "z"), symlink("in.txt", "/dev/full")}, {"in"}, kWriteFailed, 1, {}},
      {"FileSizeLimit", {file("in", big)}, {"in"}, kWriteFailed, 1,
       {{"in.txt", expected_listing(big).substr(0, 100000)}}, 100000},
#else
      // Windows only: "\" as a separator, and a read-only attribute that stops everyone.
      {"BackslashPath", {file("dir/sub/x.bin", "\x01")}, {"dir\\sub\\x.bin"}, "", 0,
       {{"dir/sub/x.bin.txt", "01 "}}},
      {"MixedSeparators", {file("dir/sub/x.bin", "\x01")}, {"dir/sub\\x.bin"}, "", 0,
       {{"dir/sub/x.bin.txt", "01 "}}},
      {"BackslashPathOf256Bytes", {file(path256, "ab")}, {backslashed(path256)}, "", 0,
       {{path256 + ".txt", "61 62 "}}},
#endif
  };
  // clang-format on
  rows.insert(rows.end(), platform_rows.begin(), platform_rows.end());
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Table, Cli, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

#ifndef _WIN32

// Blocks reserved for the whole listing must be given back when the run stops short, here at a
// file-size limit: the output may hold no more than what was written (and a block of slack).
TEST(CliReservation, ShortRunKeepsNoSpareBlocks) {
  TempDir dir;
  write_file(dir.work() / "in", random_bytes(std::size_t{4} << 20, 12));
  const Outcome got =
      run(dir, {"in"}, {.fsize_limit = 100000, .wrapper = {}, .stdin_closed = false});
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

// Started with standard input closed, as some daemons and `hextext f <&-` start it: the input then
// opens as descriptor 0, which is an open file like any other.
TEST(CliStdin, ClosedStandardInput) {
  TempDir dir;
  write_file(dir.work() / "in", "z");
  const Outcome got =
      run(dir, {"in"}, {.fsize_limit = kNoFileSizeLimit, .wrapper = {}, .stdin_closed = true});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(read_file(dir.work() / "in.txt"), "7a ");
}

// Short of memory: under an address-space limit (`ulimit -v`) of every size from one at which the
// system cannot even load the program to one at which it lists the file, with an old listing in
// place. A run that started must end as any other: the whole listing, or one message, status 1,
// nothing on standard error and the old listing kept. A run the system could not start has
// touched no file, and none starts below a limit at which one did. (A program that allocated its
// block once the output was emptied died of an uncaught bad_alloc in between, the old listing
// gone.)
class AddressSpace : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    if (!hextext::testing::kEmulator.empty()) {
      GTEST_SKIP() << "the program runs under an emulator, which the limit would bind instead";
    }
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of shadow memory at start";
#endif
  }
};

TEST_P(AddressSpace, FailsCleanlyOrListsEverything) {
  TempDir dir;
  const std::string bytes = random_bytes(GetParam(), 21);
  write_file(dir.work() / "in", bytes);
  const std::string listing = expected_listing(bytes);
  const std::string old = "old listing";
  constexpr std::uint64_t kStep = 16 << 10;
  // Well below where any native build starts (2 MiB and more), and the fewer runs the better: the
  // sweep is a hundred starts for each size.
  const std::uint64_t lowest = 1 << 20;
  std::optional<std::uint64_t> first_start, first_listing;
  for (std::uint64_t limit = lowest; limit <= (64 << 20); limit += kStep) {
    SCOPED_TRACE("RLIMIT_AS " + std::to_string(limit));
    write_file(dir.work() / "in.txt", old);
    const Outcome got = run(dir, {"in"},
                            {.fsize_limit = kNoFileSizeLimit,
                             .wrapper = {},
                             .stdin_closed = false,
                             .address_space_limit = limit});
    const std::string after = read_file(dir.work() / "in.txt");
    // 127: the exec failed; a signal: the system's loader or the C library's start-up gave up.
    if (got.status != 0 && got.status != 1) {
      EXPECT_FALSE(first_start) << "started at " << *first_start << ", and now: status "
                                << got.status << ", signal " << got.signal;
      EXPECT_EQ(after, old) << "a run that never started changed the output";
      continue;
    }
    if (!first_start) first_start = limit;
    EXPECT_EQ(got.err, "");
    if (got.status == 0) {
      EXPECT_EQ(got.out, "");
      EXPECT_TRUE(after == listing) << "listing of " << after.size() << " bytes";
      if (!first_listing) first_listing = limit;
      if (limit >= *first_listing + 16 * kStep) break;
    } else {
      const std::vector<std::string_view> messages{kNoInput, kNoOutput, kReadFailed, kWriteFailed};
      EXPECT_NE(std::find(messages.begin(), messages.end(), got.out), messages.end()) << got.out;
      EXPECT_TRUE(after == old || (got.out == kWriteFailed && listing.starts_with(after)))
          << "the old listing is gone, " << after.size() << " bytes left";
    }
  }
  EXPECT_NE(first_start, lowest) << "the sweep must begin where the program cannot start";
  EXPECT_TRUE(first_listing) << "no limit up to 64 MiB was enough";
}

// Sizes across the block: none, one byte, a block and one byte, several blocks.
INSTANTIATE_TEST_SUITE_P(Sizes, AddressSpace,
                         ::testing::Values(std::size_t{0}, std::size_t{1}, hextext::kBlockSize + 1,
                                           3 * hextext::kBlockSize + 7));

// Faults injected by strace into the system calls on the input and the output. An interrupted
// call must be retried and the listing come out whole; a failed one must end the run with its
// message, the output holding exactly the blocks written before it. Short reads and writes are
// covered through the block loop's seam instead: strace can only fake those by skipping the call.
struct InjectedFault {
  std::string name;
  std::vector<std::string> paths;    // the files whose calls may fail
  std::vector<std::string> injects;  // strace's -e inject= rules
  std::string_view out;
  int status;
  std::size_t blocks_listed;  // how many whole blocks the output holds; SIZE_MAX: all
  bool reserving = false;     // the fault is in the reservation, which only ext4 gets
  bool old_output = false;    // in.txt holds an old listing, longer than the new one, beforehand
};

// blocks_listed for a run that must leave the old output as it was.
constexpr std::size_t kOldOutputKept = SIZE_MAX - 1;

bool on_ext4(const fs::path& path) {
  struct statfs st {};
  return ::statfs(path.c_str(), &st) == 0 && st.f_type == EXT4_SUPER_MAGIC;
}

void PrintTo(const InjectedFault& f, std::ostream* os) { *os << f.name; }

// Runs only where strace can trace the program itself.
class StraceAvailable : public ::testing::Test {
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

class Strace : public StraceAvailable, public ::testing::WithParamInterface<InjectedFault> {};

TEST_P(Strace, Run) {
  const InjectedFault& f = GetParam();
  TempDir dir;
  if (f.reserving && !on_ext4(dir.work())) {
    GTEST_SKIP() << "the temporary directory is not on ext4, the only file system where the "
                    "listing's blocks are reserved";
  }
  const std::string bytes = random_bytes(4 * hextext::kBlockSize + 1, 11);
  write_file(dir.work() / "in", bytes);
  const std::string old(15 * hextext::kBlockSize, 'q');
  if (f.old_output) write_file(dir.work() / "in.txt", old);

  // strace matches an absolute path to a file that does not exist yet (the output), and says
  // nothing about resolving one.
  const fs::path trace = dir.root() / "trace";
  std::vector<std::string> strace = {"strace", "-o", trace.string()};
  for (const std::string& path : f.paths) {
    strace.insert(strace.end(), {"-P", (fs::canonical(dir.work()) / path).string()});
  }
  for (const std::string& inject : f.injects)
    strace.insert(strace.end(), {"-e", "inject=" + inject});
  const Outcome got =
      run(dir, {"in"}, {.fsize_limit = kNoFileSizeLimit, .wrapper = strace, .stdin_closed = false});

  ASSERT_NE(read_file(trace).find("(INJECTED)"), std::string::npos) << "no fault was injected";

  EXPECT_EQ(got.signal, 0);
  EXPECT_EQ(got.status, f.status);
  EXPECT_EQ(got.out, f.out);
  EXPECT_EQ(got.err, "");
  if (f.blocks_listed == kOldOutputKept) {
    EXPECT_TRUE(read_file(dir.work() / "in.txt") == old) << "the old output changed";
  } else {
    const std::string listed = f.blocks_listed == SIZE_MAX
                                   ? bytes
                                   : bytes.substr(0, f.blocks_listed * hextext::kBlockSize);
    EXPECT_TRUE(read_file(dir.work() / "in.txt") == expected_listing(listed))
        << "the output is not the listing of the first " << listed.size() << " bytes";
  }
  EXPECT_EQ(read_file(dir.work() / "in"), bytes) << "the input changed";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Strace,
    ::testing::Values(
        InjectedFault{"ReadsInterrupted", {"in"}, {"read:error=EINTR:when=1..3"}, "", 0, SIZE_MAX},
        InjectedFault{
            "WritesInterrupted", {"in.txt"}, {"write:error=EINTR:when=1..3"}, "", 0, SIZE_MAX},
        InjectedFault{"ThirdReadFails", {"in"}, {"read:error=EIO:when=3"}, kReadFailed, 1, 2},
        InjectedFault{
            "ThirdWriteFails", {"in.txt"}, {"write:error=ENOSPC:when=3"}, kWriteFailed, 1, 2},
        // A write that failed late, reported only by the close (NFS, quota).
        InjectedFault{"CloseFails", {"in.txt"}, {"close:error=EIO"}, kWriteFailed, 1, SIZE_MAX},
        // Of two faults the first is the one reported.
        InjectedFault{"ReadFailsThenCloseFails",
                      {"in", "in.txt"},
                      {"read:error=EIO:when=3", "close:error=EIO"},
                      kReadFailed,
                      1,
                      2},
        // A file whose state cannot be read (a network file system's server failing): refused
        // before anything is written.
        InjectedFault{"InputStatFails", {"in"}, {"%fstat:error=EIO"}, kNoInput, 1, 0},
        InjectedFault{"OutputStatFails", {"in.txt"}, {"%fstat:error=EIO"}, kNoOutput, 1, 0},
        // An old output that cannot be emptied is left as it was, not written over. A 32-bit
        // program's call is ftruncate64, its length split over two registers.
        InjectedFault{"EmptyingFails",
                      {"in.txt"},
                      {"ftruncate,ftruncate64:error=EIO"},
                      kNoOutput,
                      1,
                      kOldOutputKept,
                      false,
                      true},
        // A full disk or a file system that cannot reserve: the run goes on with plain writes.
        InjectedFault{
            "ReservationRefused", {"in.txt"}, {"fallocate:error=ENOSPC"}, "", 0, SIZE_MAX, true}),
    [](const auto& info) { return info.param.name; });

// Which listings are reserved on ext4, as strace sees the calls: a new file that one block's
// write fills is not, one byte more is, and an old listing replaced is, even one of a byte. And
// what is left of a reservation is given back only where the writes did not fill it: a listing
// that filled it is not cut at the close to a length looked at before, which another run listing
// the same file at once may have changed (it emptied the listing and wrote it whole: cut to the
// length seen in between, the listing was left empty).
using StraceReservation = StraceAvailable;
TEST_F(StraceReservation, OnlyWhereItPays) {
  TempDir dir;
  if (!on_ext4(dir.work())) GTEST_SKIP() << "the temporary directory is not on ext4";
  struct Case {
    std::size_t size;
    bool old_listing;
    bool reserved;
    bool ends_early = false;       // the input ends after its first block, short of its size
    bool trim_stat_fails = false;  // and the look at the listing's length before the trim fails
  };
  for (const Case c : {Case{2, false, false}, Case{hextext::kBlockSize, false, false},
                       Case{hextext::kBlockSize + 1, false, true}, Case{2, true, true},
                       Case{3 * hextext::kBlockSize, false, true, true},
                       Case{3 * hextext::kBlockSize, false, true, true, true}}) {
    const std::string bytes = random_bytes(c.size, 13);
    write_file(dir.work() / "in", bytes);
    fs::remove(dir.work() / "in.txt");
    if (c.old_listing) write_file(dir.work() / "in.txt", "q");
    const fs::path trace = dir.root() / "trace";
    // The calls injected into are traced too: strace injects only into a call it traces.
    std::vector<std::string> wrapper = {"strace", "-o", trace.string(), "-e",
                                        "trace=fallocate,ftruncate,ftruncate64,read,%fstat"};
    // Only the calls on the two files count (a dynamically linked program's loader reads too):
    // the second read is the input's second block, the third look at a status the trim's, after
    // the input's and the listing's at their opens.
    for (const char* name : {"in", "in.txt"}) {
      wrapper.insert(wrapper.end(), {"-P", (dir.work() / name).string()});
    }
    if (c.ends_early) wrapper.insert(wrapper.end(), {"-e", "inject=read:retval=0:when=2"});
    if (c.trim_stat_fails) wrapper.insert(wrapper.end(), {"-e", "inject=%fstat:error=EIO:when=3"});
    const Outcome got = run(
        dir, {"in"}, {.fsize_limit = kNoFileSizeLimit, .wrapper = wrapper, .stdin_closed = false});
    EXPECT_EQ(got.status, 0) << c.size;
    const std::string calls = read_file(trace);
    const std::size_t reserved = calls.find("fallocate(");
    EXPECT_EQ(reserved != std::string::npos, c.reserved)
        << c.size << " bytes, " << (c.old_listing ? "an old listing replaced" : "a new listing");
    if (reserved == std::string::npos) continue;
    EXPECT_EQ(calls.find("ftruncate", reserved) != std::string::npos,
              c.ends_early && !c.trim_stat_fails)
        << c.size << " bytes: " << calls;
    const std::string listed = c.ends_early ? bytes.substr(0, hextext::kBlockSize) : bytes;
    EXPECT_TRUE(read_file(dir.work() / "in.txt") == expected_listing(listed)) << c.size;
  }
}

#else  // _WIN32

std::wstring wide(const fs::path& path) { return system_path(path).wstring(); }

// The program shares everything; a test's own handles must too.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// An old output is emptied in place, not replaced, so it keeps what Windows keeps beside the bytes:
// a new file in its place would not be hidden. (Opening it with CREATE_ALWAYS would fail on
// Windows, which refuses that on a hidden file; wine lets it through, so only Windows shows it.)
TEST(CliWindows, OutputKeepsItsAttributes) {
  TempDir dir;
  write_file(dir.work() / "in", "z");
  write_file(dir.work() / "in.txt", std::string(1000, 'q'));
  const std::wstring output = wide(dir.work() / "in.txt");
  const DWORD attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
  ASSERT_TRUE(::SetFileAttributesW(output.c_str(), attributes));
  if (::GetFileAttributesW(output.c_str()) != attributes) {
    GTEST_SKIP() << "this file system keeps no hidden attribute (wine needs user xattrs for it)";
  }
  const Outcome got = run(dir, {"in"});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(read_file(dir.work() / "in.txt"), "7a ");
  EXPECT_EQ(::GetFileAttributesW(output.c_str()), attributes);
}

// A path in one of the system's own forms, "\\?\" or "\\.\" (the second spelt with "/", which only
// its full form turns into "\"), is used as it stands, and so is its output's, which passes 260
// characters for an input of 256 bytes: neither may be taken for a UNC path or marked again.
TEST(CliWindows, LongFormPathOf256Bytes) {
  TempDir dir;
  const std::u8string work = fs::absolute(dir.work()).make_preferred().u8string();
  const std::string dirs = std::string(work.begin(), work.end()) + "\\" + std::string(100, 'd');
  ASSERT_LT(dirs.size(), 240u) << "the temporary directory's path is too long for this case";
  const std::string tail = dirs + "\\" + std::string(256 - 5 - dirs.size(), 'f');
  fs::create_directories(utf8_path("\\\\?\\" + dirs));
  const std::string input = "\\\\?\\" + tail;
  write_file(utf8_path(input), "ab");
  std::string device = "//./" + tail;
  std::replace(device.begin(), device.end(), '\\', '/');
  for (const std::string& spelling : {input, device}) {
    SCOPED_TRACE(spelling);
    fs::remove(utf8_path(input + ".txt"));
    const Outcome got = run(dir, {spelling});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(read_file(utf8_path(input + ".txt")), "61 62 ");
  }
}

// A read-only output stops the program as it stops everyone, root's Linux counterpart aside.
TEST(CliWindows, ReadOnlyOutputIsRefused) {
  TempDir dir;
  write_file(dir.work() / "in", "z");
  write_file(dir.work() / "in.txt", "old");
  const std::wstring output = wide(dir.work() / "in.txt");
  ASSERT_TRUE(::SetFileAttributesW(output.c_str(), FILE_ATTRIBUTE_READONLY));
  const HANDLE probe = ::CreateFileW(output.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    ::CloseHandle(probe);
    GTEST_SKIP() << "the read-only attribute stops no writer here (wine run by root)";
  }
  const Outcome got = run(dir, {"in"});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out, kNoOutput);
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(read_file(dir.work() / "in.txt"), "old");
  EXPECT_EQ(::GetFileAttributesW(output.c_str()), DWORD{FILE_ATTRIBUTE_READONLY});
}

// A byte-range lock held by another process is Windows' own way to make a read or a write fail
// part way. The lock starts after two blocks (of input, or of their listing), so the output must
// hold exactly those two blocks' cells.
struct LockedRange {
  std::string name;
  std::string locked;  // the file locked
  std::uint64_t offset;
  std::string_view out;
};

void PrintTo(const LockedRange& c, std::ostream* os) { *os << c.name; }

class CliLocked : public ::testing::TestWithParam<LockedRange> {};

TEST_P(CliLocked, Run) {
  const LockedRange& c = GetParam();
  TempDir dir;
  const std::string bytes = random_bytes(4 * hextext::kBlockSize + 1, 13);
  write_file(dir.work() / "in", bytes);
  write_file(dir.work() / "in.txt", "");
  const HANDLE locked =
      ::CreateFileW(wide(dir.work() / c.locked).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(locked, INVALID_HANDLE_VALUE);
  OVERLAPPED at{};
  at.Offset = DWORD(c.offset);
  ASSERT_TRUE(::LockFileEx(locked, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                           0, &at));
  // Another handle must now be refused the range, as the program's will be.
  const HANDLE probe = ::CreateFileW(wide(dir.work() / c.locked).c_str(), GENERIC_WRITE, kShareAll,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  OVERLAPPED probe_at = at;
  DWORD put = 0;
  const bool enforced = !::WriteFile(probe, "x", 1, &put, &probe_at);
  ::CloseHandle(probe);

  const Outcome got = enforced ? run(dir, {"in"}) : Outcome{};
  ::UnlockFileEx(locked, 0, MAXDWORD, 0, &at);
  ::CloseHandle(locked);
  if (!enforced)
    GTEST_SKIP() << "byte-range locks are not enforced here (wine keeps them advisory)";

  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out, c.out);
  EXPECT_EQ(got.err, "");
  EXPECT_TRUE(read_file(dir.work() / "in.txt") ==
              expected_listing(bytes.substr(0, 2 * hextext::kBlockSize)))
      << "the output is not the listing of the first two blocks";
  EXPECT_EQ(read_file(dir.work() / "in"), bytes) << "the input changed";
}

INSTANTIATE_TEST_SUITE_P(Faults, CliLocked,
                         ::testing::Values(LockedRange{"ThirdReadFails", "in",
                                                       2 * hextext::kBlockSize, kReadFailed},
                                           LockedRange{"ThirdWriteFails", "in.txt",
                                                       6 * hextext::kBlockSize, kWriteFailed}),
                         [](const auto& info) { return info.param.name; });

// Named pipes, served by this process: the input's writer closes its end when done, which a
// reader sees as ERROR_BROKEN_PIPE and must take for the end; the output's reader takes
// `reader_takes` bytes of the listing and leaves, which the program must report.
class PipeRun {
 public:
  PipeRun(std::string input, std::size_t reader_takes) : input_(std::move(input)) {
    static unsigned counter = 0;
    name_ = "\\\\.\\pipe\\hextext-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
            std::to_string(++counter);
    in_ = ::CreateNamedPipeW(hextext::testing::widen(name_).c_str(), PIPE_ACCESS_OUTBOUND,
                             PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1 << 16, 1 << 16, 0, nullptr);
    out_ = ::CreateNamedPipeW(hextext::testing::widen(name_ + ".txt").c_str(), PIPE_ACCESS_INBOUND,
                              PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1 << 16, 1 << 16, 0, nullptr);
    writer_ = std::thread([this] {
      if (!::ConnectNamedPipe(in_, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) return;
      DWORD put = 0;
      for (std::size_t done = 0; done < input_.size(); done += put) {
        if (!::WriteFile(in_, input_.data() + done,
                         DWORD(std::min<std::size_t>(4096, input_.size() - done)), &put, nullptr)) {
          return;
        }
      }
      ::FlushFileBuffers(in_);  // until the program has read it all
      ::CloseHandle(std::exchange(in_, INVALID_HANDLE_VALUE));
    });
    reader_ = std::thread([this, reader_takes] {
      if (!::ConnectNamedPipe(out_, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) return;
      char buf[4096];
      DWORD got = 0;
      while (listing_.size() < reader_takes &&
             ::ReadFile(out_, buf,
                        DWORD(std::min<std::size_t>(sizeof buf, reader_takes - listing_.size())),
                        &got, nullptr)) {
        listing_.append(buf, got);
      }
      ::CloseHandle(std::exchange(out_, INVALID_HANDLE_VALUE));
    });
  }
  PipeRun(const PipeRun&) = delete;
  PipeRun& operator=(const PipeRun&) = delete;
  ~PipeRun() { finish(); }

  bool made() const { return in_ != INVALID_HANDLE_VALUE && out_ != INVALID_HANDLE_VALUE; }
  const std::string& name() const { return name_; }
  // Waits for both ends; then the listing is what the reader got.
  const std::string& finish() {
    // A program that never connected leaves the threads waiting for a client: be one.
    for (const std::string& name : {name_, name_ + ".txt"}) {
      const HANDLE client =
          ::CreateFileW(hextext::testing::widen(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (client != INVALID_HANDLE_VALUE) ::CloseHandle(client);
    }
    if (writer_.joinable()) writer_.join();
    if (reader_.joinable()) reader_.join();
    for (HANDLE* h : {&in_, &out_}) {
      if (*h != INVALID_HANDLE_VALUE) ::CloseHandle(std::exchange(*h, INVALID_HANDLE_VALUE));
    }
    return listing_;
  }

 private:
  std::string input_, name_, listing_;
  HANDLE in_ = INVALID_HANDLE_VALUE, out_ = INVALID_HANDLE_VALUE;
  std::thread writer_, reader_;
};

TEST(CliPipe, InputStreams) {
  TempDir dir;
  const std::string bytes = random_bytes(300000, 6);
  PipeRun pipes(bytes, SIZE_MAX);
  ASSERT_TRUE(pipes.made());
  const Outcome got = run(dir, {pipes.name()});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err, "");
  EXPECT_TRUE(pipes.finish() == expected_listing(bytes)) << "the listing is not whole";
}

TEST(CliPipe, ReaderLeavesEarly) {
  TempDir dir;
  const std::string bytes = random_bytes(std::size_t{4} << 20, 5);
  PipeRun pipes(bytes, 300);
  ASSERT_TRUE(pipes.made());
  const Outcome got = run(dir, {pipes.name()});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out, kWriteFailed);
  EXPECT_EQ(got.err, "");
  const std::string& head = pipes.finish();
  EXPECT_EQ(head, expected_listing(bytes).substr(0, head.size()));
}

#endif

}  // namespace
