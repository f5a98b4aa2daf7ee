// hextext-tree's system layer on Windows: names looked at through their attributes, directories
// read with FindFirstFileExW, workers as processes of the program's own file started once, each
// with two anonymous pipes, and a thread in the parent for each worker's reports.
//
// Why processes and not threads: the conversion keeps its block and its paths in static storage,
// one set a process, as hextext.exe does; a worker of its own keeps that code exactly as hextext's,
// and a worker that crashes costs only the file it was on. A new process cannot be given the
// parent's memory, so it runs main again over the same command line (the same options, the same
// settings) and is told by an environment variable, which names its handles, to work instead of
// walking: serve_if_worker.
//
// Why a thread per worker to wait on: anonymous pipes have no overlapped reads, and
// WaitForMultipleObjects takes at most 64 handles where -j takes 1024. Each thread only moves its
// worker's report bytes into an inbox and wakes the parent's one condition variable, which the
// console's Ctrl-C wakes too; the conversion never runs in the parent.
//
// Channels are the small numbers system.h deals in, as the C runtime's descriptors are: 0, 1 and 2
// the standard handles, the others indices into a table of the layer's own handles.
//
// Names on the console: a line written to a console (standard output or error is one when
// GetConsoleMode succeeds on it) goes through WriteConsoleW, converted from UTF-8, so that any
// name shows as Explorer spells it whatever the console's code page; written to a file or a pipe
// it stays the UTF-8 bytes it is inside, which is what hextext-tree --from and other programs read
// back.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "files_windows.h"
#include "tree/system.h"

namespace hextext::tree::sys {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Set in a worker's environment by its parent: the worker's two pipe ends and the stop event, as
// handle values the worker inherits.
constexpr wchar_t kWorkerVariable[] = L"HEXTEXT_TREE_WORKER_HANDLES";

// A worker's reports as its thread has read them, until the parent takes them.
struct Inbox {
  HANDLE pipe = nullptr;
  HANDLE process = nullptr;
  HANDLE thread = nullptr;
  std::string bytes;
  bool ended = false;   // the pipe has ended: the worker closed it or died
  bool failed = false;  // it ended in an error, not at its writer's close
};

// Guards every inbox; arrived wakes the parent when one has bytes or ends, or when it is
// interrupted.
SRWLOCK lock = SRWLOCK_INIT;
CONDITION_VARIABLE arrived = CONDITION_VARIABLE_INIT;

struct Entry {
  HANDLE handle = nullptr;
  Inbox* inbox = nullptr;  // a worker's reports, read by a thread
  bool used = false;
};
std::vector<Entry> table(3);

HANDLE handle_of(int channel) {
  switch (channel) {
    case kIn:
      return ::GetStdHandle(STD_INPUT_HANDLE);
    case kOut:
      return ::GetStdHandle(STD_OUTPUT_HANDLE);
    case kErr:
      return ::GetStdHandle(STD_ERROR_HANDLE);
    default:
      break;
  }
  if (channel < 0 || static_cast<std::size_t>(channel) >= table.size()) return nullptr;
  return table[static_cast<std::size_t>(channel)].handle;
}

Inbox* inbox_of(int channel) {
  if (channel < 3 || static_cast<std::size_t>(channel) >= table.size()) return nullptr;
  return table[static_cast<std::size_t>(channel)].inbox;
}

int add_channel(HANDLE handle, Inbox* inbox) {
  auto free = std::find_if(table.begin() + 3, table.end(), [](const Entry& e) { return !e.used; });
  if (free == table.end()) free = table.insert(table.end(), Entry{});
  *free = {handle, inbox, true};
  return static_cast<int>(free - table.begin());
}

void drop_channel(int channel) {
  if (channel >= 3 && static_cast<std::size_t>(channel) < table.size()) {
    table[static_cast<std::size_t>(channel)] = {};
  }
}

// Ctrl-C, Ctrl-Break, the console closed: as SIGINT, SIGTERM and SIGHUP are on POSIX.
std::atomic<int> caught{0};
// Counts the console's events, so that a wait returns for one that comes while it waits, as poll
// returns for a signal, and not again for one it has returned for.
std::atomic<unsigned> events{0};
HANDLE stop_event = nullptr;

BOOL WINAPI on_control(DWORD event) {
  int none = 0;
  // Plus one: CTRL_C_EVENT is 0, and 0 says that nothing was caught.
  caught.compare_exchange_strong(none, static_cast<int>(event) + 1);
  stop_workers();
  // Run by the system in a thread of its own, so it may take the lock the parent waits under.
  ::AcquireSRWLockExclusive(&lock);
  events.fetch_add(1);
  ::WakeAllConditionVariable(&arrived);
  ::ReleaseSRWLockExclusive(&lock);
  return TRUE;
}

Kind kind_of_error(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return Kind::missing;
    case ERROR_CANT_RESOLVE_FILENAME:
      return Kind::loop;
    default:
      return Kind::unknown;
  }
}

Kind kind_of_attributes(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Kind::directory;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return Kind::other;
  return Kind::file;
}

// A last-write time in the 100 ns ticks since 1601 that FILETIME counts, as seconds and
// nanoseconds since 1970: the done rule compares them to the tick.
Status status_of(DWORD attributes, DWORD size_high, DWORD size_low, FILETIME written) {
  constexpr std::uint64_t kTicksPerSecond = 10'000'000;
  constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;
  const std::uint64_t ticks =
      std::uint64_t{written.dwHighDateTime} << 32 | std::uint64_t{written.dwLowDateTime};
  return {kind_of_attributes(attributes), std::uint64_t{size_high} << 32 | size_low,
          static_cast<std::int64_t>(ticks / kTicksPerSecond) - kSecondsFrom1601To1970,
          static_cast<std::uint32_t>(ticks % kTicksPerSecond * 100)};
}

std::string utf8_of(const wchar_t* wide) {
  std::string utf8;
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return utf8;
  utf8.resize(static_cast<std::size_t>(length));
  ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), length, nullptr, nullptr);
  utf8.pop_back();
  return utf8;
}

// Whether the reparse point at path is a link (a symbolic link, a junction), as opposed to one of
// the file system's own kinds (a cloud placeholder, a deduplicated file), which is what it seems.
bool is_link(const wchar_t* path) {
  const HANDLE handle =
      ::CreateFileW(path, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return true;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  const bool got =
      ::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) != FALSE;
  ::CloseHandle(handle);
  return !got || IsReparseTagNameSurrogate(tag.ReparseTag);
}

// One directory being read: the entry FindFirstFileExW gave with the handle is the first.
struct Listing {
  HANDLE find = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW data{};
  bool pending = false;  // data holds an entry not yet given out
  std::string path;      // the directory, for kind_of
  std::string name;      // the entry last given out, in UTF-8
};

// Moves a worker's report bytes into its inbox until its pipe ends.
DWORD WINAPI read_reports(void* argument) {
  auto* inbox = static_cast<Inbox*>(argument);
  char chunk[4096];
  for (;;) {
    DWORD got = 0;
    const bool read = ::ReadFile(inbox->pipe, chunk, sizeof chunk, &got, nullptr) != FALSE;
    const DWORD error = read ? ERROR_SUCCESS : ::GetLastError();
    ::AcquireSRWLockExclusive(&lock);
    if (read) {
      inbox->bytes.append(chunk, got);
    } else {
      inbox->ended = true;
      inbox->failed = error != ERROR_BROKEN_PIPE;
    }
    ::WakeAllConditionVariable(&arrived);
    ::ReleaseSRWLockExclusive(&lock);
    if (!read) return 0;
  }
}

bool write_file(HANDLE handle, std::span<const char> bytes) {
  while (!bytes.empty()) {
    DWORD put = 0;
    const auto count = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
    if (::WriteFile(handle, bytes.data(), count, &put, nullptr) == FALSE || put == 0) return false;
    bytes = bytes.subspan(put);
  }
  return true;
}

// The console's mode before the progress line's escapes were turned on, put back at the end.
HANDLE vt_console = nullptr;
DWORD vt_saved_mode = 0;
void restore_console() { ::SetConsoleMode(vt_console, vt_saved_mode); }

// The progress line ends with "\x1b[K", which a console reads as an escape only with virtual
// terminal processing on (Windows 10 and later; the default in Windows Terminal).
void ready_escapes(HANDLE console, DWORD mode) {
  if (vt_console != nullptr || (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return;
  if (::SetConsoleMode(
          console, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING) == FALSE) {
    return;
  }
  vt_console = console;
  vt_saved_mode = mode;
  // Failing, it leaves the mode on, as a program killed outright would.
  static_cast<void>(std::atexit(restore_console));
}

bool write_console(HANDLE console, DWORD mode, std::span<const char> bytes) {
  ready_escapes(console, mode);
  std::wstring wide(bytes.size(), L'\0');
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()),
                                           wide.data(), static_cast<int>(wide.size()));
  if (length <= 0) return false;
  // One call for the line: lines of runs side by side on one console never mix.
  const wchar_t* at = wide.data();
  auto left = static_cast<DWORD>(length);
  while (left > 0) {
    DWORD put = 0;
    if (::WriteConsoleW(console, at, left, &put, nullptr) == FALSE || put == 0) return false;
    at += put;
    left -= put;
  }
  return true;
}

std::wstring own_file() {
  std::wstring path(32768, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

}  // namespace

void arguments_as_utf8(int& argc, char**& argv) {
  // The C runtime's argv is in the ANSI code page, in which most names cannot be spelt. Kept for
  // the whole run, as argv is.
  static std::vector<std::string> words;
  static std::vector<char*> pointers;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return;
  words.reserve(static_cast<std::size_t>(count));
  pointers.reserve(static_cast<std::size_t>(count) + 1);
  for (int i = 0; i < count; ++i) words.push_back(utf8_of(wide[i]));
  ::LocalFree(static_cast<HLOCAL>(wide));
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  argc = count;
  argv = pointers.data();
}

char separator() { return '\\'; }
bool is_separator(char c) { return c == '\\' || c == '/'; }

Status status(const char* path, bool follow) {
  const wchar_t* wide = system_path(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (::GetFileAttributesExW(wide, GetFileExInfoStandard, &data) == FALSE) {
    return {kind_of_error(::GetLastError())};
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return status_of(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow,
                     data.ftLastWriteTime);
  }
  if (!follow) return {Kind::link};
  // A link or a junction: the attributes above are its own, so what it leads to is looked at
  // through a handle on the far end.
  const HANDLE handle = ::CreateFileW(wide, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {kind_of_error(::GetLastError())};
  BY_HANDLE_FILE_INFORMATION info{};
  const bool got = ::GetFileInformationByHandle(handle, &info) != FALSE;
  ::CloseHandle(handle);
  if (!got) return {Kind::unknown};
  return status_of(info.dwFileAttributes, info.nFileSizeHigh, info.nFileSizeLow,
                   info.ftLastWriteTime);
}

std::ptrdiff_t read_at(const char* path, std::uint64_t offset, std::span<unsigned char> buf) {
  const HANDLE handle = ::CreateFileW(system_path(path), GENERIC_READ, kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  std::size_t got = 0;
  while (got < buf.size()) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset + got);
    at.OffsetHigh = static_cast<DWORD>((offset + got) >> 32);
    DWORD n = 0;
    const auto count = static_cast<DWORD>(std::min<std::size_t>(buf.size() - got, 1U << 30));
    if (::ReadFile(handle, buf.data() + got, count, &n, &at) == FALSE) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      ::CloseHandle(handle);
      return -1;
    }
    if (n == 0) break;
    got += n;
  }
  ::CloseHandle(handle);
  return static_cast<std::ptrdiff_t>(got);
}

Directory::~Directory() {
  auto* listing = static_cast<Listing*>(stream_);
  if (listing == nullptr) return;
  if (listing->find != INVALID_HANDLE_VALUE) ::FindClose(listing->find);
  delete listing;
}

Directory::Opened Directory::open(const char* path, bool follow) {
  if (!follow) {
    // The walk saw a directory; if a link took its place since, it is not followed out of the
    // tree.
    const wchar_t* wide = system_path(path);
    const DWORD attributes = ::GetFileAttributesW(wide);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      return kind_of_error(::GetLastError()) == Kind::missing ? Opened::vanished
                                                              : Opened::unreadable;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Opened::vanished;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && is_link(wide)) return Opened::vanished;
  }
  auto* listing = new Listing;
  listing->path = path;
  std::string pattern = listing->path;
  if (pattern.empty() || !is_separator(pattern.back())) pattern += separator();
  pattern += '*';
  listing->find = ::FindFirstFileExW(system_path(pattern.c_str()), FindExInfoBasic, &listing->data,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (listing->find == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // No entry at all, not even "." and "..": the root of an empty drive.
    if (error != ERROR_FILE_NOT_FOUND) {
      delete listing;
      switch (kind_of_error(error)) {
        case Kind::missing:
          return Opened::vanished;
        case Kind::loop:
          return Opened::loop;
        default:
          return Opened::unreadable;
      }
    }
  } else {
    listing->pending = true;
  }
  stream_ = listing;
  return Opened::ok;
}

Directory::Next Directory::next(std::string_view& name, Kind& kind) {
  auto* listing = static_cast<Listing*>(stream_);
  for (;;) {
    if (listing->find == INVALID_HANDLE_VALUE) return Next::end;
    if (!listing->pending && ::FindNextFileW(listing->find, &listing->data) == FALSE) {
      return ::GetLastError() == ERROR_NO_MORE_FILES ? Next::end : Next::error;
    }
    listing->pending = false;
    const WIN32_FIND_DATAW& data = listing->data;
    const std::wstring_view wide(data.cFileName);
    if (wide == L"." || wide == L"..") continue;
    // A name NTFS holds that is no UTF-16 (an unpaired surrogate) gets U+FFFD in its place: it
    // then names no file, and its conversion says so, named, as hextext.exe would.
    listing->name = utf8_of(data.cFileName);
    name = listing->name;
    const bool link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                      IsReparseTagNameSurrogate(data.dwReserved0);
    kind = link ? Kind::link : kind_of_attributes(data.dwFileAttributes);
    return Next::entry;
  }
}

Kind Directory::kind_of(const char* name) const {
  const auto* listing = static_cast<const Listing*>(stream_);
  std::string path = listing->path;
  if (path.empty() || !is_separator(path.back())) path += separator();
  path += name;
  return status(path.c_str(), false).kind;
}

// Windows sets no limit on a process's open handles that the walk's depth could reach.
void raise_open_file_limit() {}

unsigned usable_cpus() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) != FALSE && process != 0) {
    return static_cast<unsigned>(std::popcount(process));
  }
  const DWORD count = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return count > 0 ? count : 1;
}

bool start_worker(Worker& worker, WorkerBody /*body*/) {
  static const std::wstring self = own_file();
  if (stop_event == nullptr) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    stop_event = ::CreateEventW(&inherit, TRUE, FALSE, nullptr);
    if (stop_event == nullptr) return false;
  }
  HANDLE work_read = nullptr;
  HANDLE work_write = nullptr;
  HANDLE report_read = nullptr;
  HANDLE report_write = nullptr;
  // Room for a whole batch of the longest names, so that handing one out never waits.
  if (::CreatePipe(&work_read, &work_write, nullptr, 128 * 1024) == FALSE) return false;
  if (::CreatePipe(&report_read, &report_write, nullptr, 0) == FALSE) {
    ::CloseHandle(work_read);
    ::CloseHandle(work_write);
    return false;
  }
  // Made inheritable only while this worker starts, so that no other worker holds its ends and
  // each pipe ends the moment its one writer goes. Workers are started from one thread alone.
  ::SetHandleInformation(work_read, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  ::SetHandleInformation(report_write, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  const std::wstring handles = std::to_wstring(reinterpret_cast<std::uintptr_t>(work_read)) + L" " +
                               std::to_wstring(reinterpret_cast<std::uintptr_t>(report_write)) +
                               L" " + std::to_wstring(reinterpret_cast<std::uintptr_t>(stop_event));
  ::SetEnvironmentVariableW(kWorkerVariable, handles.c_str());
  // No standard handles and no console: a worker prints nothing, and the console's Ctrl-C reaches
  // the parent alone, which stops the workers through the stop event.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION process{};
  bool started = false;
  // A start can fail for a moment's want of memory (and under wine for its loader's own faults):
  // a few tries before the worker is given up.
  for (int attempt = 0; attempt < 3 && !started; ++attempt) {
    std::wstring line = ::GetCommandLineW();
    started = ::CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                               nullptr, nullptr, &startup, &process) != FALSE;
  }
  ::SetEnvironmentVariableW(kWorkerVariable, nullptr);
  ::CloseHandle(work_read);
  ::CloseHandle(report_write);
  if (!started) {
    ::CloseHandle(work_write);
    ::CloseHandle(report_read);
    return false;
  }
  ::CloseHandle(process.hThread);
  auto* inbox = new Inbox;
  inbox->pipe = report_read;
  inbox->process = process.hProcess;
  inbox->thread = ::CreateThread(nullptr, SIZE_T{64} * 1024, read_reports, inbox,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (inbox->thread == nullptr) {
    ::TerminateProcess(process.hProcess, 1);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(work_write);
    ::CloseHandle(report_read);
    delete inbox;
    return false;
  }
  worker.id = static_cast<long>(process.dwProcessId);
  worker.to = add_channel(work_write, nullptr);
  worker.from = add_channel(report_read, inbox);
  return true;
}

void serve_if_worker(WorkerBody body) {
  wchar_t value[96];
  const DWORD length = ::GetEnvironmentVariableW(kWorkerVariable, value, std::size(value));
  if (length == 0 || length >= std::size(value)) return;
  wchar_t* at = value;
  HANDLE handles[3];
  for (HANDLE& handle : handles) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): a handle's value, as the parent wrote it.
    handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(at, &at, 10)));
  }
  // Not a parent's pipes: the variable was set by hand, and this is the program the user started.
  if (::GetFileType(handles[0]) != FILE_TYPE_PIPE || ::GetFileType(handles[1]) != FILE_TYPE_PIPE) {
    return;
  }
  ::SetEnvironmentVariableW(kWorkerVariable, nullptr);
  stop_event = handles[2];
  ::SetConsoleCtrlHandler(on_control, FALSE);
  ::SetConsoleCtrlHandler(nullptr, TRUE);
  // A worker that crashes ends at once, with no dialog waiting for a click: its parent names the
  // file and goes on.
  ::SetErrorMode(::GetErrorMode() | SEM_NOGPFAULTERRORBOX);
  const int from_parent = add_channel(handles[0], nullptr);
  const int to_parent = add_channel(handles[1], nullptr);
  ::ExitProcess(static_cast<UINT>(body(from_parent, to_parent)));
}

void close_work(Worker& worker) {
  if (worker.to < 0) return;
  ::CloseHandle(handle_of(worker.to));
  drop_channel(std::exchange(worker.to, -1));
}

int reap(Worker& worker) {
  close_work(worker);
  int how = 0;
  if (Inbox* inbox = inbox_of(worker.from)) {
    ::WaitForSingleObject(inbox->process, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(inbox->process, &code);
    // 0 and 1 are the worker's own statuses (done, or its parent gone); anything else ended it
    // from outside: an exception (0xC0000005), TerminateProcess, the process killed.
    if (code > 1) how = static_cast<int>(code);
    // Its thread has seen the pipe end, which is how the parent came to reap it.
    ::WaitForSingleObject(inbox->thread, INFINITE);
    ::CloseHandle(inbox->thread);
    ::CloseHandle(inbox->process);
    ::CloseHandle(inbox->pipe);
    delete inbox;
  }
  drop_channel(std::exchange(worker.from, -1));
  worker.id = -1;
  return how;
}

std::string how_ended(int reaped) {
  if (reaped == 0) return {};
  char text[32];
  static_cast<void>(std::snprintf(text, sizeof text, " with status 0x%08lX",
                                  static_cast<unsigned long>(static_cast<DWORD>(reaped))));
  return text;
}

void stop_workers() {
  if (stop_event != nullptr) ::SetEvent(stop_event);
}

bool stop_requested() {
  return stop_event != nullptr && ::WaitForSingleObject(stop_event, 0) == WAIT_OBJECT_0;
}

void wait_readable(std::span<const int> channels, std::span<bool> ready, int timeout_ms) {
  const ULONGLONG start = ::GetTickCount64();
  ::AcquireSRWLockExclusive(&lock);
  const unsigned seen = events.load();
  for (;;) {
    bool any = false;
    for (std::size_t i = 0; i < channels.size(); ++i) {
      const Inbox* inbox = inbox_of(channels[i]);
      ready[i] = inbox != nullptr && (!inbox->bytes.empty() || inbox->ended);
      any = any || ready[i];
    }
    if (any || events.load() != seen) break;
    DWORD wait = INFINITE;
    if (timeout_ms >= 0) {
      const ULONGLONG passed = ::GetTickCount64() - start;
      if (passed >= static_cast<ULONGLONG>(timeout_ms)) break;
      wait = static_cast<DWORD>(static_cast<ULONGLONG>(timeout_ms) - passed);
    }
    ::SleepConditionVariableSRW(&arrived, &lock, wait, 0);
  }
  ::ReleaseSRWLockExclusive(&lock);
}

std::ptrdiff_t read_some(int channel, std::span<char> buf) {
  if (Inbox* inbox = inbox_of(channel)) {
    ::AcquireSRWLockExclusive(&lock);
    while (inbox->bytes.empty() && !inbox->ended) {
      ::SleepConditionVariableSRW(&arrived, &lock, INFINITE, 0);
    }
    const std::size_t n = std::min(buf.size(), inbox->bytes.size());
    std::copy_n(inbox->bytes.data(), n, buf.data());
    inbox->bytes.erase(0, n);
    const bool failed = inbox->failed;
    ::ReleaseSRWLockExclusive(&lock);
    if (n == 0 && failed) return -1;
    return static_cast<std::ptrdiff_t>(n);
  }
  DWORD got = 0;
  const auto count = static_cast<DWORD>(std::min<std::size_t>(buf.size(), 1U << 30));
  if (::ReadFile(handle_of(channel), buf.data(), count, &got, nullptr) == FALSE) {
    // A pipe whose writer has closed its end reports that as an error; for a reader it is the end.
    const DWORD error = ::GetLastError();
    return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return static_cast<std::ptrdiff_t>(got);
}

bool write_all(int channel, std::span<const char> bytes) {
  const HANDLE handle = handle_of(channel);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode) != FALSE) return write_console(handle, mode, bytes);
  return write_file(handle, bytes);
}

void catch_interrupts() { ::SetConsoleCtrlHandler(on_control, TRUE); }

int interrupted() { return caught.load(); }

void end_by(int /*signal*/) {
  // What any console program stopped by Ctrl-C or Ctrl-Break ends with on Windows (cmd.exe shows
  // it as -1073741510), so that a caller tells an interrupted run from a finished one as it would
  // for any other program; the low byte, 58, is what a POSIX shell under wine sees.
  ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

std::uint64_t now_ns() {
  static const std::uint64_t frequency = [] {
    LARGE_INTEGER f{};
    ::QueryPerformanceFrequency(&f);
    return static_cast<std::uint64_t>(f.QuadPart);
  }();
  LARGE_INTEGER count{};
  ::QueryPerformanceCounter(&count);
  const auto ticks = static_cast<std::uint64_t>(count.QuadPart);
  return ticks / frequency * 1'000'000'000 + ticks % frequency * 1'000'000'000 / frequency;
}

int open_list(const char* path) {
  const HANDLE handle = ::CreateFileW(system_path(path), GENERIC_READ, kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  return add_channel(handle, nullptr);
}

bool is_terminal(int fd) {
  DWORD mode = 0;
  return ::GetConsoleMode(handle_of(fd), &mode) != FALSE;
}

unsigned terminal_width(int fd) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(handle_of(fd), &info) != FALSE) {
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    if (width > 0) return static_cast<unsigned>(width);
  }
  return 80;
}

}  // namespace hextext::tree::sys
