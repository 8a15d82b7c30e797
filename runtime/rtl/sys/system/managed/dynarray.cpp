// Dynamic arrays: a block of TDynArrayRec (8 bytes) and Length elements; a
// variable holds nil or the address of element 0. Assignment shares the
// block and counts; the last release finalises the elements and frees it.
//
// Glossary:
//   unshared  RefCnt is exactly 1: the block may be resized in place;
//   shared    any other count; a resize or an in-place change takes a
//             private copy first;
//   constant  RefCnt negative, in a module's read-only data: never counted,
//             freed or written; assigning or changing it makes a copy;
//   plain     elements without type information (elType nil): raw bytes.
//
// Resizing (DynArraySetLength), fast path first:
//   1. unshared plain: one _ReallocMem of the block (grows in place when the
//      allocator can);
//   2. unshared managed: finalise the tail when shrinking, then _ReallocMem;
//      element types holding weak references instead get a new block and
//      MoveArray, so their registrations follow the new addresses;
//   3. shared (constants included): a new block, the kept elements copied
//      with counting, then this variable's reference dropped.
// Every size is checked (64-bit products) before anything is allocated, and
// every failure is raised before the variable changes.
//
// Invariants: Length >= 1 in every block created here (length 0 is nil);
// RefCnt >= 1 for heap blocks; new elements are zero before any custom
// initialiser runs.
//
// Concurrency: counts change with locked instructions; a count read as
// exactly 1 by its holder cannot rise meanwhile (nobody else holds a
// reference to raise it from), so the last release frees without a locked
// decrement. Elements and variables are the caller's to protect.

#include "internal.h"

namespace System {

using namespace detail;

namespace {

constexpr uint64_t kMaxBlock = 0x7FFFFFFF;

inline int32_t length_of(const void* a) { return a != nullptr ? dyn_rec(a)->Length : 0; }
inline int32_t el_size(PTypeInfo ti) { return dyn_of(ti)->elSize; }
inline PTypeInfo el_type(PTypeInfo ti) { return deref(dyn_of(ti)->elType); }
inline uint8_t* at(void* a, int64_t i, int32_t size) { return static_cast<uint8_t*>(a) + i * size; }

// The block size for n elements, or 0 when it does not fit in 31 bits.
inline int32_t block_size(int64_t n, int32_t size) {
  if (n < 0 || size < 0) return 0;
  uint64_t bytes = static_cast<uint64_t>(n) * static_cast<uint32_t>(size) + sizeof(TDynArrayRec);
  return bytes > kMaxBlock ? 0 : static_cast<int32_t>(bytes);
}

// A fresh block of n (> 0) elements, count 1; the elements are not set.
void* new_array(int32_t n, int32_t bytes) {
  auto* r = static_cast<TDynArrayRec*>(_GetMem(bytes));
  r->RefCnt = 1;
  r->Length = n;
  return r + 1;
}

struct FreeGuard {
  void* a;
  PTypeInfo el;
  int32_t n;
};
void ZULN_CALL finalize_elements(void* arg) {
  auto* g = static_cast<FreeGuard*>(arg);
  _FinalizeArray(g->a, g->el, static_cast<uint32_t>(g->n));
}
void ZULN_CALL free_and_reraise(void* arg) {
  _FreeMem(dyn_rec(static_cast<FreeGuard*>(arg)->a));
  _RaiseAgain();
}

// The last reference is gone: finalise the elements and free the block,
// which is freed even when a finalisation raises.
void free_array(void* a, PTypeInfo ti) {
  PTypeInfo el = el_type(ti);
  int32_t n = dyn_rec(a)->Length;
  if (el != nullptr && n > 0) {
    if (el->Kind == tkUString || el->Kind == tkLString || el->Kind == tkWString) {
      _FinalizeArray(a, el, static_cast<uint32_t>(n));  // cannot raise
    } else {
      FreeGuard g{a, el, n};
      try_except(finalize_elements, free_and_reraise, &g);
    }
  }
  _FreeMem(dyn_rec(a));
}

// New elements are zeroed; the usual growth adds a few bytes, stored here
// rather than through a call.
inline void zero_tail(void* p, int32_t bytes) {
  if (bytes > 64) return _FillChar(p, bytes, 0);
  auto* b = static_cast<uint8_t*>(p);
  for (; bytes >= 4; bytes -= 4, b += 4) *reinterpret_cast<uint32_t*>(b) = 0;
  for (; bytes > 0; --bytes) *b++ = 0;
}

void check_cat_size(int64_t total, int32_t size) {
  if (total > 0x7FFFFFFF || block_size(total, size) == 0) _IntOver();
}

// Appends n elements of s at index `from` of a (already long enough).
void append(void* a, int32_t from, const void* s, int32_t n, PTypeInfo ti) {
  PTypeInfo el = el_type(ti);
  int32_t size = el_size(ti);
  if (n <= 0) return;
  if (el != nullptr)
    CopyArray(at(a, from, size), s, el, n);
  else
    Move(s, at(a, from, size), n * size);
}

// ---- Filling a new block ------------------------------------------------------------
// A block that a copy or a concatenation builds aside is zeroed and filled
// from element 0 up with counted copies, before any variable names it. A
// copy that raises (a custom assignment operator, or what an element's copy
// calls) must not leave the block behind: the elements begun are finalised,
// last first (the failing one too: it began empty and may hold part of its
// copy), further exceptions are swallowed, the block is freed and the first
// exception goes on. The variable the block was meant for is unchanged.
struct NewBlock {
  void* a;       // element 0; the header in front of it
  PTypeInfo el;  // nil: plain bytes
  int32_t size;
  int32_t begun;       // elements begun, from element 0 on
  const uint8_t* src;  // the run being copied
  int32_t n;
};

// Element copies of records and static arrays are counted one by one: those
// are the ones that run custom operators. Strings, interfaces, arrays and
// variants go as one run; the elements of a run not reached are still nil.
inline bool copied_one_by_one(PTypeInfo el) {
  return el->Kind == tkRecord || el->Kind == tkMRecord || el->Kind == tkArray;
}

void ZULN_CALL fill_run(void* arg) {
  auto& b = *static_cast<NewBlock*>(arg);
  uint8_t* d = at(b.a, b.begun, b.size);
  if (!copied_one_by_one(b.el)) {
    b.begun += b.n;
    return _CopyArray(d, b.src, b.el, b.n);
  }
  for (int32_t i = 0; i < b.n; ++i) {
    ++b.begun;
    _CopyArray(at(d, i, b.size), at(const_cast<uint8_t*>(b.src), i, b.size), b.el, 1);
  }
}
void ZULN_CALL finalize_begun(void* arg) {
  auto& b = *static_cast<NewBlock*>(arg);
  _FinalizeArray(b.a, b.el, static_cast<uint32_t>(b.begun));
}
void ZULN_CALL drop_new_block(void* arg) {
  auto& b = *static_cast<NewBlock*>(arg);
  if (b.begun > 0) try_except(finalize_begun, swallow, &b);
  _FreeMem(dyn_rec(b.a));
  _RaiseAgain();
}

// A block of `bytes` for n elements with count 1, its first `zeroed`
// elements zero when they are managed.
NewBlock start_block(int32_t n, int32_t bytes, PTypeInfo ti, int32_t zeroed) {
  NewBlock b{new_array(n, bytes), el_type(ti), el_size(ti), 0, nullptr, 0};
  if (b.el != nullptr && zeroed > 0) _FillChar(b.a, zeroed * b.size, 0);
  return b;
}
// Copies n elements of s behind the elements begun.
void fill(NewBlock& b, const void* s, int32_t n) {
  if (n <= 0) return;
  if (b.el == nullptr) {
    Move(s, at(b.a, b.begun, b.size), n * b.size);
    b.begun += n;
    return;
  }
  b.src = static_cast<const uint8_t*>(s);
  b.n = n;
  try_except(fill_run, drop_new_block, &b);
}

// ---- Appending in place ---------------------------------------------------------------
// A concatenation that extends Dest resizes it first (the new elements are
// valid values: zero, custom initialisers run) and then appends. When an
// append raises, the tail is finalised, last first, further exceptions
// swallowed, and Dest's length goes back to what it was: Dest keeps its old
// elements (in a block of its own, which may have room to spare), and the
// first exception goes on.
struct InPlace {
  void** dest;
  PTypeInfo ti;
  int32_t old_length;
  void* const* args;  // the arguments to append, in order
  int32_t count;
  int32_t first_length;  // of args[0]; -1: its own (an array appended to
                         // itself is read from the resized block)
};
void ZULN_CALL append_args(void* arg) {
  auto& p = *static_cast<InPlace*>(arg);
  int32_t from = p.old_length;
  for (int32_t i = 0; i < p.count; ++i) {
    int32_t n = i == 0 && p.first_length >= 0 ? p.first_length : length_of(p.args[i]);
    append(*p.dest, from, p.args[i], n, p.ti);
    from += n;
  }
}
void ZULN_CALL finalize_tail(void* arg) {
  auto& p = *static_cast<InPlace*>(arg);
  void* a = *p.dest;
  _FinalizeArray(at(a, p.old_length, el_size(p.ti)), el_type(p.ti),
                 static_cast<uint32_t>(dyn_rec(a)->Length - p.old_length));
}
void ZULN_CALL cut_back(void* arg) {
  auto& p = *static_cast<InPlace*>(arg);
  try_except(finalize_tail, swallow, &p);
  dyn_rec(*p.dest)->Length = p.old_length;
  _RaiseAgain();
}
// Appends args[0 .. count-1] to Dest, already resized from old_length.
void append_in_place(void*& Dest, PTypeInfo ti, int32_t old_length, void* const* args,
                     int32_t count, int32_t first_length = -1) {
  InPlace p{&Dest, ti, old_length, args, count, first_length};
  if (el_type(ti) == nullptr) return append_args(&p);
  try_except(append_args, cut_back, &p);
}

}  // namespace

// ---- Lengths --------------------------------------------------------------------------

int32_t ZULN_CALL _DynArrayLength(const void* A) { return length_of(A); }
int32_t ZULN_CALL _DynArrayHigh(const void* A) { return length_of(A) - 1; }
int32_t ZULN_CALL DynArraySize(const void* A) { return length_of(A); }

// ---- References ------------------------------------------------------------------------

void** ZULN_CALL _DynArrayClear(void*& a, PTypeInfo typeInfo) {
  void* p = a;
  if (p == nullptr) return &a;
  a = nullptr;
  TDynArrayRec* r = dyn_rec(p);
  int32_t count = r->RefCnt;
  if (count <= 0) return &a;  // constant (a plain read: constants never change)
  if (count == 1 || __atomic_sub_fetch(&r->RefCnt, 1, __ATOMIC_SEQ_CST) == 0)
    free_array(p, typeInfo);
  return &a;
}

void ZULN_CALL _DynArrayAsg(void*& Dest, void* Src, PTypeInfo TypeInfo) {
  if (Src != nullptr) {
    TDynArrayRec* r = dyn_rec(Src);
    if (r->RefCnt < 0) return _DynArrayCopy(Src, TypeInfo, Dest);
    __atomic_add_fetch(&r->RefCnt, 1,
                       __ATOMIC_SEQ_CST);  // before the release: Dest := Dest is safe
  }
  void* old = Dest;
  // Dest holds Src before the old block goes, so an element finaliser that
  // raises leaves the variable valid.
  Dest = Src;
  if (old != nullptr) {
    TDynArrayRec* r = dyn_rec(old);
    if (r->RefCnt > 0 && __atomic_sub_fetch(&r->RefCnt, 1, __ATOMIC_SEQ_CST) == 0) {
      r->RefCnt = 1;
      _DynArrayClear(old, TypeInfo);
    }
  }
}

void ZULN_CALL _DynArrayAddRef(void* P) {
  if (P != nullptr && dyn_rec(P)->RefCnt >= 0)
    __atomic_add_fetch(&dyn_rec(P)->RefCnt, 1, __ATOMIC_SEQ_CST);
}

int32_t ZULN_CALL _DynArrayRelease(void* P) {
  TDynArrayRec* r = dyn_rec(P);
  int32_t count = r->RefCnt;
  if (count > 0) return __atomic_sub_fetch(&r->RefCnt, 1, __ATOMIC_SEQ_CST);
  return count;
}

// ---- Copies ---------------------------------------------------------------------------------

void ZULN_CALL _DynArrayCopy(void* a, PTypeInfo typeInfo, void*& Result) {
  if (a == nullptr) {
    _DynArrayClear(Result, typeInfo);
    return;
  }
  _DynArrayCopyRange(a, typeInfo, 0, dyn_rec(a)->Length, Result);
}

void ZULN_CALL _DynArrayCopyRange(void* A, PTypeInfo TypeInfo, int32_t Index, int32_t Count,
                                  void*& Result) {
  void* fresh = nullptr;
  if (A != nullptr) {
    // In 64 bits: a negative Index added to a Count near -2^31 must stay
    // negative, not wrap to a whole copy.
    int64_t length = dyn_rec(A)->Length, index = Index, count = Count;
    if (index < 0) {
      count += index;
      index = 0;
    }
    if (index > length) index = length;
    if (count > length - index) count = length - index;
    if (count > 0) {
      int32_t size = el_size(TypeInfo);
      int32_t bytes = block_size(count, size);
      if (bytes == 0) Error(reRangeError);
      NewBlock b =
          start_block(static_cast<int32_t>(count), bytes, TypeInfo, static_cast<int32_t>(count));
      fill(b, at(A, index, size), static_cast<int32_t>(count));
      fresh = b.a;
    }
  }
  _DynArrayClear(Result, TypeInfo);  // only now: copying an array onto itself is safe
  Result = fresh;
}

// ---- Resizing ----------------------------------------------------------------------------------

namespace {
struct InnerResize {
  void** outer;
  PTypeInfo ti;
  PTypeInfo el;
  int32_t dims;
  const int32_t* lengths;
  int32_t done;
};
void ZULN_CALL resize_inner(void* arg) {
  auto* r = static_cast<InnerResize*>(arg);
  void** cells = static_cast<void**>(*r->outer);
  int32_t n = dyn_rec(cells)->Length;
  for (; r->done < n; ++r->done) DynArraySetLength(cells[r->done], r->el, r->dims, r->lengths);
}
// The outer array goes, and with it every inner one (those resized so far,
// the failing one, and the rest): the variable is left nil.
void ZULN_CALL clear_outer(void* arg) {
  auto* r = static_cast<InnerResize*>(arg);
  _DynArrayClear(*r->outer, r->ti);
}
void ZULN_CALL drop_outer(void* arg) {
  auto* r = static_cast<InnerResize*>(arg);
  try_except(clear_outer, swallow, r);
  *r->outer = nullptr;
  _RaiseAgain();
}
// The unshared resize after the old tail is finalised: the block cut to
// its new size (realloc), or, for elements with weak fields, the new block
// that the kept elements moved to taken and the old one freed.
struct Unshared {
  void** a;
  void* block;  // the old header, nil when the array was nil
  void* moved;  // the new block's element 0 (weak fields), or nil
  int32_t newLength;
  int32_t needed;
};
void* finish_unshared(Unshared& u) {
  void* fresh = u.moved;
  if (fresh != nullptr) {
    if (u.block != nullptr) _FreeMem(u.block);
  } else {
    fresh = static_cast<TDynArrayRec*>(_ReallocMem(&u.block, u.needed)) + 1;
  }
  dyn_rec(fresh)->RefCnt = 1;
  dyn_rec(fresh)->Length = u.newLength;
  return fresh;
}
// A tail finaliser that raises: the others have still run (FinalizeArray
// goes on), so the resize is completed before the exception goes on; the
// variable never keeps finalised elements, nor a new block stay behind.
struct TailGuard {
  void* tail;
  PTypeInfo el;
  int32_t n;
  Unshared* u;
};
void ZULN_CALL finalize_dropped_tail(void* arg) {
  auto* t = static_cast<TailGuard*>(arg);
  FinalizeArray(t->tail, t->el, t->n);
}
void ZULN_CALL finish_and_reraise(void* arg) {
  Unshared& u = *static_cast<TailGuard*>(arg)->u;
  *u.a = finish_unshared(u);
  _RaiseAgain();
}
}  // namespace

void ZULN_CALL DynArraySetLength(void*& a, PTypeInfo typeInfo, int32_t dimCnt,
                                 const int32_t* lengthVec) {
  int32_t newLength = lengthVec[0];
  // Fast path: one level of plain elements, unshared, growing: the block
  // reallocated, the header's length set, the new elements zeroed.
  void* cur = a;
  if (dimCnt == 1 && cur != nullptr && dyn_of(typeInfo)->elType == nullptr &&
      dyn_rec(cur)->RefCnt == 1 && newLength > dyn_rec(cur)->Length) {
    int32_t size = el_size(typeInfo), oldLength = dyn_rec(cur)->Length;
    if (int32_t needed = block_size(newLength, size)) {
      void* block = dyn_rec(cur);
      auto* r = static_cast<TDynArrayRec*>(_ReallocMem(&block, needed));
      r->Length = newLength;
      a = r + 1;
      zero_tail(at(r + 1, oldLength, size), (newLength - oldLength) * size);
      return;
    }
  }
  if (newLength < 0) Error(reRangeError);
  if (newLength == 0) {
    _DynArrayClear(a, typeInfo);
    return;
  }
  int32_t size = el_size(typeInfo);
  PTypeInfo el = el_type(typeInfo);
  int32_t needed = block_size(newLength, size);
  if (needed == 0) Error(reRangeError);

  void* p = a;
  int32_t oldLength = length_of(p);
  int32_t keep = oldLength < newLength ? oldLength : newLength;
  void* fresh;
  if (p == nullptr || dyn_rec(p)->RefCnt == 1) {
    Unshared u{&a, p != nullptr ? dyn_rec(p) : nullptr, nullptr, newLength, needed};
    if (el != nullptr && SysHasWeakRef(el)) {
      u.moved = static_cast<TDynArrayRec*>(_GetMem(needed)) + 1;
      _FillChar(u.moved, keep * size, 0);
      MoveArray(u.moved, p, el, keep);
    }
    if (el != nullptr && newLength < oldLength) {
      TailGuard t{at(p, newLength, size), el, oldLength - newLength, &u};
      try_except(finalize_dropped_tail, finish_and_reraise, &t);
    }
    fresh = finish_unshared(u);
  } else {
    NewBlock b = start_block(newLength, needed, typeInfo, keep);
    fill(b, p, keep);
    fresh = b.a;
    _DynArrayClear(a, typeInfo);  // this variable's share of the old block
  }
  dyn_rec(fresh)->RefCnt = 1;
  dyn_rec(fresh)->Length = newLength;
  // The variable names the new block from here on, so a failing initialiser
  // or inner resize never leaves it on a block that is gone.
  a = fresh;
  if (oldLength < newLength) {
    zero_tail(at(fresh, oldLength, size), (newLength - oldLength) * size);
    if (el != nullptr && HasRecordInitializer(el))
      InvokeRecordInitializerArray(at(fresh, oldLength, size), el,
                                   static_cast<uint32_t>(newLength - oldLength));
  }
  if (dimCnt > 1) {
    InnerResize r{&a, typeInfo, el, dimCnt - 1, lengthVec + 1, 0};
    try_except(resize_inner, drop_outer, &r);
  }
}

void ZULN_CALL DynArrayClear(void*& A, PTypeInfo TypeInfo) { _DynArrayClear(A, TypeInfo); }
void ZULN_CALL DynArrayAssign(void*& Dest, void* Source, PTypeInfo TypeInfo) {
  _DynArrayAsg(Dest, Source, TypeInfo);
}
void ZULN_CALL DynArrayCopy(void*& Result, void* a, PTypeInfo typeInfo) {
  _DynArrayCopy(a, typeInfo, Result);
}
void ZULN_CALL DynArrayCopyRange(void*& Result, void* A, PTypeInfo TypeInfo, int32_t Index,
                                 int32_t Count) {
  _DynArrayCopyRange(A, TypeInfo, Index, Count, Result);
}
void ZULN_CALL DynArrayUnique(void*& A, PTypeInfo typeInfo) {
  if (A != nullptr && dyn_rec(A)->RefCnt > 1) _DynArrayCopy(A, typeInfo, A);
}

// ---- Concatenation -----------------------------------------------------------------------------

void ZULN_CALL _DynArrayCat(void*& Dest, void* Source, PTypeInfo typeInfo) {
  if (Source == nullptr) return;
  if (Dest == nullptr) return _DynArrayAsg(Dest, Source, typeInfo);
  int32_t ld = length_of(Dest), ls = length_of(Source);
  check_cat_size(int64_t{ld} + ls, el_size(typeInfo));
  bool self = Source == Dest;
  int32_t total = ld + ls;
  DynArraySetLength(Dest, typeInfo, 1, &total);
  void* source = self ? Dest : Source;  // itself: read the resized block
  append_in_place(Dest, typeInfo, ld, &source, 1, ls);
}

void ZULN_CALL _DynArrayCat3(void*& Dest, void* Source1, void* Source2, PTypeInfo typeInfo) {
  if (Source1 == nullptr) return _DynArrayAsg(Dest, Source2, typeInfo);
  if (Source2 == nullptr) return _DynArrayAsg(Dest, Source1, typeInfo);
  if (Source1 == Dest) return _DynArrayCat(Dest, Source2, typeInfo);
  // Built aside and stored last, so that Dest keeps its old value when an
  // element copy raises (and Source2 may be Dest itself).
  int32_t l1 = length_of(Source1), l2 = length_of(Source2), size = el_size(typeInfo);
  check_cat_size(int64_t{l1} + l2, size);
  NewBlock t = start_block(l1 + l2, block_size(int64_t{l1} + l2, size), typeInfo, l1 + l2);
  fill(t, Source1, l1);
  fill(t, Source2, l2);
  _DynArrayClear(Dest, typeInfo);
  Dest = t.a;
}

void ZULN_CALL _DynArrayCatN(void*& Dest, int32_t ArgCnt, PTypeInfo TypeInfo, void* const* Args) {
  int32_t size = el_size(TypeInfo);
  int64_t sum = 0;
  bool dest_later = false;
  for (int32_t i = 0; i < ArgCnt; ++i) {
    sum += length_of(Args[i]);
    if (sum > 0x7FFFFFFF) _IntOver();
    if (i > 0 && Args[i] != nullptr && Args[i] == Dest) dest_later = true;
  }
  check_cat_size(sum, size);
  int32_t total = static_cast<int32_t>(sum);
  if (ArgCnt > 0 && Dest != nullptr && Args[0] == Dest && !dest_later) {
    int32_t from = length_of(Dest);
    DynArraySetLength(Dest, TypeInfo, 1, &total);
    append_in_place(Dest, TypeInfo, from, Args + 1, ArgCnt - 1);
    return;
  }
  void* t = nullptr;
  if (total > 0) {
    NewBlock b = start_block(total, block_size(total, size), TypeInfo, total);
    for (int32_t i = 0; i < ArgCnt; ++i) fill(b, Args[i], length_of(Args[i]));
    t = b.a;
  }
  _DynArrayClear(Dest, TypeInfo);
  Dest = t;
}

// ---- Delete and insert ---------------------------------------------------------------------------

void ZULN_CALL _DynArrayDelete(void*& A, int32_t Index, int32_t Count, PTypeInfo TypeInfo) {
  int32_t length = length_of(A);
  if (A == nullptr || Index < 0 || Index >= length || Count <= 0) return;
  if (dyn_rec(A)->RefCnt < 0) _DynArrayCopy(A, TypeInfo, A);  // a constant is never written
  int64_t tail = int64_t{length} - Index - Count;
  if (tail < 0) tail = 0;
  int32_t n = static_cast<int32_t>(tail), size = el_size(TypeInfo);
  PTypeInfo el = el_type(TypeInfo);
  // The shift happens inside the current block, shared or not: the other
  // holders see the shifted elements with their old length.
  uint8_t* to = at(A, Index, size);
  uint8_t* from = at(A, int64_t{length} - n, size);
  if (el != nullptr) {
    for (int32_t k = 0; k < n; ++k) _CopyArray(to + k * size, from + k * size, el, 1);
  } else if (n > 0) {
    Move(from, to, n * size);
  }
  int32_t newLength = Index + n;
  DynArraySetLength(A, TypeInfo, 1, &newLength);
}

namespace {
// Moves elements index .. length-2 up by `by` (the array is already
// resized): from the last down, counted when managed.
void shift_up(void* a, int32_t index, int32_t old_length, int32_t by, PTypeInfo ti) {
  int32_t size = el_size(ti);
  PTypeInfo el = el_type(ti);
  if (old_length <= index) return;
  if (el != nullptr) {
    for (int32_t k = old_length - 1; k >= index; --k)
      _CopyArray(at(a, k + by, size), at(a, k, size), el, 1);
  } else {
    Move(at(a, index, size), at(a, index + by, size), (old_length - index) * size);
  }
}
}  // namespace

void ZULN_CALL _DynArrayInsert(void* Source, void*& Dest, int32_t Index, PTypeInfo TypeInfo) {
  int32_t ls = length_of(Source);
  if (ls == 0) return;
  int32_t ld = length_of(Dest), size = el_size(TypeInfo);
  if (Index < 0) Index = 0;
  if (Index > ld) Index = ld;
  bool self = Source == Dest;
  check_cat_size(int64_t{ld} + ls, size);
  int32_t total = ld + ls;
  DynArraySetLength(Dest, TypeInfo, 1, &total);
  shift_up(Dest, Index, ld, ls, TypeInfo);
  PTypeInfo el = el_type(TypeInfo);
  if (self) {
    // Elements 0 .. ls-1 of the resized array still hold Source's; copied
    // from the last down, none is overwritten before it is read.
    if (el != nullptr) {
      for (int32_t k = ls - 1; k >= 0; --k)
        _CopyArray(at(Dest, Index + k, size), at(Dest, k, size), el, 1);
    } else {
      Move(Dest, at(Dest, Index, size), ls * size);
    }
  } else {
    append(Dest, Index, Source, ls, TypeInfo);
  }
}

void ZULN_CALL _DynArrayInsertElem(const void* Source, void*& Dest, int32_t Index,
                                   PTypeInfo TypeInfo) {
  int32_t ld = length_of(Dest), size = el_size(TypeInfo);
  if (Index < 0) Index = 0;
  if (Index > ld) Index = ld;
  check_cat_size(int64_t{ld} + 1, size);
  // An element of Dest itself is found again at its place in the resized
  // block (the resize may move it, the shift moves it up when at or above
  // Index).
  intptr_t inside = -1;
  if (Dest != nullptr) {
    uintptr_t s = reinterpret_cast<uintptr_t>(Source), d = reinterpret_cast<uintptr_t>(Dest);
    if (s >= d && s < d + static_cast<uint32_t>(ld) * static_cast<uint32_t>(size)) {
      inside = static_cast<intptr_t>(s - d);
      if (inside >= static_cast<intptr_t>(Index) * size) inside += size;
    }
  }
  int32_t total = ld + 1;
  DynArraySetLength(Dest, TypeInfo, 1, &total);
  shift_up(Dest, Index, ld, 1, TypeInfo);
  if (inside >= 0) Source = static_cast<uint8_t*>(Dest) + inside;
  uint8_t* slot = at(Dest, Index, size);
  PTypeInfo el = el_type(TypeInfo);
  if (el != nullptr) {
    _CopyArray(slot, Source, el, 1);
    return;
  }
  switch (size) {
    case 8:
      __builtin_memcpy(slot, Source, 8);
      break;
    case 4:
      __builtin_memcpy(slot, Source, 4);
      break;
    case 2:
      __builtin_memcpy(slot, Source, 2);
      break;
    case 1:
      *slot = *static_cast<const uint8_t*>(Source);
      break;
    default:
      Move(Source, slot, size);
  }
}

// ---- Type and shape queries ---------------------------------------------------------------------

PTypeInfo ZULN_CALL DynArrayElTypeInfo(PTypeInfo typeInfo) {
  return typeInfo != nullptr ? el_type(typeInfo) : nullptr;
}

int32_t ZULN_CALL DynArrayDim(PTypeInfo typeInfo) {
  int32_t dim = 0;
  while (typeInfo != nullptr && typeInfo->Kind == tkDynArray) {
    ++dim;
    typeInfo = DynArrayElTypeInfo(typeInfo);
  }
  return dim;
}

namespace {
// Steps through one index per level, outermost first; nil_element: stop at
// a nil element address (the first overload) or a nil inner array (the
// second).
void* index_of(const void* P, const int32_t* Indices, int32_t High, PTypeInfo ti,
               bool nil_element) {
  auto* p = static_cast<const uint8_t*>(P);
  for (int32_t k = 0;; ++k) {
    if (p == nullptr) return nullptr;
    const uint8_t* e = p + static_cast<int64_t>(Indices[k]) * el_size(ti);
    if (k == High) return const_cast<uint8_t*>(e);
    if (nil_element && e == nullptr) return nullptr;
    p = *reinterpret_cast<const uint8_t* const*>(e);
    if (!nil_element && p == nullptr) return nullptr;
    ti = el_type(ti);
  }
}
}  // namespace

void* ZULN_CALL DynArrayIndex(const void* P, const int32_t* Indices, int32_t IndicesHigh,
                              const void* TypInfo) {
  return index_of(P, Indices, IndicesHigh, static_cast<PTypeInfo>(TypInfo), true);
}
void* ZULN_CALL DynArrayIndex(const void* P, const int32_t* Indices, int32_t IndicesHigh,
                              PTypeInfo TypInfo) {
  return index_of(P, Indices, IndicesHigh, TypInfo, false);
}

bool ZULN_CALL IsDynArrayRectangular(const void* DynArray, PTypeInfo typeInfo) {
  int32_t dim = DynArrayDim(typeInfo);
  auto* a = static_cast<void* const*>(DynArray);
  for (int32_t level = 0; level < dim - 1 && a != nullptr; ++level) {
    int32_t n = length_of(a);
    int32_t first = length_of(a[0]);
    for (int32_t i = 1; i < n; ++i)
      if (length_of(a[i]) != first) return false;
    a = static_cast<void* const*>(a[0]);
  }
  return true;
}

void ZULN_CALL DynArrayBounds(const void* DynArray, PTypeInfo typeInfo, void*& Result) {
  int32_t dim = DynArrayDim(typeInfo);
  DynArraySetLength(Result, &TBoundArray, 1, &dim);
  auto* bounds = static_cast<int32_t*>(Result);
  auto* a = static_cast<void* const*>(DynArray);
  for (int32_t level = 0; level < dim && a != nullptr; ++level) {
    bounds[level] = length_of(a) - 1;
    if (level + 1 < dim) a = static_cast<void* const*>(a[0]);
  }
}

}  // namespace System
