// hextext-tree's system layer on Windows: names looked at through their attributes, directories
// read with FindFirstFileExW, workers as processes of the program's own file started once, the
// work channel a ring in memory they all map, each worker's reports on an anonymous pipe, and a
// thread in the parent for each worker's reports.
//
// Why processes and not threads: the conversion keeps its block and its paths in static storage,
// one set a process, as hextext.exe does; a worker of its own keeps that code exactly as hextext's,
// and a worker that crashes costs only the file it was on. A new process cannot be given the
// parent's memory, so it runs main again over the same command line (the same options, the same
// settings) and is told by an environment variable, which names its handles and its place in the
// pool, to work instead of walking: serve_if_worker. The ledger and the work ring are file
// mappings it inherits; the ledger holds no pointer, so it means the same wherever it is mapped.
//
// Why a ring and not a pipe for the work: an anonymous pipe has no read that takes one whole record
// or nothing without waiting, nor a wait for room to write; a pipe a worker would put the parent
// back in the way of every name. In the ring a take is one whole record, under a mutex that a
// worker killed in the middle of it only abandons.
//
// Why a thread per worker to wait on: anonymous pipes have no overlapped reads, and
// WaitForMultipleObjects takes at most 64 handles where -j takes 1024. Each thread only moves its
// worker's report bytes into an inbox and sets the parent's one wake event, which the console's
// Ctrl-C sets too; the conversion never runs in the parent.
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

// The work channel: a ring of record bytes in a file mapping every worker inherits. The parent
// alone puts; a worker takes one whole record under the mutex, so that the bytes it copies out
// are never the ones the parent writes next, and one killed while it holds it only abandons it.
// Workers with nothing to take wait on the semaphore, released once for each that said it waits;
// the parent, full, waits on the room event, set by the take that made room once it asked.
struct RingHeader {
  std::atomic<std::uint64_t> put{0};    // bytes the parent has put, ever
  std::atomic<std::uint64_t> taken{0};  // bytes the workers have taken, ever
  std::atomic<std::uint32_t> ended{0};
  std::atomic<std::uint32_t> waiting{0};    // workers about to wait for records
  std::atomic<std::uint32_t> want_room{0};  // the parent waits for room
};
// As much as a POSIX pipe holds: the walk runs ahead of the workers by that much.
constexpr std::size_t kRingBytes = std::size_t{1} << 20;
constexpr std::size_t kRingHeaderBytes = 64;
static_assert(sizeof(RingHeader) <= kRingHeaderBytes);
// What offer_work puts at most at once: the room wait promises.
constexpr std::size_t kOfferBytes = 4096;

struct Ring {
  HANDLE mapping = nullptr;
  HANDLE mutex = nullptr;
  HANDLE records = nullptr;  // semaphore: workers waiting for records wake
  HANDLE room = nullptr;     // event: the parent waiting for room wakes
  HANDLE parent = nullptr;   // in a worker: its parent, whose end ends the work too
  RingHeader* header = nullptr;
  char* bytes = nullptr;
};

struct Entry {
  HANDLE handle = nullptr;
  Inbox* inbox = nullptr;  // a worker's reports, read by a thread
  Ring* ring = nullptr;    // the work channel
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

Ring* ring_of(int channel) {
  if (channel < 3 || static_cast<std::size_t>(channel) >= table.size()) return nullptr;
  return table[static_cast<std::size_t>(channel)].ring;
}

int add_channel(HANDLE handle, Inbox* inbox, Ring* ring = nullptr) {
  auto free = std::find_if(table.begin() + 3, table.end(), [](const Entry& e) { return !e.used; });
  if (free == table.end()) free = table.insert(table.end(), Entry{});
  *free = {handle, inbox, ring, true};
  return static_cast<int>(free - table.begin());
}

void drop_channel(int channel) {
  if (channel >= 3 && static_cast<std::size_t>(channel) < table.size()) {
    table[static_cast<std::size_t>(channel)] = {};
  }
}

// Ctrl-C, Ctrl-Break, the console closed: as SIGINT, SIGTERM and SIGHUP are on POSIX.
std::atomic<int> caught{0};

// Set by each reader thread as reports arrive and by the console's events: the parent's wait
// returns for it, as poll returns for a signal. Auto-reset, so a wait returns once for each.
HANDLE parent_wake() {
  static const HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return event;
}

BOOL WINAPI on_control(DWORD event) {
  int none = 0;
  // Plus one: CTRL_C_EVENT is 0, and 0 says that nothing was caught.
  caught.compare_exchange_strong(none, static_cast<int>(event) + 1);
  ::SetEvent(parent_wake());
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
    ::SetEvent(parent_wake());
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

namespace {

// The one region shared_memory made (the ledger), which every worker maps.
HANDLE shared_mapping = nullptr;
void* inherited = nullptr;

SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};

std::uintptr_t value_of(HANDLE handle) { return reinterpret_cast<std::uintptr_t>(handle); }

void close_ring(Ring* ring) {
  if (ring->bytes != nullptr) ::UnmapViewOfFile(ring->header);
  for (HANDLE handle : {ring->mapping, ring->mutex, ring->records, ring->room, ring->parent}) {
    if (handle != nullptr) ::CloseHandle(handle);
  }
  delete ring;
}

bool map_ring(Ring& ring) {
  void* view = ::MapViewOfFile(ring.mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  if (view == nullptr) return false;
  ring.header = static_cast<RingHeader*>(view);
  ring.bytes = static_cast<char*>(view) + kRingHeaderBytes;
  return true;
}

// Workers that said they wait are woken, each once: one that said so and then found a record
// takes its wake-up later and finds none, which costs it a turn.
void wake_takers(const Ring& ring) {
  const std::uint32_t waiting = ring.header->waiting.exchange(0);
  if (waiting > 0) ::ReleaseSemaphore(ring.records, static_cast<LONG>(waiting), nullptr);
}

bool has_room(const Ring& ring) {
  return kRingBytes - (ring.header->put.load() - ring.header->taken.load()) >= kOfferBytes;
}

// Bytes at a position of the ring, which runs on from its end at its start.
void ring_copy(char* ring_bytes, std::uint64_t at, const char* from, std::size_t size) {
  const std::size_t start = at % kRingBytes;
  const std::size_t first = std::min(size, kRingBytes - start);
  std::copy_n(from, first, ring_bytes + start);
  std::copy_n(from + first, size - first, ring_bytes);
}

void ring_read(const char* ring_bytes, std::uint64_t at, char* to, std::size_t size) {
  const std::size_t start = at % kRingBytes;
  const std::size_t first = std::min(size, kRingBytes - start);
  std::copy_n(ring_bytes + start, first, to);
  std::copy_n(ring_bytes, size - first, to + first);
}

}  // namespace

void* shared_memory(std::size_t bytes) {
  const HANDLE mapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, &inheritable, PAGE_READWRITE,
                                              static_cast<DWORD>(std::uint64_t{bytes} >> 32),
                                              static_cast<DWORD>(bytes), nullptr);
  if (mapping == nullptr) return nullptr;
  void* view = ::MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, bytes);
  if (view == nullptr) {
    ::CloseHandle(mapping);
    return nullptr;
  }
  if (shared_mapping != nullptr) ::CloseHandle(shared_mapping);
  shared_mapping = mapping;
  return view;
}

void* inherited_memory() { return inherited; }

bool open_work(WorkChannel& channel) {
  release_work(channel);
  auto* ring = new Ring;
  ring->mapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, &inheritable, PAGE_READWRITE, 0,
                                       kRingHeaderBytes + kRingBytes, nullptr);
  ring->mutex = ::CreateMutexW(&inheritable, FALSE, nullptr);
  ring->records = ::CreateSemaphoreW(&inheritable, 0, 0x7fffffff, nullptr);
  ring->room = ::CreateEventW(&inheritable, FALSE, FALSE, nullptr);
  if (ring->mapping == nullptr || ring->mutex == nullptr || ring->records == nullptr ||
      ring->room == nullptr || !map_ring(*ring)) {
    close_ring(ring);
    return false;
  }
  channel.read = add_channel(nullptr, nullptr, ring);
  channel.write = channel.read;
  return true;
}

bool offer_work(const WorkChannel& channel, std::span<const char> records) {
  const Ring* ring = ring_of(channel.write);
  if (ring == nullptr) return false;
  RingHeader& header = *ring->header;
  const std::uint64_t put = header.put.load();
  if (kRingBytes - (put - header.taken.load()) < records.size()) return false;
  ring_copy(ring->bytes, put, records.data(), records.size());
  header.put.store(put + records.size());
  wake_takers(*ring);
  return true;
}

void end_work(WorkChannel& channel) {
  if (const Ring* ring = ring_of(channel.write)) {
    ring->header->ended.store(1);
    wake_takers(*ring);
  }
  channel.write = -1;
}

void release_work(WorkChannel& channel) {
  end_work(channel);
  if (Ring* ring = ring_of(channel.read)) close_ring(ring);
  drop_channel(std::exchange(channel.read, -1));
}

Take take_work(int channel, std::span<char> buf) {
  const Ring* ring = ring_of(channel);
  if (ring == nullptr) return Take::error;
  RingHeader& header = *ring->header;
  // Abandoned: a worker killed while it took; what it had not counted taken is still there.
  const DWORD locked = ::WaitForSingleObject(ring->mutex, INFINITE);
  if (locked != WAIT_OBJECT_0 && locked != WAIT_ABANDONED) return Take::error;
  // The end first: records put before it are then seen too.
  const bool ended = header.ended.load() != 0;
  const std::uint64_t taken = header.taken.load();
  const std::uint64_t there = header.put.load() - taken;
  Take take = Take::none_yet;
  if (there >= buf.size()) {
    ring_read(ring->bytes, taken, buf.data(), buf.size());
    header.taken.store(taken + buf.size());
    take = Take::record;
  } else if (there > 0) {
    take = Take::error;  // a part of a record: the parent puts whole ones
  } else if (ended || ::WaitForSingleObject(ring->parent, 0) == WAIT_OBJECT_0) {
    take = Take::end;
  }
  ::ReleaseMutex(ring->mutex);
  if (take == Take::record && header.want_room.exchange(0) != 0) ::SetEvent(ring->room);
  return take;
}

void await_work(int channel) {
  const Ring* ring = ring_of(channel);
  if (ring == nullptr) return;
  RingHeader& header = *ring->header;
  // Said before the look, so that a put after the look wakes this worker.
  header.waiting.fetch_add(1);
  if (header.put.load() != header.taken.load() || header.ended.load() != 0) return;
  const HANDLE either[] = {ring->records, ring->parent};
  ::WaitForMultipleObjects(2, either, FALSE, INFINITE);
}

bool start_worker(Worker& worker, unsigned index, const WorkChannel& work, WorkerBody /*body*/) {
  static const std::wstring self = own_file();
  static const HANDLE parent = [] {
    HANDLE handle = nullptr;
    ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentProcess(), ::GetCurrentProcess(), &handle,
                      SYNCHRONIZE, TRUE, 0);
    return handle;
  }();
  const Ring* ring = ring_of(work.read);
  if (ring == nullptr || index >= kMaxWorkers || parent == nullptr || shared_mapping == nullptr) {
    return false;
  }
  HANDLE report_read = nullptr;
  HANDLE report_write = nullptr;
  if (::CreatePipe(&report_read, &report_write, nullptr, 0) == FALSE) return false;
  // Made inheritable only while this worker starts, so that no other worker holds its end and the
  // pipe ends the moment its one writer goes. Workers are started from one thread alone.
  ::SetHandleInformation(report_write, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  std::wstring handles;
  for (const std::uintptr_t value :
       {value_of(report_write), value_of(ring->mapping), value_of(ring->mutex),
        value_of(ring->records), value_of(ring->room), value_of(parent), value_of(shared_mapping),
        std::uintptr_t{index}}) {
    handles += std::to_wstring(value) + L" ";
  }
  ::SetEnvironmentVariableW(kWorkerVariable, handles.c_str());
  // No standard handles and no console: a worker prints nothing, and the console's Ctrl-C reaches
  // the parent alone, which stops the workers through the ledger.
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
  ::CloseHandle(report_write);
  if (!started) {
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
    ::CloseHandle(report_read);
    delete inbox;
    return false;
  }
  worker.id = static_cast<long>(process.dwProcessId);
  worker.from = add_channel(report_read, inbox);
  worker.index = index;
  return true;
}

void serve_if_worker(WorkerBody body) {
  wchar_t value[256];
  const DWORD length = ::GetEnvironmentVariableW(kWorkerVariable, value, std::size(value));
  if (length == 0 || length >= std::size(value)) return;
  wchar_t* at = value;
  std::uintptr_t values[8];
  for (std::uintptr_t& number : values) number = std::wcstoull(at, &at, 10);
  // NOLINTBEGIN(performance-no-int-to-ptr): handles' values, as the parent wrote them.
  const auto handle = [&](std::size_t i) { return reinterpret_cast<HANDLE>(values[i]); };
  // NOLINTEND(performance-no-int-to-ptr)
  // Not a parent's pipe: the variable was set by hand, and this is the program the user started.
  if (::GetFileType(handle(0)) != FILE_TYPE_PIPE || values[7] >= kMaxWorkers) return;
  ::SetEnvironmentVariableW(kWorkerVariable, nullptr);
  ::SetConsoleCtrlHandler(on_control, FALSE);
  ::SetConsoleCtrlHandler(nullptr, TRUE);
  // A worker that crashes ends at once, with no dialog waiting for a click: its parent names the
  // file and goes on.
  ::SetErrorMode(::GetErrorMode() | SEM_NOGPFAULTERRORBOX);
  auto* ring = new Ring{handle(1), handle(2), handle(3), handle(4), handle(5)};
  inherited = ::MapViewOfFile(handle(6), FILE_MAP_ALL_ACCESS, 0, 0, 0);
  if (!map_ring(*ring) || inherited == nullptr) ::ExitProcess(1);
  const int work = add_channel(nullptr, nullptr, ring);
  const int reports = add_channel(handle(0), nullptr);
  ::ExitProcess(static_cast<UINT>(body(work, reports, static_cast<unsigned>(values[7]))));
}

int reap(Worker& worker) {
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

bool wait(std::span<const int> channels, std::span<bool> ready, const WorkChannel& work,
          bool want_room, int timeout_ms) {
  Ring* ring = want_room ? ring_of(work.write) : nullptr;
  const auto look = [&] {
    bool any = false;
    ::AcquireSRWLockExclusive(&lock);
    for (std::size_t i = 0; i < channels.size(); ++i) {
      const Inbox* inbox = inbox_of(channels[i]);
      ready[i] = inbox != nullptr && (!inbox->bytes.empty() || inbox->ended);
      any = any || ready[i];
    }
    ::ReleaseSRWLockExclusive(&lock);
    return any;
  };
  if (look() || (ring != nullptr && has_room(*ring))) return ring != nullptr && has_room(*ring);
  if (ring != nullptr) {
    // Asked before the second look, so that a take after it sets the event.
    ring->header->want_room.store(1);
    if (has_room(*ring)) return true;
  }
  // Either event may have been set for what the look above already found: the caller's loop then
  // turns once with nothing to do.
  const HANDLE either[] = {parent_wake(), ring != nullptr ? ring->room : nullptr};
  ::WaitForMultipleObjects(ring != nullptr ? 2 : 1, either, FALSE,
                           timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
  look();
  return ring != nullptr && has_room(*ring);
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
