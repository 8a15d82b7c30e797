// Resource strings: the text behind a TResStringRec, and the tables with
// which compiled code's start-up and shutdown fill and clear variables
// initialised from resource strings, imported data and WideString
// constants.
//
// LoadResString(rec), fast path first:
//   1. nil record: the result is left as it is;
//   2. LoadResStringFunc installed: it does the whole load;
//   3. an identifier of 0x10000 or more is the address of the text itself
//      (no resources are touched);
//   4. otherwise the string-table entry of the module's resource module
//      (resource_modules.cpp), read into a 4096-unit buffer on the stack:
//      at most 4095 units, a missing entry giving the empty string. A nil
//      module cell names no module, so it has no such entry either: the
//      empty string, without asking the OS.
// Nothing is cached: each load asks the OS.
//
// Table kinds: the low 16 bits of an entry's kind word say which string
// type the variable has, the high 16 bits an AnsiString's code page (0 for
// DefaultSystemCodePage). A count of 0 or less, and an unknown kind, do
// nothing.

#include <zuln/resources.h>

#include "internal.h"

#include "../../WindowsAPIs.h"
#include "../exceptions/internal.h"

namespace System {

constinit TLoadResStringFunc LoadResStringFunc = nullptr;

namespace {

constexpr uintptr_t kFirstTextAddress = 0x10000;
constexpr int32_t kBufferUnits = 4096;

struct Table {
  int32_t count;
  TResStringTableEntry entries[1];
};

const TResStringTableEntry* entries_of(const int32_t* table) {
  return reinterpret_cast<const Table*>(table)->entries;
}

void init_entry(const TResStringTableEntry& e, const TResStringRec* rec) {
  uint32_t kind = e.Kind & 0xFFFF;
  switch (kind) {
    case kResStringAnsi:
      LoadResStringA(rec, static_cast<uint16_t>(e.Kind >> 16), *static_cast<char**>(e.Variable));
      break;
    case kResStringWide:
      LoadResStringW(rec, *static_cast<char16_t**>(e.Variable));
      break;
    case kResStringUnicode:
      LoadResStringU(rec, *static_cast<char16_t**>(e.Variable));
      break;
    default:
      break;
  }
}

void finalize_entry(const TResStringTableEntry& e) {
  switch (e.Kind & 0xFFFF) {
    case kResStringAnsi:
      _LStrClr(*static_cast<char**>(e.Variable));
      break;
    case kResStringWide:
      _WStrClr(*static_cast<char16_t**>(e.Variable));
      break;
    case kResStringUnicode:
      _UStrClr(*static_cast<char16_t**>(e.Variable));
      break;
    default:
      break;
  }
}

}  // namespace

void ZULN_CALL LoadResString(const TResStringRec* ResStringRec, char16_t*& Result) {
  if (ResStringRec == nullptr) return;
  if (LoadResStringFunc != nullptr) {
    LoadResStringFunc(ResStringRec, Result);
    return;
  }
  if (ResStringRec->Identifier >= kFirstTextAddress) {
    _UStrFromPWChar(Result, reinterpret_cast<const char16_t*>(ResStringRec->Identifier));
    return;
  }
  if (ResStringRec->Module == nullptr) {
    _UStrClr(Result);
    return;
  }
  char16_t buffer[kBufferUnits];
  uintptr_t instance = FindResourceHInstance(*ResStringRec->Module);
  int32_t n = LoadStringW(reinterpret_cast<void*>(instance),
                          static_cast<uint32_t>(ResStringRec->Identifier), buffer, kBufferUnits);
  if (n < 0) n = 0;
  if (n > kBufferUnits - 1) n = kBufferUnits - 1;
  _UStrFromPWCharLen(Result, buffer, n);
}

void LoadResStringU(const TResStringRec* ResStringRec, char16_t*& Result) {
  LoadResString(ResStringRec, Result);
}

namespace {
// A load converted to another string type: the UTF-16 text is released in a
// finally, also when the conversion raises (out of memory).
struct Conversion {
  const TResStringRec* rec;
  char** ansi;      // the AnsiString result, or nil
  char16_t** wide;  // the WideString result, or nil
  uint16_t code_page;
  char16_t* text;
};
void load_and_convert(void* arg) {
  auto* c = static_cast<Conversion*>(arg);
  LoadResString(c->rec, c->text);
  if (c->ansi != nullptr)
    _LStrFromUStr(*c->ansi, c->text, c->code_page);
  else
    _WStrFromUStr(*c->wide, c->text);
}
void release_text(void* arg) {
  auto* c = static_cast<Conversion*>(arg);
  if (c->text != nullptr) _UStrClr(c->text);
}
}  // namespace

void LoadResStringA(const TResStringRec* ResStringRec, uint16_t CodePage, char*& Result) {
  if (ResStringRec == nullptr) return;
  Conversion c{ResStringRec, &Result, nullptr, CodePage, nullptr};
  detail::call_with_finally(load_and_convert, release_text, &c);
}

void LoadResStringW(const TResStringRec* ResStringRec, char16_t*& Result) {
  if (ResStringRec == nullptr) return;
  Conversion c{ResStringRec, nullptr, &Result, 0, nullptr};
  detail::call_with_finally(load_and_convert, release_text, &c);
}

void ZULN_CALL _InitResStrings(const int32_t* Table) {
  const TResStringTableEntry* e = entries_of(Table);
  for (int32_t i = 0; i < *Table; ++i)
    init_entry(e[i], static_cast<const TResStringRec*>(e[i].ResStringRec));
}

void ZULN_CALL _InitResStringImports(const int32_t* Table) {
  const TResStringTableEntry* e = entries_of(Table);
  for (int32_t i = 0; i < *Table; ++i)
    init_entry(e[i], *static_cast<const TResStringRec* const*>(e[i].ResStringRec));
}

void ZULN_CALL _FinalizeResStrings(const int32_t* Table) {
  const TResStringTableEntry* e = entries_of(Table);
  for (int32_t i = 0; i < *Table; ++i) finalize_entry(e[i]);
}

void ZULN_CALL _FinalizeResStringImports(const int32_t* Table) { _FinalizeResStrings(Table); }

void ZULN_CALL _InitImports(const int32_t* Table) {
  auto* e = reinterpret_cast<const TImportTableEntry*>(Table + 1);
  for (int32_t i = 0; i < *Table; ++i)
    *e[i].Variable = static_cast<uint8_t*>(*e[i].Cell) + e[i].Offset;
}

}  // namespace System

namespace System {

void ZULN_CALL _InitWideStrings(const int32_t* Table) {
  auto* e = reinterpret_cast<const TWideStringInitTableElem*>(Table + 1);
  for (int32_t i = 0; i < *Table; ++i) _WStrAsg(*e[i].variableAddress, e[i].stringAddress);
}

void ZULN_CALL _FinalizeWideStrings(const int32_t* Table) {
  auto* e = reinterpret_cast<const TWideStringInitTableElem*>(Table + 1);
  for (int32_t i = 0; i < *Table; ++i) _WStrClr(*e[i].variableAddress);
}

}  // namespace System
