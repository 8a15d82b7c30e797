// Dynamic methods, message dispatch and the published tables: the three
// per-class tables that the run-time searches by key, from a class up
// through its ancestors (the first class that has the key wins).
//
// Records (byte layouts fixed by the compiler, no padding):
//   dynamic table    count (16), count selectors (16 each), count addresses;
//   method table     count (16), count entries of MethRec + name + extra
//                    bytes (recSize steps to the next), then the extended
//                    part (not read here);
//   field table      count (16), and when count > 0 a pointer to the field
//                    class table, then count entries of offset (32), class
//                    index (16), name (ShortString).
//
// Lookup of a selector, fast path first:
//   1. with SSE2, sixteen selectors compared per step, then eight (tables of
//      4 entries or more, so a 16-byte load never passes the table's
//      address list);
//   2. without SSE2, and for tables of fewer than 4, one by one.
// Names compare by length, then bytes from the last to the first ignoring
// bit 0x20; a byte with its top bit set sends the pair to
// UTF8IdentIdentCompare.
//
// _CallDynaInst and _CallDynaClass are in dispatch.S.

#include "internal.h"

#include "../strings/internal.h"

#include <emmintrin.h>

namespace System {

namespace detail {
namespace {

inline const uint8_t* dynamic_table(TClass cls) {
  return reinterpret_cast<const uint8_t*>(class_slot(cls, vmtDynamicTable));
}

inline uint16_t load16(const uint8_t* p) {
  uint16_t v;
  __builtin_memcpy(&v, p, 2);
  return v;
}
inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  __builtin_memcpy(&v, p, 4);
  return v;
}
inline void* load_ptr(const uint8_t* p) {
  void* v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

// The whole walk with SSE2: per class, 16 selectors (two vectors) per
// step, one branch for both; a table's last partial step masks the lanes
// past its selectors. Tables of fewer than 4 entries are scanned one by one,
// so no 16-byte load passes a table's address list (2 + 6n bytes).
inline __attribute__((always_inline, target("sse2"))) void* get_dyna_sse2(TClass cls,
                                                                          uint16_t selector) {
  const __m128i key = _mm_set1_epi16(static_cast<short>(selector));
  for (TClass next; cls != nullptr; cls = next) {
    next = class_parent(cls);  // the chain's loads start before the scan
    const uint8_t* table = dynamic_table(cls);
    if (table == nullptr) continue;
    int32_t n = load16(table);
    const uint8_t* selectors = table + 2;
    if (n < 4) {
      for (int32_t i = 0; i < n; ++i)
        if (load16(selectors + 2 * i) == selector) return load_ptr(selectors + 2 * n + 4 * i);
      continue;
    }
    int32_t i = 0;
    for (; n - i >= 16; i += 16) {
      __m128i a = _mm_cmpeq_epi16(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(selectors + 2 * i)), key);
      __m128i b = _mm_cmpeq_epi16(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(selectors + 2 * i + 16)), key);
      unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(a)) |
                      (static_cast<unsigned>(_mm_movemask_epi8(b)) << 16);
      if (mask != 0) return load_ptr(selectors + 2 * n + 4 * (i + (__builtin_ctz(mask) >> 1)));
    }
    for (; i < n; i += 8) {
      __m128i v = _mm_cmpeq_epi16(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(selectors + 2 * i)), key);
      unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(v));
      if (n - i < 8) mask &= (1u << (2 * (n - i))) - 1;  // lanes past the selectors
      if (mask != 0) return load_ptr(selectors + 2 * n + 4 * (i + (__builtin_ctz(mask) >> 1)));
    }
  }
  return nullptr;
}

void* get_dyna_plain(TClass cls, uint16_t selector) {
  for (; cls != nullptr; cls = class_parent(cls)) {
    const uint8_t* table = dynamic_table(cls);
    if (table == nullptr) continue;
    int32_t n = load16(table);
    for (int32_t i = 0; i < n; ++i)
      if (load16(table + 2 + 2 * i) == selector) return load_ptr(table + 2 + 2 * n + 4 * i);
  }
  return nullptr;
}

// The equality of two identifiers of equal length n (bytes a, b): from the
// last byte to the first, bit 0x20 ignored; a non-ASCII byte hands both
// whole names (with their length bytes) to the identifier comparison.
bool same_name(const uint8_t* name_a, const uint8_t* name_b) {
  int32_t n = name_a[0];
  const uint8_t* a = name_a + 1;
  const uint8_t* b = name_b + 1;
  for (int32_t i = n - 1; i >= 0; --i) {
    uint8_t x = a[i], y = b[i];
    if ((x | y) & 0x80) return UTF8IdentIdentCompare(name_a, name_b);
    if ((x ^ y) & 0xDF) return false;
  }
  return true;
}

// Walks the first part of cls's method table: visit(entry) for each entry
// until it answers true; returns that entry or nil.
template <typename Visit>
const MethRec* find_method(TClass cls, Visit visit) {
  for (; cls != nullptr; cls = class_parent(cls)) {
    auto* table = reinterpret_cast<const uint8_t*>(class_slot(cls, vmtMethodTable));
    if (table == nullptr) continue;
    int32_t n = load16(table);
    const uint8_t* entry = table + 2;
    for (int32_t i = 0; i < n; ++i) {
      auto* m = reinterpret_cast<const MethRec*>(entry);
      if (visit(m)) return m;
      entry += load16(entry);  // recSize
    }
  }
  return nullptr;
}

inline const uint8_t* method_name(const MethRec* m) {
  return reinterpret_cast<const uint8_t*>(m) + offsetof(MethRec, nameLen);
}

}  // namespace
}  // namespace detail

using namespace detail;

namespace detail {
namespace {
__attribute__((noinline, target("sse2"))) void* get_dyna_sse2_call(TClass vmt, uint16_t selector) {
  return get_dyna_sse2(vmt, selector);
}

using Handler = void(ZULN_CALL*)(void*, void*);

// Dispatch with the lookup inlined: one call fewer on the message path.
__attribute__((target("sse2"))) void dispatch_sse2(void* self, void* message, uint16_t id) {
  TClass cls = class_of(self);
  if (id != 0 && id < 0xC000) {
    void* handler = get_dyna_sse2(cls, id);
    if (handler != nullptr) return reinterpret_cast<Handler>(handler)(self, message);
  }
  reinterpret_cast<Handler>(class_slot(cls, vmtDefaultHandler))(self, message);
}
}  // namespace
}  // namespace detail

void* ZULN_CALL GetDynaMethod(TClass vmt, uint16_t selector) {
  return sse2_state > 0
             ? get_dyna_sse2_call(vmt, selector)
             : (have_sse2() ? get_dyna_sse2_call(vmt, selector) : get_dyna_plain(vmt, selector));
}

void* ZULN_CALL _FindDynaClass(TClass Vmt, uint16_t Selector) {
  void* method = GetDynaMethod(Vmt, Selector);
  if (method == nullptr) _AbstractError();
  return method;
}

void* ZULN_CALL _FindDynaInst(void* Self, uint16_t Selector) {
  void* method = GetDynaMethod(class_of(Self), Selector);
  if (method == nullptr) _AbstractError();
  return method;
}

void ZULN_CALL TObject_DefaultHandler(void*, void*) {}

void ZULN_CALL TObject_Dispatch(void* Self, void* Message) {
  uint16_t id = static_cast<const TDispatchMessage*>(Message)->MsgID;
  if (sse2_state > 0) return dispatch_sse2(Self, Message, id);
  TClass cls = class_of(Self);
  if (id != 0 && id < 0xC000) {
    void* handler = GetDynaMethod(cls, id);
    if (handler != nullptr) return reinterpret_cast<Handler>(handler)(Self, Message);
  }
  reinterpret_cast<Handler>(class_slot(cls, vmtDefaultHandler))(Self, Message);
}

void* ZULN_CALL TObject_MethodAddress(TClass Self, const uint8_t* Name) {
  const MethRec* m = find_method(Self, [Name](const MethRec* e) {
    return e->nameLen == Name[0] && same_name(method_name(e), Name);
  });
  return m != nullptr ? m->methAddr : nullptr;
}

void* ZULN_CALL TObject_MethodAddress(TClass Self, const char16_t* Name) {
  uint8_t name[256];
  UTF8EncodeToShortString(Name, name);
  return TObject_MethodAddress(Self, name);
}

void ZULN_CALL TObject_MethodName(TClass Self, void* Address, char16_t*& Result) {
  const MethRec* m =
      find_method(Self, [Address](const MethRec* e) { return e->methAddr == Address; });
  if (m == nullptr) {
    _UStrClr(Result);
    return;
  }
  UTF8IdentToString(method_name(m), Result);
}

void* ZULN_CALL TObject_FieldAddress(void* Self, const uint8_t* Name) {
  // The length byte and the first three characters as one word (names of 3
  // or more), bit 5 of the characters ignored: most entries of the same
  // length fail here.
  uint32_t want = Name[0] >= 3 ? load32(Name) : 0;
  for (TClass cls = class_of(Self); cls != nullptr; cls = class_parent(cls)) {
    auto* table = reinterpret_cast<const uint8_t*>(class_slot(cls, vmtFieldTable));
    if (table == nullptr) continue;
    int32_t n = load16(table);
    const uint8_t* entry = table + 2 + 4;  // count, the field-class table
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t* name = entry + 6;  // offset (32), class index (16)
      uint32_t len = name[0];
      if (len == Name[0] &&
          (len < 3 || ((load32(name) ^ want) & 0xDFDFDFFFu) == 0 ||
           (load32(name) | want) & 0x80808000u) &&
          same_name(name, Name))
        return static_cast<uint8_t*>(Self) + load32(entry);
      entry = name + 1 + len;
    }
  }
  return nullptr;
}

void* ZULN_CALL TObject_FieldAddress(void* Self, const char16_t* Name) {
  uint8_t name[256];
  UTF8EncodeToShortString(Name, name);
  return TObject_FieldAddress(Self, name);
}

// ---- TMethod ----------------------------------------------------------------------

namespace detail {
namespace {
// Data first, then Code, both unsigned.
inline int method_order(const TMethod& l, const TMethod& r) {
  auto ld = reinterpret_cast<uintptr_t>(l.Data), rd = reinterpret_cast<uintptr_t>(r.Data);
  if (ld != rd) return ld < rd ? -1 : 1;
  auto lc = reinterpret_cast<uintptr_t>(l.Code), rc = reinterpret_cast<uintptr_t>(r.Code);
  return lc == rc ? 0 : (lc < rc ? -1 : 1);
}
}  // namespace
}  // namespace detail

bool ZULN_CALL TMethod_Equal(const TMethod& Left, const TMethod& Right) {
  return method_order(Left, Right) == 0;
}
bool ZULN_CALL TMethod_NotEqual(const TMethod& Left, const TMethod& Right) {
  return method_order(Left, Right) != 0;
}
bool ZULN_CALL TMethod_GreaterThan(const TMethod& Left, const TMethod& Right) {
  return method_order(Left, Right) > 0;
}
bool ZULN_CALL TMethod_GreaterThanOrEqual(const TMethod& Left, const TMethod& Right) {
  return method_order(Left, Right) >= 0;
}
bool ZULN_CALL TMethod_LessThan(const TMethod& Left, const TMethod& Right) {
  return method_order(Left, Right) < 0;
}
bool ZULN_CALL TMethod_LessThanOrEqual(const TMethod& Left, const TMethod& Right) {
  return method_order(Left, Right) <= 0;
}

}  // namespace System
