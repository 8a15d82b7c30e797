// What the io files share among themselves.
#pragma once

#include <zuln/io.h>
#include <zuln/lifecycle.h>
#include <zuln/memory.h>
#include <zuln/strings.h>

#include "../../WindowsAPIs.h"

namespace System::detail::io {

// The slot value that does nothing, for either record's slots.
inline TFileIOFunc nop_file() {
  return reinterpret_cast<TFileIOFunc>(reinterpret_cast<void*>(&FileNOPProc));
}
inline TTextIOFunc nop_text() {
  return reinterpret_cast<TTextIOFunc>(reinterpret_cast<void*>(&FileNOPProc));
}

// "Assigned" and "open" are ranges of Mode; "readable" and "writable" are
// masks (they agree with the ranges on the four mode values).
inline bool is_assigned(uint16_t mode) { return mode >= fmClosed && mode <= fmInOut; }
inline bool is_open(uint16_t mode) { return mode >= fmInput && mode <= fmInOut; }
inline bool is_readable(uint16_t mode) { return (mode & fmInput) == fmInput; }
inline bool is_writable(uint16_t mode) { return (mode & fmOutput) == fmOutput; }

inline win::HANDLE handle_of(intptr_t h) { return reinterpret_cast<win::HANDLE>(h); }
inline bool is_invalid(win::HANDLE h) {
  return reinterpret_cast<uintptr_t>(h) == win::INVALID_HANDLE_VALUE;
}

// files.cpp
// Copies at most fNameLen characters of s into name, zero-terminated;
// sets the I/O result to 3 when s was longer. A nil s is the empty name.
void assign_name(char16_t (&name)[fNameLen + 1], const char16_t* s);

}  // namespace System::detail::io
