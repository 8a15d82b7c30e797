// The records and tables a compiler emits for resource strings, imported
// data and WideString constants. Declared constinit const at namespace
// scope, they land in the module's read-only data, as compiled code's do;
// the variables they name are ordinary module globals.
#pragma once

#include <zuln/resources.h>

namespace kit {

template <int N>
struct ResStringTable {  // _InitResStrings, _FinalizeResStrings and the import forms
  int32_t count;
  System::TResStringTableEntry entries[N];
  const int32_t* get() const { return &count; }
};

template <int N>
struct ImportTable {  // _InitImports
  int32_t count;
  System::TImportTableEntry entries[N];
  const int32_t* get() const { return &count; }
};

template <int N>
struct WideStringTable {  // _InitWideStrings, _FinalizeWideStrings
  int32_t count;
  System::TWideStringInitTableElem entries[N];
  const int32_t* get() const { return &count; }
};

// Constant text laid out as a WideString: its byte count, then the units
// and a terminator; the variable-facing pointer is text.
template <int Units>
struct WideConstant {
  uint32_t bytes;
  char16_t text[Units + 1];
};

// The kind word of an AnsiString entry with its code page.
constexpr uint32_t ansi_kind(uint16_t code_page) {
  return System::kResStringAnsi | (static_cast<uint32_t>(code_page) << 16);
}

}  // namespace kit
