// Type information and constant arrays in pages sealed read-only (see
// typeinfo.h).

#include <kit/typeinfo.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>

// Builds type information records and constant arrays by hand in memory of its own, then makes
// that memory read-only, so a later write to them faults. A TypeArena hands out space through
// reserve(); the builders write each record there byte by byte and refer to other types through
// pointer cells in the same arena. Building must come before seal(), as a later reservation
// aborts. common_types() runs that whole sequence once for a shared set, and
// dyn_array_set_length() passes such a type on to the external routine.
extern "C" void ZULN_CALL kit_dyn_set_length(void** a, System::PTypeInfo ti, int32_t dims,
                                             const int32_t* lengths);

namespace kit {

using namespace System;

TypeArena::TypeArena(size_t bytes) : size_(bytes), used_(0), sealed_(false) {
  base_ =
      static_cast<uint8_t*>(VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  if (base_ == nullptr) std::abort();
}

// Every record, cell and array handed out dies with the arena. MEM_RELEASE requires a size of 0.
TypeArena::~TypeArena() { VirtualFree(base_, 0, MEM_RELEASE); }

uint8_t* TypeArena::reserve(size_t bytes, size_t align) {
  if (sealed_) std::abort();
  // Rounds up, which works only for powers of two: used_ 13 with align 4 gives 16.
  used_ = (used_ + align - 1) & ~(align - 1);
  if (used_ + bytes > size_) std::abort();
  uint8_t* p = base_ + used_;
  used_ += bytes;
  return p;
}

// Protects the whole region, its unused tail included.
void TypeArena::seal() {
  DWORD old;
  VirtualProtect(base_, size_, PAGE_READONLY, &old);
  sealed_ = true;
}

PPTypeInfo TypeArena::cell(PTypeInfo ti) {
  auto* c = reinterpret_cast<PTypeInfo*>(reserve(4, 4));
  *c = ti;
  return c;
}

namespace {
// Kind, name; returns the address of the type data. Compiled code packs
// type information, so the data is deliberately left unaligned when the
// name's length makes it so.
uint8_t* head(uint8_t* p, TTypeKind kind, const char* name) {
  // "Integer" gives n = 7, so the type data starts at p + 9. The length is stored in one byte, so
  // a name may have at most 255 characters.
  size_t n = std::strlen(name);
  p[0] = kind;
  p[1] = static_cast<uint8_t>(n);
  std::memcpy(p + 2, name, n);
  return p + 2 + n;
}
template <typename T>
uint8_t* put(uint8_t* p, T v) {
  // Copied bytewise because p may be unaligned after a name.
  std::memcpy(p, &v, sizeof v);
  return p + sizeof v;
}
}  // namespace

PTypeInfo TypeArena::simple(TTypeKind kind, const char* name) {
  // The 8 bytes after the name stay zero, as VirtualAlloc supplies zeroed pages.
  uint8_t* p = reserve(2 + std::strlen(name) + 8, 4);
  head(p, kind, name);
  return reinterpret_cast<PTypeInfo>(p);
}

PTypeInfo TypeArena::record(const char* name, uint32_t size,
                            std::initializer_list<FieldEntry> fields, const RecordOperators* ops) {
  std::vector<PPTypeInfo> cells;
  // Cells are reserved ahead of the record, which then occupies one unbroken run; a field without
  // a type gets a null reference.
  for (const FieldEntry& f : fields) cells.push_back(f.type != nullptr ? cell(f.type) : nullptr);
  // The 17 covers a count byte, three pointers and the flags; the 8 is two trailing junk words. A
  // four-letter name with two fields and operators takes 2 + 4 + 8 + 16 + 25 = 55 bytes.
  size_t bytes = 2 + std::strlen(name) + 8 + fields.size() * 8 + (ops ? 17 + 8 : 0);
  uint8_t* p = reserve(bytes, 4);
  uint8_t* d = head(p, ops ? tkMRecord : tkRecord, name);
  d = put(d, size);
  d = put(d, static_cast<uint32_t>(fields.size()));
  size_t i = 0;
  for (const FieldEntry& f : fields) {
    d = put(d, cells[i++]);
    d = put(d, f.offset);
  }
  if (ops != nullptr) {
    // Only `count` entries belong to the table; what follows is junk that a
    // reader must not take for an operator.
    d = put(d, ops->count);
    const void* entries[3] = {reinterpret_cast<const void*>(ops->initializer),
                              reinterpret_cast<const void*>(ops->finalizer),
                              reinterpret_cast<const void*>(ops->assign)};
    // With a count of 1, the initializer is real and the other two slots hold 0xDEADBEE2 and
    // 0xDEADBEE3.
    for (int k = 0; k < 3; ++k)
      d = put(d, k < ops->count ? entries[k] : reinterpret_cast<const void*>(0xDEADBEE1u + k));
    // The flags act as a fourth entry, real only when the count exceeds 3.
    d = put(d, ops->count > 3 ? ops->rec_flags : 0xFFFFFFFFu);
    d = put(d, 0xBADC0FFEu);
    put(d, 0xBADC0FFEu);
  }
  return reinterpret_cast<PTypeInfo>(p);
}

PTypeInfo TypeArena::static_array(const char* name, uint32_t size, uint32_t count,
                                  PTypeInfo element) {
  PPTypeInfo c = cell(element);
  uint8_t* p = reserve(2 + std::strlen(name) + 16, 4);
  uint8_t* d = head(p, tkArray, name);
  d = put(d, size);
  d = put(d, count);
  d = put(d, c);
  put(d, uint32_t{1});  // dimension count (not read by the run-time)
  return reinterpret_cast<PTypeInfo>(p);
}

PTypeInfo TypeArena::dyn_array(const char* name, int32_t el_size, PTypeInfo element) {
  // Without an element type both references below are null, rather than pointing at a cell that
  // holds null.
  PPTypeInfo c = element != nullptr ? cell(element) : nullptr;
  uint8_t* p = reserve(2 + std::strlen(name) + 16, 4);
  uint8_t* d = head(p, tkDynArray, name);
  d = put(d, el_size);
  d = put(d, c);
  d = put(d, int32_t{0});  // varType
  put(d, c);               // the second element reference
  return reinterpret_cast<PTypeInfo>(p);
}

void* TypeArena::constant_array(int32_t el_size, int32_t n, const void* data) {
  uint8_t* p = reserve(8 + static_cast<size_t>(el_size) * n, 8);
  // The inner put runs first, so -1 lands at p and the length at p + 4, just below the returned
  // data. Three 4-byte elements reserve 20 bytes.
  put(put(p, int32_t{-1}), n);
  std::memcpy(p + 8, data, static_cast<size_t>(el_size) * n);
  return p + 8;
}

const CommonTypes& common_types() {
  static TypeArena arena;
  // Initialised once, even with concurrent first callers. Element types must be built before the
  // arrays that name them, and sealing comes last.
  static CommonTypes t = [] {
    CommonTypes c;
    c.integer = arena.simple(tkInteger, "Integer");
    c.ustring = arena.simple(tkUString, "string");
    c.lstring = arena.simple(tkLString, "AnsiString");
    c.wstring = arena.simple(tkWString, "WideString");
    c.intf = arena.simple(tkInterface, "IInterface");
    c.variant = arena.simple(tkVariant, "Variant");
    c.tclass = arena.simple(tkClass, "TObject");
    c.int_array = arena.dyn_array("TArray<Integer>", 4, nullptr);
    c.ustring_array = arena.dyn_array("TArray<string>", 4, c.ustring);
    c.int_array_2d = arena.dyn_array("TArray<TArray<Integer>>", 4, c.int_array);
    c.ustring_array_2d = arena.dyn_array("TArray<TArray<string>>", 4, c.ustring_array);
    arena.seal();
    return c;
  }();
  return t;
}

void dyn_array_set_length(void*& a, PTypeInfo ti, std::initializer_list<int32_t> lengths) {
  kit_dyn_set_length(&a, ti, static_cast<int32_t>(lengths.size()), lengths.begin());
}

}  // namespace kit
