// The file operations on Windows: wide-character handles, shared with everyone, as the POSIX layer
// locks nothing either.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "files.h"
#include "files_windows.h"

namespace hextext {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// files.h keeps the handle as an integer, so that it names no platform's type.
// NOLINTNEXTLINE(performance-no-int-to-ptr)
HANDLE handle_of(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }
NativeHandle native(HANDLE handle) { return reinterpret_cast<NativeHandle>(handle); }

void close_unchecked(NativeHandle& handle) {
  if (handle != kNoHandle) ::CloseHandle(handle_of(std::exchange(handle, kNoHandle)));
}

// Paths in static storage, so that opening a file needs no memory the process may fail to get:
// room for the longest path CreateFileW takes (32,767 characters and the terminator), and in front
// of a full path for the longest mark it may be given, "\\?\UNC\" in place of its first two.
constexpr std::size_t kLongestPath = 32768;
constexpr std::size_t kMarkRoom = 8;
wchar_t given_path[kLongestPath];
wchar_t full_path[kMarkRoom + kLongestPath];

bool starts_with(const wchar_t* s, std::wstring_view prefix) {
  return std::wstring_view(s).starts_with(prefix);
}

}  // namespace

// The path as CreateFileW must be given it, in one of the buffers above, valid until the next
// call. The classic API refuses a path of MAX_PATH characters or more, and the output of an
// accepted 256-byte input is 260 at least; the "\\?\" form lifts that limit but takes only an
// absolute path with backslashes and no "." or "..". So a path that is short enough, counted from
// the root, is left exactly as the user gave it; a longer one is made absolute by
// GetFullPathNameW, the same lexical step the system takes for a short path itself (the current
// directory, "/" as "\", "." and ".."), and then marked.
const wchar_t* system_path(const char* utf8) {
  // A name that is not UTF-8 cannot be spelt in UTF-16 and names no file: it becomes "", which
  // no open accepts.
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, given_path,
                            static_cast<int>(kLongestPath)) <= 1) {
    return L"";
  }
  if (starts_with(given_path, L"\\\\?\\") || starts_with(given_path, L"\\\\.\\")) return given_path;
  wchar_t* const full = full_path + kMarkRoom;
  const DWORD length = ::GetFullPathNameW(given_path, kLongestPath, full, nullptr);
  // Too long to be a path, or refused: CreateFileW will refuse it for the same reason.
  if (length == 0 || length >= kLongestPath) return given_path;
  if (length < MAX_PATH) return given_path;
  if (starts_with(full, L"\\\\.\\") || starts_with(full, L"\\\\?\\")) return full;
  if (starts_with(full, L"\\\\")) {  // \\server\share
    constexpr std::wstring_view unc = L"\\\\?\\UNC\\";
    wchar_t* const marked = full + 2 - unc.size();
    std::copy(unc.begin(), unc.end(), marked);
    return marked;
  }
  constexpr std::wstring_view mark = L"\\\\?\\";
  wchar_t* const marked = full - mark.size();
  std::copy(mark.begin(), mark.end(), marked);
  return marked;
}

namespace {

// Only a file on a disk has an identity to compare; a pipe or a device is never the input file.
// Each such handle gets an id no other open handle has, so that two of them never look alike.
// Returns whether handle is a file on a disk, whose id the caller must still look up.
bool on_disk(HANDLE handle, FileId& id) {
  if (::GetFileType(handle) == FILE_TYPE_DISK) return true;
  id = {~std::uint64_t{0}, 0, std::uint64_t(native(handle))};
  return false;
}

// The 128-bit id where the file system has one (ReFS needs it), else the volume serial number and
// the 64-bit file index. Both files go through the same call, so on one volume they agree.
bool disk_file_id(HANDLE handle, FileId& id) {
  FILE_ID_INFO info{};
  if (::GetFileInformationByHandleEx(handle, FileIdInfo, &info, sizeof info) != FALSE) {
    static_assert(sizeof info.FileId.Identifier == 2 * sizeof(std::uint64_t));
    id.volume = info.VolumeSerialNumber;
    std::memcpy(&id.index_low, info.FileId.Identifier, sizeof id.index_low);
    std::memcpy(&id.index_high, info.FileId.Identifier + sizeof id.index_low, sizeof id.index_high);
    return true;
  }
  BY_HANDLE_FILE_INFORMATION by_handle{};
  if (::GetFileInformationByHandle(handle, &by_handle) == FALSE) return false;
  id.volume = by_handle.dwVolumeSerialNumber;
  id.index_high = 0;
  id.index_low = std::uint64_t{by_handle.nFileIndexHigh} << 32 | by_handle.nFileIndexLow;
  return true;
}

bool is_directory(HANDLE handle) {
  FILE_BASIC_INFO basic{};
  return ::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) != FALSE &&
         (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The last write, from FILETIME's 100-nanosecond ticks since 1601; zero where it cannot be read.
FileTime modified_of(HANDLE handle) {
  FILE_BASIC_INFO basic{};
  if (::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) == FALSE) {
    return {};
  }
  const auto ticks = static_cast<std::uint64_t>(basic.LastWriteTime.QuadPart);
  return {static_cast<std::int64_t>(ticks / 10000000),
          static_cast<std::uint32_t>(ticks % 10000000 * 100)};
}

std::optional<std::uint64_t> length_of(HANDLE handle) {
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(handle, &size) == FALSE) return std::nullopt;
  return static_cast<std::uint64_t>(size.QuadPart);
}

// ReadFile and WriteFile take a DWORD count; a block is far below this.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

}  // namespace

InputFile::~InputFile() { close_unchecked(handle_); }

bool InputFile::open(const char* path) {
  handle_ = native(::CreateFileW(system_path(path), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (handle_ == kNoHandle) return false;
  const HANDLE handle = handle_of(handle_);
  if (!on_disk(handle, id_)) return true;
  // CreateFileW opens no directory without FILE_FLAG_BACKUP_SEMANTICS, but a file system that
  // did would fail every read: refuse it here, before the output is created or truncated.
  if (is_directory(handle) || !disk_file_id(handle, id_)) return false;
  size_ = length_of(handle);
  modified_ = modified_of(handle);
  return true;
}

std::ptrdiff_t InputFile::read(std::span<unsigned char> buf) {
  DWORD got = 0;
  if (::ReadFile(handle_of(handle_), buf.data(),
                 static_cast<DWORD>(std::min(buf.size(), kMaxTransfer)), &got, nullptr) != FALSE) {
    return static_cast<std::ptrdiff_t>(got);
  }
  // A pipe whose writer has closed its end reports that as an error; for a reader it is the end.
  const DWORD error = ::GetLastError();
  return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ? 0 : -1;
}

void InputFile::close() { close_unchecked(handle_); }

OutputFile::~OutputFile() { close_unchecked(handle_); }

bool OutputFile::open(const char* path) {
  // OPEN_ALWAYS, not CREATE_ALWAYS: the latter would empty a link back to the input before the
  // caller could see that it is the input, and would reset an old output's attributes (and fail
  // on a hidden one).
  handle_ = native(::CreateFileW(system_path(path), GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (handle_ == kNoHandle) return false;
  const HANDLE handle = handle_of(handle_);
  regular_ = on_disk(handle, id_);
  if (!regular_) return true;
  const std::optional<std::uint64_t> length = length_of(handle);
  if (!length || !disk_file_id(handle, id_)) return false;
  length_at_open_ = *length;
  modified_ = modified_of(handle);
  return true;
}

bool OutputFile::prepare(std::optional<std::uint64_t> /*listing_size*/) {
  // No blocks are reserved: the gain was measured on ext4, and reserving through
  // FileAllocationInfo has not been measured on NTFS.
  if (!regular_ || length_at_open_ == 0) return true;
  FILE_END_OF_FILE_INFO end{};
  return ::SetFileInformationByHandle(handle_of(handle_), FileEndOfFileInfo, &end, sizeof end) !=
         FALSE;
}

std::ptrdiff_t OutputFile::write(std::span<const char> buf) {
  DWORD put = 0;
  if (::WriteFile(handle_of(handle_), buf.data(),
                  static_cast<DWORD>(std::min(buf.size(), kMaxTransfer)), &put, nullptr) == FALSE) {
    return -1;  // a full disk, a pipe whose reader left (ERROR_NO_DATA), a locked region
  }
  return static_cast<std::ptrdiff_t>(put);
}

bool OutputFile::close() {
  return ::CloseHandle(handle_of(std::exchange(handle_, kNoHandle))) != FALSE;
}

}  // namespace hextext
