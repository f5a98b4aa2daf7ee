// What files_windows.cpp lends the rest of the Windows build: a UTF-8 path as the system's wide
// calls must be given it, so that hextext-tree's walk and done rule reach every name the
// conversion reaches, past MAX_PATH included.
#pragma once

namespace hextext {

// The path in UTF-16, in the "\\?\" form where it is too long for the classic API, in static
// storage valid until the next call; "" for a name that is not UTF-8.
const wchar_t* system_path(const char* utf8);

}  // namespace hextext
