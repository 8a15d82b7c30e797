// The per-kind table and the walks over runs, static arrays and records
// (see typeinfo.cpp for the rules).

#include "internal.h"

#include "../exceptions/protect.h"

namespace System {

namespace detail {
namespace {

// ---- Protected walks ------------------------------------------------------------
// A walk takes `count` steps; step k visits index k (upward) or count-1-k
// (downward). `done` counts the steps begun, so a step that raised is not
// begun again when the walk resumes.
struct Walk {
  uint32_t done;
  uint32_t count;
  bool down;
  void (*step)(Walk& w, uint32_t i);
  uint8_t* base;
  PTypeInfo ti;   // the type of each value, or the element type of an array
  uint32_t size;  // the step between values
  uint32_t n;     // values per step (the element count of a static array)
  RecordView rec;
  uint32_t marker;  // weak marker index, rec.count when there is none
  // Initialising walks: what undoes a step, and how many steps may need it.
  void (*undo_step)(Walk& w, uint32_t i);
  uint32_t undo_limit;
};

void ZULN_CALL walk_body(void* arg) {
  Walk& w = *static_cast<Walk*>(arg);
  while (w.done < w.count) {
    uint32_t k = w.done++;
    w.step(w, w.down ? w.count - 1 - k : k);
  }
}

// Finishes the walk with every further exception swallowed.
void finish_swallowing(Walk& w) {
  while (w.done < w.count) try_except(walk_body, swallow, &w);
}

// In the except block of a finalising walk's first exception.
void ZULN_CALL finalize_failed(void* arg) {
  finish_swallowing(*static_cast<Walk*>(arg));
  _RaiseAgain();
}

// In the except block of an initialising walk: undo the steps completed
// before the failing one, last first, then let the exception go on.
void ZULN_CALL initialize_failed(void* arg) {
  Walk& w = *static_cast<Walk*>(arg);
  uint32_t completed = w.done - 1;
  if (completed > w.undo_limit) completed = w.undo_limit;
  w.done = 0;
  w.count = completed;
  w.down = true;
  w.step = w.undo_step;
  finish_swallowing(w);
  _RaiseAgain();
}

void finalize_walk(Walk& w) {
  if (w.count - w.done == 1) return walk_body(&w);  // one step: nothing left to protect
  if (w.done < w.count) try_except(walk_body, finalize_failed, &w);
}

void initialize_walk(Walk& w) {
  if (w.count - w.done == 1 && w.done == 0) return walk_body(&w);
  if (w.done < w.count) try_except(walk_body, initialize_failed, &w);
}

Walk values_walk(uint8_t* p, PTypeInfo ti, uint32_t size, uint32_t n, uint32_t count, bool down,
                 void (*step)(Walk&, uint32_t)) {
  Walk w{};
  w.count = count;
  w.down = down;
  w.step = step;
  w.base = p;
  w.ti = ti;
  w.size = size;
  w.n = n;
  return w;
}

Walk fields_walk(uint8_t* p, const RecordView& r, uint32_t count, bool down,
                 void (*step)(Walk&, uint32_t)) {
  Walk w{};
  w.count = count;
  w.down = down;
  w.step = step;
  w.base = p;
  w.rec = r;
  w.marker = weak_marker(r);
  return w;
}

// ---- Steps -------------------------------------------------------------------------
void step_init_value(Walk& w, uint32_t i) { _InitializeArray(w.base + i * w.size, w.ti, w.n); }
void step_fin_value(Walk& w, uint32_t i) { _FinalizeArray(w.base + i * w.size, w.ti, w.n); }
void step_intf_clear(Walk& w, uint32_t i) { _IntfClear(reinterpret_cast<void**>(w.base)[i]); }
void step_dyn_clear(Walk& w, uint32_t i) {
  _DynArrayClear(reinterpret_cast<void**>(w.base)[i], w.ti);
}
void step_var_clear(Walk& w, uint32_t i) { _VarClr(reinterpret_cast<TVarData*>(w.base)[i]); }
void step_invoke_value(Walk& w, uint32_t i) { InvokeRecordInitializer(w.base + i * w.size, w.ti); }

void step_init_field(Walk& w, uint32_t i) {
  if (i == w.marker) return;
  const TFieldInfo& f = w.rec.fields[i];
  _InitializeArray(w.base + f.Offset, *f.TypeInfo, 1);
}
// Drops a string field's reference: nil first, then the count (constants
// are never counted); the decrement that reaches 0 frees the block.
inline void release_string(void*& cell) {
  void* s = cell;
  if (s == nullptr) return;
  cell = nullptr;
  auto* r = reinterpret_cast<StrRec*>(reinterpret_cast<uintptr_t>(s) - sizeof(StrRec));
  if (r->refCnt > 0 && __atomic_sub_fetch(&r->refCnt, 1, __ATOMIC_SEQ_CST) == 0) _FreeMem(r);
}

void step_fin_field(Walk& w, uint32_t i) {
  if (i == w.marker) return;
  const TFieldInfo& f = w.rec.fields[i];
  PTypeInfo ft = *f.TypeInfo;
  void*& cell = *reinterpret_cast<void**>(w.base + f.Offset);
  if (i > w.marker) {
    if (ft->Kind != tkInterface) invalid_kind();
    _IntfWeakClear(cell);
    return;
  }
  // The common single fields straight to their routine; the rest through
  // the table.
  switch (ft->Kind) {
    case tkUString:
    case tkLString:
      release_string(cell);
      break;
    case tkDynArray:
      _DynArrayClear(cell, ft);
      break;
    case tkInterface:
      _IntfClear(cell);
      break;
    default:
      _FinalizeArray(&cell, ft, 1);
  }
}
void step_invoke_field(Walk& w, uint32_t i) {
  const TFieldInfo& f = w.rec.fields[i];
  InvokeRecordInitializerArray(w.base + f.Offset, *f.TypeInfo, 1);
}

// ---- The kind table ------------------------------------------------------------------
using Run = void (*)(uint8_t* p, PTypeInfo ti, uint32_t n);
using CopyRun = void (*)(uint8_t* d, const uint8_t* s, PTypeInfo ti, uint32_t n);
using MoveRun = void (*)(uint8_t* d, uint8_t* s, PTypeInfo ti, uint32_t n);

struct KindOps {
  Run init;
  Run finalize;
  Run add_ref;
  CopyRun copy;
  MoveRun transfer;  // assign to d, then clear s (MoveRecord's fields)
  MoveRun relocate;  // raw relocation (MoveArray)
};

template <typename T>
T* cells(uint8_t* p) {
  return reinterpret_cast<T*>(p);
}
template <typename T>
T* cells(const uint8_t* p) {
  return reinterpret_cast<T*>(const_cast<uint8_t*>(p));
}

void refuse(uint8_t*, PTypeInfo, uint32_t) { invalid_kind(); }
void refuse_copy(uint8_t*, const uint8_t*, PTypeInfo, uint32_t) { invalid_kind(); }
void refuse_move(uint8_t*, uint8_t*, PTypeInfo, uint32_t) { invalid_kind(); }

void init_words(uint8_t* p, PTypeInfo, uint32_t n) {
  auto* w = cells<void*>(p);
  for (uint32_t i = 0; i < n; ++i) w[i] = nullptr;
}
void init_variants(uint8_t* p, PTypeInfo, uint32_t n) {
  _FillChar(p, static_cast<int32_t>(n * 16), 0);
}
void init_arrays(uint8_t* p, PTypeInfo ti, uint32_t n) {
  const TArrayTypeData* a = array_of(ti);
  Walk w = values_walk(p, deref(a->ElType), a->Size, a->ElCount, n, false, step_init_value);
  w.undo_step = step_fin_value;
  w.undo_limit = n;
  initialize_walk(w);
}
void init_records(uint8_t* p, PTypeInfo ti, uint32_t n) {
  if (n == 1) return _InitializeRecord(p, ti);
  Walk w = values_walk(p, ti, record_of(ti).size, 1, n, false, step_init_value);
  w.undo_step = step_fin_value;
  w.undo_limit = n;
  initialize_walk(w);
}

void fin_lstr(uint8_t* p, PTypeInfo, uint32_t n) {
  _LStrArrayClr(cells<char*>(p), static_cast<int32_t>(n));
}
void fin_ustr(uint8_t* p, PTypeInfo, uint32_t n) {
  _UStrArrayClr(cells<char16_t*>(p), static_cast<int32_t>(n));
}
void fin_wstr(uint8_t* p, PTypeInfo, uint32_t n) {
  _WStrArrayClr(cells<char16_t*>(p), static_cast<int32_t>(n));
}
void fin_variants(uint8_t* p, PTypeInfo ti, uint32_t n) {
  Walk w = values_walk(p, ti, 16, 1, n, false, step_var_clear);
  finalize_walk(w);
}
void fin_intfs(uint8_t* p, PTypeInfo ti, uint32_t n) {
  Walk w = values_walk(p, ti, 4, 1, n, true, step_intf_clear);
  finalize_walk(w);
}
void fin_dyns(uint8_t* p, PTypeInfo ti, uint32_t n) {
  Walk w = values_walk(p, ti, 4, 1, n, true, step_dyn_clear);
  finalize_walk(w);
}
void fin_arrays(uint8_t* p, PTypeInfo ti, uint32_t n) {
  const TArrayTypeData* a = array_of(ti);
  Walk w = values_walk(p, deref(a->ElType), a->Size, a->ElCount, n, true, step_fin_value);
  finalize_walk(w);
}
void fin_records(uint8_t* p, PTypeInfo ti, uint32_t n) {
  if (n == 1) {
    _FinalizeRecord(p, ti);
    return;
  }
  Walk w = values_walk(p, ti, record_of(ti).size, 1, n, true, step_fin_value);
  finalize_walk(w);
}

void addref_strings(uint8_t* p, PTypeInfo, uint32_t n) {
  // UnicodeString and AnsiString share the header, so one routine counts both.
  auto* s = cells<const char*>(p);
  for (uint32_t i = 0; i < n; ++i) _LStrAddRef(s[i]);
}
// A WideString is not counted: each duplicate becomes a fresh copy.
void addref_wstr(uint8_t* p, PTypeInfo, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) _WStrAddRef(cells<char16_t*>(p)[i]);
}
void addref_variants(uint8_t* p, PTypeInfo, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) _VarAddRef(cells<TVarData>(p)[i]);
}
void addref_intfs(uint8_t* p, PTypeInfo, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) _IntfAddRef(cells<void*>(p)[i]);
}
void addref_dyns(uint8_t* p, PTypeInfo, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) _DynArrayAddRef(cells<void*>(p)[i]);
}
void addref_arrays(uint8_t* p, PTypeInfo ti, uint32_t n) {
  const TArrayTypeData* a = array_of(ti);
  PTypeInfo el = deref(a->ElType);
  for (uint32_t i = 0; i < n; ++i) _AddRefArray(p + i * a->Size, el, a->ElCount);
}
void addref_records(uint8_t* p, PTypeInfo ti, uint32_t n) {
  uint32_t size = record_of(ti).size;
  for (uint32_t i = 0; i < n; ++i) _AddRefRecord(p + i * size, ti);
}

// A string assigned to an empty destination (the usual case: a fresh
// record or array) needs no exchange and no release: one counted step and
// a store. Constants and occupied destinations take the assignment.
template <typename Ch>
inline bool share_into_empty(Ch*& d, Ch* s) {
  if (d != nullptr || s == nullptr) return false;
  auto* r = reinterpret_cast<StrRec*>(reinterpret_cast<uintptr_t>(s) - sizeof(StrRec));
  if (r->refCnt < 0) return false;
  __atomic_add_fetch(&r->refCnt, 1, __ATOMIC_SEQ_CST);
  d = s;
  return true;
}
inline void assign_ustr(char16_t*& d, char16_t* s) {
  if (!share_into_empty(d, s)) _UStrAsg(d, s);
}
inline void assign_lstr(char*& d, char* s) {
  if (!share_into_empty(d, s)) _LStrAsg(d, s);
}

void copy_lstr(uint8_t* d, const uint8_t* s, PTypeInfo, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) assign_lstr(cells<char*>(d)[i], cells<char*>(s)[i]);
}
void copy_ustr(uint8_t* d, const uint8_t* s, PTypeInfo, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) assign_ustr(cells<char16_t*>(d)[i], cells<char16_t*>(s)[i]);
}
void copy_wstr(uint8_t* d, const uint8_t* s, PTypeInfo, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) _WStrAsg(cells<char16_t*>(d)[i], cells<char16_t*>(s)[i]);
}
void copy_variants(uint8_t* d, const uint8_t* s, PTypeInfo, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) _VarCopy(cells<TVarData>(d)[i], cells<TVarData>(s)[i]);
}
void copy_intfs(uint8_t* d, const uint8_t* s, PTypeInfo, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) _IntfCopy(cells<void*>(d)[i], cells<void*>(s)[i]);
}
void copy_dyns(uint8_t* d, const uint8_t* s, PTypeInfo ti, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) _DynArrayAsg(cells<void*>(d)[i], cells<void*>(s)[i], ti);
}
void copy_arrays(uint8_t* d, const uint8_t* s, PTypeInfo ti, uint32_t n) {
  const TArrayTypeData* a = array_of(ti);
  PTypeInfo el = deref(a->ElType);
  for (uint32_t i = 0; i < n; ++i)
    _CopyArray(d + i * a->Size, s + i * a->Size, el, static_cast<int32_t>(a->ElCount));
}
void copy_records(uint8_t* d, const uint8_t* s, PTypeInfo ti, uint32_t n) {
  uint32_t size = record_of(ti).size;
  for (uint32_t i = 0; i < n; ++i) _CopyRecord(d + i * size, s + i * size, ti);
}

void transfer_lstr(uint8_t* d, uint8_t* s, PTypeInfo, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    _LStrAsg(cells<char*>(d)[i], cells<char*>(s)[i]);
    _LStrClr(cells<char*>(s)[i]);
  }
}
void transfer_ustr(uint8_t* d, uint8_t* s, PTypeInfo, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    _UStrAsg(cells<char16_t*>(d)[i], cells<char16_t*>(s)[i]);
    _UStrClr(cells<char16_t*>(s)[i]);
  }
}
void transfer_wstr(uint8_t* d, uint8_t* s, PTypeInfo, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    _WStrAsg(cells<char16_t*>(d)[i], cells<char16_t*>(s)[i]);
    _WStrClr(cells<char16_t*>(s)[i]);
  }
}
void transfer_variants(uint8_t* d, uint8_t* s, PTypeInfo, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    _VarCopy(cells<TVarData>(d)[i], cells<TVarData>(s)[i]);
    _VarClr(cells<TVarData>(s)[i]);
  }
}
void transfer_intfs(uint8_t* d, uint8_t* s, PTypeInfo, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    _IntfCopy(cells<void*>(d)[i], cells<void*>(s)[i]);
    _IntfClear(cells<void*>(s)[i]);
  }
}
void transfer_dyns(uint8_t* d, uint8_t* s, PTypeInfo ti, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    _DynArrayAsg(cells<void*>(d)[i], cells<void*>(s)[i], ti);
    _DynArrayClear(cells<void*>(s)[i], ti);
  }
}
// A static array moves element by element like the record's own fields, so
// Source keeps no uncounted copies inside its array fields.
void transfer_arrays(uint8_t* d, uint8_t* s, PTypeInfo ti, uint32_t n);
void transfer_records(uint8_t* d, uint8_t* s, PTypeInfo ti, uint32_t n) {
  uint32_t size = record_of(ti).size;
  for (uint32_t i = 0; i < n; ++i) MoveRecord(d + i * size, s + i * size, ti);
}

void relocate_raw(uint8_t* d, uint8_t* s, uint32_t bytes) {
  Move(s, d, static_cast<int32_t>(bytes));
}
void relocate_words(uint8_t* d, uint8_t* s, PTypeInfo, uint32_t n) { relocate_raw(d, s, n * 4); }
void relocate_methods(uint8_t* d, uint8_t* s, PTypeInfo, uint32_t n) { relocate_raw(d, s, n * 8); }
void relocate_variants(uint8_t* d, uint8_t* s, PTypeInfo, uint32_t n) {
  relocate_raw(d, s, n * 16);
}
void relocate_arrays(uint8_t* d, uint8_t* s, PTypeInfo ti, uint32_t n) {
  const TArrayTypeData* a = array_of(ti);
  PTypeInfo el = deref(a->ElType);
  for (uint32_t i = 0; i < n; ++i)
    MoveArray(d + i * a->Size, s + i * a->Size, el, static_cast<int32_t>(a->ElCount));
}
void relocate_records(uint8_t* d, uint8_t* s, PTypeInfo ti, uint32_t n) {
  uint32_t size = record_of(ti).size;
  for (uint32_t i = 0; i < n; ++i) MoveRecord(d + i * size, s + i * size, ti);
}

constexpr KindOps kRefused{refuse, refuse, refuse, refuse_copy, refuse_move, refuse_move};
constexpr KindOps kLString{init_words, fin_lstr,      addref_strings,
                           copy_lstr,  transfer_lstr, relocate_words};
constexpr KindOps kUString{init_words, fin_ustr,      addref_strings,
                           copy_ustr,  transfer_ustr, relocate_words};
constexpr KindOps kWString{init_words, fin_wstr,      addref_wstr,
                           copy_wstr,  transfer_wstr, relocate_words};
constexpr KindOps kVariant{init_variants, fin_variants,      addref_variants,
                           copy_variants, transfer_variants, relocate_variants};
constexpr KindOps kInterface{init_words, fin_intfs,      addref_intfs,
                             copy_intfs, transfer_intfs, relocate_words};
constexpr KindOps kDynArray{init_words, fin_dyns,      addref_dyns,
                            copy_dyns,  transfer_dyns, relocate_words};
constexpr KindOps kArray{init_arrays, fin_arrays,      addref_arrays,
                         copy_arrays, transfer_arrays, relocate_arrays};
constexpr KindOps kRecord{init_records, fin_records,      addref_records,
                          copy_records, transfer_records, relocate_records};
// MoveArray alone accepts two kinds that nothing else manages.
constexpr KindOps kClass{refuse, refuse, refuse, refuse_copy, refuse_move, relocate_words};
constexpr KindOps kMethod{refuse, refuse, refuse, refuse_copy, refuse_move, relocate_methods};

// Indexed by the kind byte; kinds beyond tkMRecord use row 0.
constexpr KindOps kKinds[tkMRecord + 1] = {
    kRefused,    // tkUnknown
    kRefused,    // tkInteger
    kRefused,    // tkChar
    kRefused,    // tkEnumeration
    kRefused,    // tkFloat
    kRefused,    // tkString
    kRefused,    // tkSet
    kClass,      // tkClass
    kMethod,     // tkMethod
    kRefused,    // tkWChar
    kLString,    // tkLString
    kWString,    // tkWString
    kVariant,    // tkVariant
    kArray,      // tkArray
    kRecord,     // tkRecord
    kInterface,  // tkInterface
    kRefused,    // tkInt64
    kDynArray,   // tkDynArray
    kUString,    // tkUString
    kRefused,    // tkClassRef
    kRefused,    // tkPointer
    kRefused,    // tkProcedure
    kRecord,     // tkMRecord
};

inline const KindOps& ops_of(PTypeInfo ti) {
  uint8_t k = ti->Kind;
  return kKinds[k <= tkMRecord ? k : 0];
}

void transfer_arrays(uint8_t* d, uint8_t* s, PTypeInfo ti, uint32_t n) {
  const TArrayTypeData* a = array_of(ti);
  PTypeInfo el = deref(a->ElType);
  // The elements of n arrays lie back to back: one run of n * ElCount.
  ops_of(el).transfer(d, s, el, n * a->ElCount);
}

// A field's kinds that cannot fail to initialise or finalise: runs of
// pointers and variants initialise by stores; strings finalise without
// calling anything that may raise.
inline bool plain_init(uint8_t k) {
  return k == tkLString || k == tkUString || k == tkWString || k == tkInterface ||
         k == tkDynArray || k == tkVariant;
}
inline bool quiet_finalize(PTypeInfo ti) {
  uint8_t k = ti->Kind;
  return k == tkLString || k == tkUString || k == tkWString ||
         (k == tkDynArray && dyn_of(ti)->elType == nullptr);  // plain elements
}

// The merged walk of _CopyRecord and MoveRecord: strong and weak entries in
// increasing offset order, the gaps and the tail by Move.
// Gaps between fields are mostly a word or two: copied here, longer ones
// by Move.
inline void copy_gap(uint8_t* d, const uint8_t* s, uint32_t n) {
  if (n > 16) return Move(s, d, static_cast<int32_t>(n));
  for (; n >= 4; n -= 4, d += 4, s += 4)
    *reinterpret_cast<uint32_t*>(d) = *reinterpret_cast<const uint32_t*>(s);
  for (; n > 0; --n) *d++ = *s++;
}

template <typename Field, typename Weak>
void merged_walk(uint8_t* d, const uint8_t* s, const RecordView& r, Field field, Weak weak) {
  uint32_t marker = weak_marker(r);
  uint32_t i = 0, j = marker < r.count ? marker + 1 : r.count;
  uint32_t upto = 0;
  while (i < marker || j < r.count) {
    bool take_weak = j < r.count && (i >= marker || r.fields[j].Offset < r.fields[i].Offset);
    const TFieldInfo& f = take_weak ? r.fields[j++] : r.fields[i++];
    if (f.Offset > upto) copy_gap(d + upto, s + upto, f.Offset - upto);
    PTypeInfo ft = *f.TypeInfo;
    if (take_weak) {
      if (ft->Kind != tkInterface) invalid_kind();
      weak(d + f.Offset, s + f.Offset);
      upto = f.Offset + 4;
    } else {
      upto = f.Offset + field(d + f.Offset, s + f.Offset, ft);  // the field's size
    }
  }
  if (r.size > upto) copy_gap(d + upto, s + upto, r.size - upto);
}

}  // namespace
}  // namespace detail

using namespace detail;

// ---- Initialise ---------------------------------------------------------------------

void ZULN_CALL _Initialize(void* P, PTypeInfo TypeInfo) { _InitializeArray(P, TypeInfo, 1); }

void ZULN_CALL _InitializeArray(void* p, PTypeInfo typeInfo, uint32_t elemCount) {
  if (elemCount == 0) return;
  ops_of(typeInfo).init(static_cast<uint8_t*>(p), typeInfo, elemCount);
}

void ZULN_CALL _InitializeRecord(void* p, PTypeInfo typeInfo) {
  RecordView r = record_of(typeInfo);
  if (TRecordInitializer init = initializer_of(r.ops)) return init(p);
  auto* base = static_cast<uint8_t*>(p);
  Walk w = fields_walk(base, r, r.count, false, step_init_field);
  // Fast path: leading fields that are set by stores alone.
  for (; w.done < r.count; ++w.done) {
    if (w.done == w.marker) continue;
    const TFieldInfo& f = r.fields[w.done];
    uint8_t k = (*f.TypeInfo)->Kind;
    if (!plain_init(k)) break;
    if (k == tkVariant)
      _FillChar(base + f.Offset, 16, 0);
    else
      *reinterpret_cast<void**>(base + f.Offset) = nullptr;
  }
  w.undo_step = step_fin_field;
  w.undo_limit = w.marker;
  initialize_walk(w);
}

// ---- Finalise -----------------------------------------------------------------------

void* ZULN_CALL _Finalize(void* P, PTypeInfo TypeInfo) { return _FinalizeArray(P, TypeInfo, 1); }

void* ZULN_CALL _FinalizeArray(void* P, PTypeInfo TypeInfo, uint32_t ElemCount) {
  if (ElemCount != 0) ops_of(TypeInfo).finalize(static_cast<uint8_t*>(P), TypeInfo, ElemCount);
  return P;
}

void* ZULN_CALL _FinalizeRecord(void* P, PTypeInfo TypeInfo) {
  RecordView r = record_of(TypeInfo);
  if (TRecordFinalizer fin = finalizer_of(r.ops)) {
    fin(P);
    return P;
  }
  auto* base = static_cast<uint8_t*>(P);
  // Fast path: trailing strong fields that cannot raise (strings, arrays of
  // plain elements) need no frame and no walk record.
  uint32_t done = 0;
  if (weak_marker(r) == r.count) {
    for (; done < r.count; ++done) {
      const TFieldInfo& f = r.fields[r.count - 1 - done];
      PTypeInfo ft = *f.TypeInfo;
      if (!quiet_finalize(ft)) break;
      void*& cell = *reinterpret_cast<void**>(base + f.Offset);
      if (ft->Kind == tkDynArray)
        release_plain_array(cell);  // quiet: its elements are plain
      else if (ft->Kind == tkWString)
        _WStrClr(reinterpret_cast<char16_t*&>(cell));
      else
        release_string(cell);
    }
    if (done == r.count) return P;
  }
  Walk w = fields_walk(base, r, r.count, true, step_fin_field);
  w.done = done;
  finalize_walk(w);
  return P;
}

// ---- Add references ------------------------------------------------------------------

void ZULN_CALL _AddRef(void* P, PTypeInfo TypeInfo) { _AddRefArray(P, TypeInfo, 1); }

void ZULN_CALL _AddRefArray(void* P, PTypeInfo TypeInfo, uint32_t ElemCount) {
  if (ElemCount != 0) ops_of(TypeInfo).add_ref(static_cast<uint8_t*>(P), TypeInfo, ElemCount);
}

void ZULN_CALL _AddRefRecord(void* P, PTypeInfo TypeInfo) {
  RecordView r = record_of(TypeInfo);
  auto* base = static_cast<uint8_t*>(P);
  for (uint32_t i = 0; i < r.count; ++i) {
    const TFieldInfo& f = r.fields[i];
    if (f.TypeInfo == nullptr) break;  // weak fields are not counted
    _AddRefArray(base + f.Offset, *f.TypeInfo, 1);
  }
}

// ---- Copy -------------------------------------------------------------------------------

void ZULN_CALL _CopyRecord(void* Dest, const void* Source, PTypeInfo TypeInfo) {
  RecordView r = record_of(TypeInfo);
  if (TRecordAssignOperator op = assign_of(r.ops)) return op(Dest, Source);
  merged_walk(
      static_cast<uint8_t*>(Dest), static_cast<const uint8_t*>(Source), r,
      [](uint8_t* d, const uint8_t* s, PTypeInfo ft) -> uint32_t {
        switch (ft->Kind) {  // the common fields without the table
          case tkUString:
            assign_ustr(*reinterpret_cast<char16_t**>(d), *reinterpret_cast<char16_t* const*>(s));
            return 4;
          case tkLString:
            assign_lstr(*reinterpret_cast<char**>(d), *reinterpret_cast<char* const*>(s));
            return 4;
          case tkDynArray:
            if (!share_array_into_empty(*reinterpret_cast<void**>(d),
                                        *reinterpret_cast<void* const*>(s)))
              _DynArrayAsg(*reinterpret_cast<void**>(d), *reinterpret_cast<void* const*>(s), ft);
            return 4;
          case tkInterface:
            _IntfCopy(*reinterpret_cast<void**>(d), *reinterpret_cast<void* const*>(s));
            return 4;
          case tkArray: {
            const TArrayTypeData* a = array_of(ft);
            _CopyArray(d, s, deref(a->ElType), static_cast<int32_t>(a->ElCount));
            return a->Size;
          }
          default:
            ops_of(ft).copy(d, s, ft, 1);
            return element_size(ft);
        }
      },
      [](uint8_t* d, const uint8_t* s) {
        _IntfWeakCopy(*reinterpret_cast<void**>(d), *reinterpret_cast<void* const*>(s));
      });
}

void ZULN_CALL _CopyArray(void* Dest, const void* Source, PTypeInfo TypeInfo, int32_t Count) {
  ops_of(TypeInfo).copy(static_cast<uint8_t*>(Dest), static_cast<const uint8_t*>(Source), TypeInfo,
                        static_cast<uint32_t>(Count));
}

void ZULN_CALL _CopyObject(void* Dest, const void* Source, int32_t VmtPtrOffs, PTypeInfo TypeInfo) {
  void** descriptor = reinterpret_cast<void**>(static_cast<uint8_t*>(Dest) + VmtPtrOffs);
  void* kept = *descriptor;
  _CopyRecord(Dest, Source, TypeInfo);
  *descriptor = kept;
}

// ---- New and Dispose ----------------------------------------------------------------

namespace {
struct NewCall {
  void* p;
  PTypeInfo type;
  bool done;
};
void initialize_new(void* arg) {
  auto* c = static_cast<NewCall*>(arg);
  _Initialize(c->p, c->type);
  c->done = true;
}
// The initialisation walk has undone its own work when it raised; the
// block is then nobody's, as _New never returned it.
void free_unreturned(void* arg) {
  auto* c = static_cast<NewCall*>(arg);
  if (!c->done) _FreeMem(c->p);
}
}  // namespace

void* ZULN_CALL _New(int32_t Size, PTypeInfo TypeInfo) {
  void* p = _GetMem(Size);
  if (p == nullptr) return p;
  // Only a custom initialiser can raise here: only then is a frame set up.
  if (!HasRecordInitializer(TypeInfo)) {
    _Initialize(p, TypeInfo);
    return p;
  }
  NewCall c{p, TypeInfo, false};
  detail::call_with_finally(initialize_new, free_unreturned, &c);
  return p;
}

void ZULN_CALL _Dispose(void* P, PTypeInfo TypeInfo) {
  _Finalize(P, TypeInfo);
  _FreeMem(P);
}

// ---- Public forms ---------------------------------------------------------------------

void ZULN_CALL InitializeArray(void* p, PTypeInfo typeInfo, uint32_t elemCount) {
  _InitializeArray(p, typeInfo, elemCount);
}
void ZULN_CALL FinalizeArray(void* P, PTypeInfo TypeInfo, uint32_t Count) {
  _FinalizeArray(P, TypeInfo, Count);
}
void ZULN_CALL FinalizeRecord(void* P, PTypeInfo TypeInfo) { _FinalizeRecord(P, TypeInfo); }
void ZULN_CALL CopyRecord(void* Dest, const void* Source, PTypeInfo TypeInfo) {
  _CopyRecord(Dest, Source, TypeInfo);
}
void ZULN_CALL CopyArray(void* Dest, const void* Source, PTypeInfo TypeInfo, int32_t Count) {
  if (Count != 0) _CopyArray(Dest, Source, TypeInfo, Count);
}

// ---- Move -------------------------------------------------------------------------------

void ZULN_CALL MoveRecord(void* Dest, void* Source, PTypeInfo TypeInfo) {
  if (TypeInfo->Kind == tkMRecord) {
    _CopyRecord(Dest, Source, TypeInfo);
    _FinalizeRecord(Source, TypeInfo);
    return;
  }
  merged_walk(
      static_cast<uint8_t*>(Dest), static_cast<uint8_t*>(Source), record_of(TypeInfo),
      [](uint8_t* d, const uint8_t* s, PTypeInfo ft) -> uint32_t {
        ops_of(ft).transfer(d, const_cast<uint8_t*>(s), ft, 1);
        return element_size(ft);
      },
      [](uint8_t* d, const uint8_t* s) {
        void*& source = *reinterpret_cast<void**>(const_cast<uint8_t*>(s));
        _IntfWeakCopy(*reinterpret_cast<void**>(d), source);
        _IntfWeakClear(source);
      });
}

void ZULN_CALL MoveArray(void* Dest, void* Source, PTypeInfo TypeInfo, int32_t Count) {
  if (Count == 0) return;
  ops_of(TypeInfo).relocate(static_cast<uint8_t*>(Dest), static_cast<uint8_t*>(Source), TypeInfo,
                            static_cast<uint32_t>(Count));
}

// ---- Custom initialisers -------------------------------------------------------------

bool ZULN_CALL HasRecordInitializer(PTypeInfo TypeInfo) {
  while (TypeInfo != nullptr && TypeInfo->Kind == tkArray)
    TypeInfo = deref(array_of(TypeInfo)->ElType);
  if (TypeInfo == nullptr || (TypeInfo->Kind != tkRecord && TypeInfo->Kind != tkMRecord))
    return false;
  RecordView r = record_of(TypeInfo);
  if (initializer_of(r.ops) != nullptr) return true;
  for (uint32_t i = 0; i < r.count; ++i)
    if (r.fields[i].TypeInfo != nullptr && HasRecordInitializer(*r.fields[i].TypeInfo)) return true;
  return false;
}

void ZULN_CALL InvokeRecordInitializer(void* Dest, PTypeInfo TypeInfo) {
  RecordView r = record_of(TypeInfo);
  if (TRecordInitializer init = initializer_of(r.ops)) return init(Dest);
  Walk w = fields_walk(static_cast<uint8_t*>(Dest), r, 0, false, step_invoke_field);
  w.count = w.marker;  // the walk stops at the weak marker
  w.undo_step = step_fin_field;
  w.undo_limit = w.marker;
  if (w.count != 0) initialize_walk(w);
}

void ZULN_CALL InvokeRecordInitializerArray(void* Dest, PTypeInfo TypeInfo, uint32_t ElemCount) {
  while (TypeInfo->Kind == tkArray) {
    const TArrayTypeData* a = array_of(TypeInfo);
    ElemCount *= a->ElCount;
    TypeInfo = deref(a->ElType);
  }
  if (ElemCount == 0 || (TypeInfo->Kind != tkRecord && TypeInfo->Kind != tkMRecord)) return;
  Walk w = values_walk(static_cast<uint8_t*>(Dest), TypeInfo, record_of(TypeInfo).size, 1,
                       ElemCount, false, step_invoke_value);
  w.undo_step = step_fin_value;
  w.undo_limit = ElemCount;
  initialize_walk(w);
}

}  // namespace System
