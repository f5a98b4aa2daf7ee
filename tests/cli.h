// Helpers for the end-to-end tests: a scratch directory per case and a way to run the built
// program in it and collect what it printed and how it ended.
//
// The process API differs: run() forks and execs on POSIX and calls CreateProcessW on Windows;
// everything else here is shared.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace hextext::testing {

namespace fs = std::filesystem;

inline constexpr std::string_view kUsage = "Usage : a.out file.bin\n";
inline constexpr std::string_view kTooLong = "Name too long.\n";
inline constexpr std::string_view kNoInput = "Input file not found.\n";
inline constexpr std::string_view kNoOutput = "Unable to create output file.\n";
inline constexpr std::string_view kReadFailed = "Unable to read input file.\n";
inline constexpr std::string_view kWriteFailed = "Unable to write output file.\n";

// A test's paths are UTF-8 byte strings, as the program's are, on every platform.
inline fs::path utf8_path(std::string_view utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string utf8_string(const fs::path& path) {
  const std::u8string utf8 = path.generic_u8string();
  return {utf8.begin(), utf8.end()};
}

// The path to hand to the file system. Windows refuses a path of MAX_PATH (260) characters or
// more unless it is in the "\\?\" form, which the 256-byte cases need; shorter paths are left
// alone.
inline fs::path system_path(const fs::path& path) {
#ifdef _WIN32
  if (path.native().starts_with(L"\\\\")) return path;
  const std::wstring full = fs::absolute(path).make_preferred().wstring();
  if (full.size() < MAX_PATH) return path;
  return fs::path(L"\\\\?\\" + full);
#else
  return path;
#endif
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(system_path(path), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(system_path(path), std::ios::binary)
      .write(bytes.data(), std::streamsize(bytes.size()));
}

// A fresh directory: work() is where a case's files live, root() holds what the harness keeps
// beside them (the captured output streams), so that a case sees only its own files.
class TempDir {
 public:
  TempDir() {
    // create_directory fails on an existing name, so a name another run took is never shared.
    std::random_device seed;
    do {
      path_ = fs::temp_directory_path() / ("hextext-test-" + std::to_string(seed()));
    } while (!fs::create_directory(path_));
    fs::create_directory(path_ / "work");
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
#ifdef _WIN32
    // Windows deletes no read-only file; a case may have left one.
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(path_, ignored)) {
      if (!entry.is_symlink(ignored)) {
        fs::permissions(system_path(entry.path()), fs::perms::owner_write, fs::perm_options::add,
                        ignored);
      }
    }
#endif
    fs::remove_all(path_);
  }
  const fs::path& root() const { return path_; }
  fs::path work() const { return path_ / "work"; }

 private:
  fs::path path_;
};

struct Outcome {
  int status = -1;  // the exit status, or -1 when a signal ended the process or none was started
  int signal = 0;
  std::string out;
  std::string err;
};

inline constexpr std::uint64_t kNoLimit = UINT64_MAX;
inline constexpr std::uint64_t kNoFileSizeLimit = kNoLimit;

// The words of a CMake list, as the environment carries one.
inline std::vector<std::string> list_words(std::string_view list) {
  std::vector<std::string> words;
  for (std::size_t at = 0; at <= list.size();) {
    const std::size_t end = std::min(list.find(';', at), list.size());
    words.emplace_back(list.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

// The program under test and the command that runs it on this machine, put in front of every
// run: a cross build's emulator, or none in a native build. HEXTEXT_TEST_EMULATOR and
// HEXTEXT_TEST_PROGRAM, where set, name another build's program and its emulator, so that this
// suite runs against a program that cannot run it itself: the WebAssembly build under Node, whose
// WASI has no processes to start (tests/wasm_contract.sh).
inline std::vector<std::string> emulator() {
  if (const char* words = std::getenv("HEXTEXT_TEST_EMULATOR"); words != nullptr) {
    return list_words(words);
  }
  return {
#ifdef HEXTEXT_EMULATOR
      HEXTEXT_EMULATOR
#endif
  };
}
inline const std::vector<std::string> kEmulator = emulator();
inline const std::string kProgram = [] {
  const char* program = std::getenv("HEXTEXT_TEST_PROGRAM");
  return std::string(program != nullptr ? program : HEXTEXT_BINARY);
}();

struct RunOptions {
  std::uint64_t fsize_limit = kNoFileSizeLimit;  // POSIX only: RLIMIT_FSIZE
  std::vector<std::string> wrapper;  // POSIX only: a command to run the program under (strace)
  bool stdin_closed = false;         // POSIX only: descriptor 0 closed, not /dev/null
  // POSIX only, and only for the program started directly: RLIMIT_AS, set just before the exec.
  std::uint64_t address_space_limit = kNoLimit;
};

#ifndef _WIN32

// Waits for a program started with its output streams in out_path and err_path, and says how it
// ended and what it wrote.
inline Outcome wait_for(pid_t pid, const fs::path& out_path, const fs::path& err_path) {
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  Outcome outcome;
  if (WIFEXITED(wstatus)) outcome.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) outcome.signal = WTERMSIG(wstatus);
  outcome.out = read_file(out_path);
  outcome.err = read_file(err_path);
  return outcome;
}

// Runs the program in dir.work() with `args`, stdin from /dev/null (or closed) and umask 022. The
// program inherits no descriptor but 0, 1 and 2.
inline Outcome run(const TempDir& dir, const std::vector<std::string>& args,
                   const RunOptions& options = {}) {
  const fs::path out_path = dir.root() / "stdout", err_path = dir.root() / "stderr";
  std::vector<std::string> words = options.wrapper;
  words.insert(words.end(), kEmulator.begin(), kEmulator.end());
  const bool direct = words.empty();
  words.push_back(direct ? "hextext" : kProgram);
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
    for (int fd : {in, out, err}) {
      if (fd > 2) ::close(fd);
    }
    if (options.stdin_closed) ::close(0);
    ::umask(022);
    const rlimit limit{rlim_t(options.fsize_limit), rlim_t(options.fsize_limit)};
    if (options.fsize_limit != kNoFileSizeLimit && ::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
      ::_exit(127);
    }
    if (direct) {
      // Last, and nothing allocated after it: from here on the limit binds the program alone.
      const rlimit space{rlim_t(options.address_space_limit), rlim_t(options.address_space_limit)};
      if (options.address_space_limit != kNoLimit && ::setrlimit(RLIMIT_AS, &space) != 0) {
        ::_exit(127);
      }
      ::execv(kProgram.c_str(), argv.data());
    } else {
      // LeakSanitizer cannot run under ptrace; a sanitizer build run by strace goes without it.
      ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      ::execvp(argv[0], argv.data());
    }
    ::_exit(127);
  }
  return wait_for(pid, out_path, err_path);
}

#else  // _WIN32

inline std::wstring widen(std::string_view utf8) {
  std::wstring wide(utf8.size(), L'\0');
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(),
                                      int(wide.size()));
  wide.resize(std::size_t(n));
  return wide;
}

// Appends arg to a command line so that the C runtime's rules (and CommandLineToArgvW's) give it
// back unchanged: backslashes are literal except before a quote, where they are doubled.
inline void append_quoted(std::wstring& line, const std::wstring& arg) {
  line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

// The program sits at HEXTEXT_BINARY relative to this test binary: a path fixed at build time
// would be a Unix path under wine.
inline std::wstring program_path() {
  std::wstring self(32768, L'\0');
  self.resize(::GetModuleFileNameW(nullptr, self.data(), DWORD(self.size())));
  return (fs::path(self).parent_path() / HEXTEXT_BINARY).make_preferred().wstring();
}

// What the system said of a call that failed, so that a run the harness could not even start says
// why instead of passing for the program's fault.
inline void report_system_error(const std::wstring& what, DWORD error) {
  wchar_t* text = nullptr;
  ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::fwprintf(stderr, L"harness: %ls failed: error %lu: %ls\n", what.c_str(), error,
                text != nullptr ? text : L"(no text)");
  ::LocalFree(text);
}

// Runs the program in dir.work() with `args`, standard input from NUL.
inline Outcome run(const TempDir& dir, const std::vector<std::string>& args,
                   const RunOptions& options = {}) {
  Outcome outcome;
  if (options.fsize_limit != kNoFileSizeLimit || !options.wrapper.empty() || options.stdin_closed ||
      options.address_space_limit != kNoLimit) {
    return outcome;
  }
  const fs::path out_path = dir.root() / "stdout", err_path = dir.root() / "stderr";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const auto open = [&](const fs::path& path, DWORD access, DWORD disposition) {
    const HANDLE handle = ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      report_system_error(L"CreateFileW(" + path.wstring() + L")", ::GetLastError());
    }
    return handle;
  };
  const HANDLE in = open(L"NUL", GENERIC_READ, OPEN_EXISTING);
  const HANDLE out = open(out_path, GENERIC_WRITE, CREATE_ALWAYS);
  const HANDLE err = open(err_path, GENERIC_WRITE, CREATE_ALWAYS);

  std::wstring line = L"hextext";
  for (const std::string& arg : args) append_quoted(line, widen(arg));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  const std::wstring program = program_path(), work = dir.work().wstring();
  bool started = false;
  if (in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE) {
    // Under wine a new process can die in its loader before it runs a line of the program, which
    // CreateProcessW reports as ERROR_INTERNAL_ERROR (1 run in 34 of the whole suite, under load).
    // The program never ran, so it is started again; any other failure ends the run.
    for (int attempt = 0; attempt < 3; ++attempt) {
      started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                 work.c_str(), &startup, &process) != FALSE;
      if (started) break;
      const DWORD error = ::GetLastError();
      report_system_error(L"CreateProcessW(" + program + L")", error);
      if (error != ERROR_INTERNAL_ERROR) break;
    }
  }
  if (started) {
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    if (::GetExitCodeProcess(process.hProcess, &status) != FALSE) {
      outcome.status = int(status);
    } else {
      report_system_error(L"GetExitCodeProcess", ::GetLastError());
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }
  for (HANDLE h : {in, out, err}) {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
  outcome.out = read_file(out_path);
  outcome.err = read_file(err_path);
  return outcome;
}

#endif

}  // namespace hextext::testing
