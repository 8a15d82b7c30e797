// Type information as compiled code lays it out (kind, short-string name,
// type data right behind the name, packed), built into pages that are made
// read-only before the run-time sees them, as a module's read-only data is.
// Constant dynamic arrays (count -1) live there too. Also the C++-callable
// forms of the register-level managed routines (managed.S).
#pragma once

#include <zuln/zuln.h>

#include <initializer_list>
#include <vector>

namespace kit {

// A field-list entry: type nil is the weak marker.
struct FieldEntry {
  System::PTypeInfo type;
  uint32_t offset;
};

// A tkMRecord's operator table: `count` entries exist; `junk` words are laid
// after the table (a reader that looks past Count finds garbage, not zeros).
struct RecordOperators {
  uint8_t count;
  System::TRecordInitializer initializer;
  System::TRecordFinalizer finalizer;
  System::TRecordAssignOperator assign;
  uint32_t rec_flags;
};

class TypeArena {
 public:
  explicit TypeArena(size_t bytes = 1 << 16);
  ~TypeArena();
  TypeArena(const TypeArena&) = delete;
  TypeArena& operator=(const TypeArena&) = delete;

  // A type with no type data that matters here (tkInteger, tkFloat, ...).
  System::PTypeInfo simple(System::TTypeKind kind, const char* name);
  // tkRecord, or tkMRecord when ops is given.
  System::PTypeInfo record(const char* name, uint32_t size,
                           std::initializer_list<FieldEntry> fields,
                           const RecordOperators* ops = nullptr);
  System::PTypeInfo static_array(const char* name, uint32_t size, uint32_t count,
                                 System::PTypeInfo element);
  // elType nil: plain elements of el_size bytes.
  System::PTypeInfo dyn_array(const char* name, int32_t el_size, System::PTypeInfo element);
  // A constant dynamic array (count -1) of n elements copied from data.
  void* constant_array(int32_t el_size, int32_t n, const void* data);
  // A cell holding ti (a type reference).
  System::PPTypeInfo cell(System::PTypeInfo ti);

  // Makes every page read-only; nothing may be added afterwards.
  void seal();

 private:
  uint8_t* reserve(size_t bytes, size_t align);
  uint8_t* base_;
  size_t size_, used_;
  bool sealed_;
};

// The common types, built once per process and sealed.
struct CommonTypes {
  System::PTypeInfo integer, ustring, lstring, wstring, intf, variant, tclass;
  System::PTypeInfo int_array, ustring_array, int_array_2d, ustring_array_2d;
};
const CommonTypes& common_types();

// _DynArraySetLength with the lengths pushed on the stack, outermost first.
void dyn_array_set_length(void*& a, System::PTypeInfo ti, std::initializer_list<int32_t> lengths);

// _IntfDispCall called from a known site: EAX, EDX, ECX and two stack
// arguments as given, EBX/ESI/EDI holding kDispSentinels. The dispatcher
// disp_probe records what it saw in disp_seen.
struct DispSeen {
  uint32_t eax, edx, ecx, ebx, esi, edi, ebp;
  void* return_address;
  uint32_t stack1, stack2;
  void* esp;
};
extern "C" DispSeen kit_disp_seen;
extern "C" void* kit_disp_esp_at_call;  // ESP right before the call instruction
extern "C" const char kit_disp_return_site[];
extern "C" void kit_disp_probe();
constexpr uint32_t kDispSentinels[3] = {0x0B0B0B0B, 0x05105105, 0x0D10D10D};
extern "C" uint32_t kit_intf_disp_call(uint32_t eax, uint32_t edx, uint32_t ecx, uint32_t s1,
                                       uint32_t s2);

}  // namespace kit
