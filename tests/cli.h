// Helpers for the end-to-end tests: a scratch directory per case and a way to run the built
// program in it and collect what it printed and how it ended.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace hextext::testing {

namespace fs = std::filesystem;

inline constexpr std::string_view kUsage = "Usage : a.out file.bin\n";
inline constexpr std::string_view kTooLong = "Name too long.\n";
inline constexpr std::string_view kNoInput = "Input file not found.\n";
inline constexpr std::string_view kNoOutput = "Unable to create output file.\n";
inline constexpr std::string_view kReadFailed = "Unable to read input file.\n";
inline constexpr std::string_view kWriteFailed = "Unable to write output file.\n";

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// A fresh directory: work() is where a case's files live, root() holds what the harness keeps
// beside them (the captured output streams), so that a case sees only its own files.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "hextext-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    fs::create_directory(path_ / "work");
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& root() const { return path_; }
  fs::path work() const { return path_ / "work"; }

 private:
  fs::path path_;
};

struct Outcome {
  int status = -1;  // the exit status, or -1 when a signal ended the process
  int signal = 0;
  std::string out;
  std::string err;
};

// The command that runs a cross build's programs on this machine, put in front of every run; empty
// in a native build.
inline const std::vector<std::string> kEmulator{
#ifdef HEXTEXT_EMULATOR
    HEXTEXT_EMULATOR
#endif
};

struct RunOptions {
  rlim_t fsize_limit = RLIM_INFINITY;
  std::vector<std::string> wrapper;  // a command to run the program under, such as strace
};

// Runs the program in dir.work() with `args`, stdin from /dev/null and umask 022.
inline Outcome run(const TempDir& dir, const std::vector<std::string>& args,
                   const RunOptions& options = {}) {
  const fs::path out_path = dir.root() / "stdout", err_path = dir.root() / "stderr";
  std::vector<std::string> words = options.wrapper;
  words.insert(words.end(), kEmulator.begin(), kEmulator.end());
  const bool direct = words.empty();
  words.push_back(direct ? "hextext" : HEXTEXT_BINARY);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string work = dir.work().string();

  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0 || ::chdir(work.c_str()) != 0) {
      ::_exit(127);
    }
    ::umask(022);
    const rlimit limit{options.fsize_limit, options.fsize_limit};
    if (options.fsize_limit != RLIM_INFINITY && ::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
      ::_exit(127);
    }
    if (direct) {
      ::execv(HEXTEXT_BINARY, argv.data());
    } else {
      // LeakSanitizer cannot run under ptrace; a sanitizer build run by strace goes without it.
      ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      ::execvp(argv[0], argv.data());
    }
    ::_exit(127);
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  Outcome outcome;
  if (WIFEXITED(wstatus)) outcome.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) outcome.signal = WTERMSIG(wstatus);
  outcome.out = read_file(out_path);
  outcome.err = read_file(err_path);
  return outcome;
}

}  // namespace hextext::testing
