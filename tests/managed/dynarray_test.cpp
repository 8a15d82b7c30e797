// Dynamic arrays: sharing and counting, the three resize paths, constant
// arrays in read-only pages, copies of ranges, concatenation, deletion and
// insertion (shared blocks, self-reference), multi-dimensional resizes and
// the shape queries, and the C++ binding.

#include "fixture.h"

#include <zuln/dynarray.h>

#include <cstring>

namespace {

using namespace System;
using mtest::Counted;
using mtest::counts;
using mtest::dyn_count;
using mtest::dyn_length;

// These tests drive the run-time's dynamic array routines through raw void* variables, where nil
// is the empty array and a non-nil pointer leads to the first element, with the count and length
// stored just before it. The helpers build arrays of integers or strings, read them back as
// vectors for comparison, and release them. The type info passed to each call decides how elements
// are copied and finalised, so the same type must be used from creation to clearing. The Counted
// fixture supplies counters of allocations, reallocations, frees and live blocks, which show the
// path a call took and whether something was left behind. Later tests plug in record operators
// that raise on a chosen call, to check the clean-up after a failure.
const kit::CommonTypes& T() { return kit::common_types(); }

// An array of Integer with the given values (nil when empty).
void* ints(std::initializer_list<int32_t> values) {
  void* a = nullptr;
  int32_t n = static_cast<int32_t>(values.size());
  DynArraySetLength(a, T().int_array, 1, &n);
  // An empty list leaves a nil, so the copy is skipped. The size is in bytes: three values copy
  // 12.
  if (n > 0) std::memcpy(a, values.begin(), n * 4);
  return a;
}
// Nil has length 0, so it reads back as an empty vector and tests can compare it with {}.
std::vector<int32_t> values(const void* a) {
  auto* p = static_cast<const int32_t*>(a);
  return std::vector<int32_t>(p, p + dyn_length(a));
}
// The default suits integer arrays only. An array of strings or records must pass its own type, or
// its elements would not be released with the block.
void clear(void*& a, PTypeInfo ti = nullptr) { _DynArrayClear(a, ti ? ti : T().int_array); }

void* strings(std::initializer_list<const char16_t*> texts) {
  void* a = nullptr;
  int32_t n = static_cast<int32_t>(texts.size());
  DynArraySetLength(a, T().ustring_array, 1, &n);
  int i = 0;
  // The slots are nil after DynArraySetLength, so the new strings are stored without releasing
  // anything, and the array becomes their owner.
  for (const char16_t* t : texts) static_cast<char16_t**>(a)[i++] = mtest::heap_u(t);
  return a;
}
// A nil string reads back as u"", so a test that must tell nil from empty checks the slot itself.
std::vector<std::u16string> texts(const void* a) {
  std::vector<std::u16string> r;
  for (int i = 0; i < dyn_length(a); ++i)
    r.push_back(mtest::u(static_cast<char16_t* const*>(a)[i]));
  return r;
}

struct DynArrays : Counted {};

TEST_F(DynArrays, LengthsOfNilAndOfABlock) {
  EXPECT_EQ(_DynArrayLength(nullptr), 0);
  // High is length minus one, hence -1 for nil.
  EXPECT_EQ(_DynArrayHigh(nullptr), -1);
  EXPECT_EQ(DynArraySize(nullptr), 0);
  void* a = ints({1, 2, 3});
  EXPECT_EQ(_DynArrayLength(a), 3);
  EXPECT_EQ(_DynArrayHigh(a), 2);
  EXPECT_EQ(dyn_count(a), 1);
  clear(a);
  EXPECT_EQ(a, nullptr);
}

TEST_F(DynArrays, AssignmentSharesAndTheLastReleaseFrees) {
  void* a = ints({1, 2});
  void* b = nullptr;
  _DynArrayAsg(b, a, T().int_array);
  EXPECT_EQ(b, a);
  EXPECT_EQ(dyn_count(a), 2);
  _DynArrayAsg(b, b, T().int_array);  // itself
  EXPECT_EQ(dyn_count(a), 2);
  _DynArrayAddRef(a);
  // The extra reference took the count from 2 to 3, and the release returns the count left after
  // it, 2.
  EXPECT_EQ(_DynArrayRelease(a), 2);
  // Two variables hold the block: clearing the first only lowers the count to 1, and clearing the
  // second reaches 0 and frees it.
  int frees = counts.frees;
  clear(a);
  EXPECT_EQ(counts.frees, frees);
  clear(b);
  EXPECT_EQ(counts.frees, frees + 1);
}

TEST_F(DynArrays, AnUnsharedPlainArrayResizesWithOneReallocation) {
  void* a = ints({1, 2, 3});
  // The counters tell the paths apart: an unshared array of plain elements is grown by one
  // reallocation, with no new block obtained and copied.
  int gets = counts.gets, reallocs = counts.reallocs;
  int32_t n = 1000;
  DynArraySetLength(a, T().int_array, 1, &n);
  EXPECT_EQ(counts.reallocs, reallocs + 1);
  EXPECT_EQ(counts.gets, gets);
  EXPECT_EQ(dyn_length(a), 1000);
  auto v = values(a);
  EXPECT_EQ(v[2], 3);
  // Reallocated memory has no defined content past the old end, so the resize itself must zero
  // elements 3 to 999.
  for (int i = 3; i < 1000; ++i) ASSERT_EQ(v[i], 0) << i;
  n = 2;
  DynArraySetLength(a, T().int_array, 1, &n);
  EXPECT_EQ(values(a), (std::vector<int32_t>{1, 2}));
  // Length 0 is not kept as an empty block: the variable becomes nil.
  n = 0;
  DynArraySetLength(a, T().int_array, 1, &n);
  EXPECT_EQ(a, nullptr);
}

TEST_F(DynArrays, ResizingASharedArrayChangesOnlyTheVariablePassed) {
  void* a = strings({u"x", u"y", u"z"});
  void* b = nullptr;
  _DynArrayAsg(b, a, T().ustring_array);
  // Kept so that the string's own count can be read later, whichever arrays hold it.
  char16_t* y = static_cast<char16_t**>(a)[1];
  int32_t n = 2;
  DynArraySetLength(b, T().ustring_array, 1, &n);
  EXPECT_NE(a, b);
  EXPECT_EQ(texts(a), (std::vector<std::u16string>{u"x", u"y", u"z"}));
  EXPECT_EQ(texts(b), (std::vector<std::u16string>{u"x", u"y"}));
  // The string y is now held by a and by the private copy in b, while the block of a has lost its
  // second holder.
  EXPECT_EQ(mtest::str_count(y), 2);
  EXPECT_EQ(dyn_count(a), 1);
  n = 3;  // the same length on a shared array: a private copy
  // Assigning a to b again releases b's two-element copy, which takes y back to one holder; the
  // private copy made next brings it to 2 again.
  _DynArrayAsg(b, a, T().ustring_array);
  DynArraySetLength(b, T().ustring_array, 1, &n);
  EXPECT_NE(a, b);
  EXPECT_EQ(mtest::str_count(y), 2);
  clear(a, T().ustring_array);
  clear(b, T().ustring_array);
}

TEST_F(DynArrays, ShrinkingStringsReleasesTheTailAndGrowingGivesNil) {
  void* a = strings({u"a", u"b", u"c", u"d"});
  // Live blocks here include the array and its four strings. Cutting to length 1 must free exactly
  // b, c and d and keep the array block.
  int live = counts.live;
  int32_t n = 1;
  DynArraySetLength(a, T().ustring_array, 1, &n);
  EXPECT_EQ(counts.live, live - 3);
  // Growing over the space the released strings had occupied must give nil slots, not the old
  // pointers.
  n = 3;
  DynArraySetLength(a, T().ustring_array, 1, &n);
  EXPECT_EQ(texts(a), (std::vector<std::u16string>{u"a", u"", u""}));
  EXPECT_EQ(static_cast<char16_t**>(a)[2], nullptr);
  clear(a, T().ustring_array);
}

TEST_F(DynArrays, ElementsWithWeakReferencesMoveToANewBlock) {
  kit::TypeArena ar;
  // The fields after the {nullptr, 0} entry are the weak ones: the string at offset 0 is an
  // ordinary counted field, the interface at offset 4 a weak one.
  PTypeInfo weak = ar.record("TWeakHolder", 8, {{T().ustring, 0}, {nullptr, 0}, {T().intf, 4}});
  PTypeInfo arr = ar.dyn_array("TArray<TWeakHolder>", 8, weak);
  ar.seal();
  // A real counted object: the weak reference is registered by its address.
  void* obj = kit::construct(
      &System::TInterfacedObject, [](void*, void*) {}, nullptr);
  void* target = &static_cast<System::TInterfacedObjectFields*>(obj)->IInterfaceSlot;
  void* strong = nullptr;
  // strong is the only counted reference to the object, so clearing it further down destroys the
  // object while the array still points at it.
  System::_IntfCopy(strong, target);
  void* a = nullptr;
  int32_t n = 2;
  DynArraySetLength(a, arr, 1, &n);
  // Each 8-byte record is two pointer cells, the string in the even one and the weak reference in
  // the odd one.
  auto* cells = static_cast<void**>(a);
  cells[0] = mtest::heap_u(u"kept");
  System::_IntfWeakCopy(cells[1], target);
  char16_t* kept = static_cast<char16_t*>(cells[0]);
  int reallocs = counts.reallocs, gets = counts.gets;
  // A raw reallocation would move the weak cell without updating its registered address, so this
  // resize must take a new block and move each element.
  n = 5;
  DynArraySetLength(a, arr, 1, &n);
  EXPECT_EQ(counts.reallocs, reallocs) << "raw reallocation of weak holders";
  EXPECT_EQ(counts.gets, gets + 1);
  cells = static_cast<void**>(a);
  // The same pointer with a count of 1 shows the string was moved: no extra reference was left
  // behind.
  EXPECT_EQ(cells[0], kept);
  EXPECT_EQ(mtest::str_count(kept), 1);
  EXPECT_EQ(cells[1], target);
  EXPECT_EQ(System::TInterfacedObject_GetRefCount(obj), 1) << "weak references do not count";
  // Five records are ten cells; the first two belong to record 0, and the other eight were never
  // filled.
  for (int i = 2; i < 10; ++i) EXPECT_EQ(cells[i], nullptr);
  // The moved reference is the registered one: the object's death clears it
  // at the new address, and nothing is written at the old one.
  System::_IntfClear(strong);
  EXPECT_EQ(cells[1], nullptr);
  clear(a, arr);
}

TEST_F(DynArrays, SizesAreCheckedBeforeAnythingChanges) {
  void* a = ints({1, 2});
  void* before = a;
  // One length is negative, and the others are too large in bytes: 0x20000000 elements of 4 bytes
  // make 0x80000000, just past the largest int32.
  for (int32_t n : {-1, 0x20000000, 0x7FFFFFFF}) {
    EXPECT_EQ(mtest::runtime_error_of([&] { DynArraySetLength(a, T().int_array, 1, &n); }),
              reRangeError)
        << n;
    EXPECT_EQ(a, before);
  }
  EXPECT_EQ(values(a), (std::vector<int32_t>{1, 2}));
  clear(a);
}

// ---- Constant arrays --------------------------------------------------------------------------
struct Constants : Counted {
  kit::TypeArena arena;
  void* k;
  void SetUp() override {
    Counted::SetUp();
    const int32_t data[4] = {10, 20, 30, 40};
    k = arena.constant_array(4, 4, data);
    // Sealing comes last, after the constant and its header have been laid down in the arena.
    arena.seal();  // any write to it faults
  }
};

TEST_F(Constants, AssigningCopiesAndTheConstantIsNeverCountedFreedOrWritten) {
  void* a = nullptr;
  // A constant has count -1 and cannot be shared by counting, so plain assignment has to make a
  // counted copy.
  _DynArrayAsg(a, k, T().int_array);
  EXPECT_NE(a, k);
  EXPECT_EQ(dyn_count(a), 1);
  EXPECT_EQ(values(a), (std::vector<int32_t>{10, 20, 30, 40}));
  EXPECT_EQ(dyn_count(k), -1);
  // Both calls must notice the negative count and leave the header alone; a write would fault on
  // the sealed page.
  _DynArrayAddRef(k);
  EXPECT_EQ(_DynArrayRelease(k), -1);
  // Clearing a variable that holds the constant only sets the variable to nil.
  void* c = k;
  clear(c);
  EXPECT_EQ(c, nullptr);
  c = k;
  DynArrayUnique(c, T().int_array);  // counts below 2 are left alone
  EXPECT_EQ(c, k);
  int32_t n = 2;
  DynArraySetLength(c, T().int_array, 1, &n);
  EXPECT_NE(c, k);
  EXPECT_EQ(values(c), (std::vector<int32_t>{10, 20}));
  void* d = k;
  // Delete normally shifts elements inside the block it is given, so a constant has to be copied
  // first. Removing two from index 1 drops 20 and 30.
  _DynArrayDelete(d, 1, 2, T().int_array);
  EXPECT_EQ(values(d), (std::vector<int32_t>{10, 40}));
  void* e = k;
  int32_t x = 5;
  _DynArrayInsertElem(&x, e, 0, T().int_array);
  EXPECT_EQ(values(e), (std::vector<int32_t>{5, 10, 20, 30, 40}));
  void* f = k;
  // Dest and Source are the same constant, so the result is a new block of eight elements.
  _DynArrayCat(f, k, T().int_array);
  EXPECT_EQ(values(f), (std::vector<int32_t>{10, 20, 30, 40, 10, 20, 30, 40}));
  EXPECT_EQ(values(k), (std::vector<int32_t>{10, 20, 30, 40}));
  // Only the variables that received blocks of their own are cleared; k belongs to the arena.
  for (void** v : {&a, &c, &d, &e, &f}) clear(*v);
}

// ---- Copies of ranges ---------------------------------------------------------------------------
TEST_F(DynArrays, CopyRangeClampsIndexAndCountWithoutWrapping) {
  void* a = ints({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  struct Case {
    int32_t index, count;
    std::vector<int32_t> expected;
  };
  // A negative index uses up part of the count: (-2, 5) skips two and copies elements 0 to 2. The
  // extreme values catch wrapped sums: INT32_MIN - 1 would turn into a huge positive count, and 9
  // + INT32_MAX into a negative end, so the count has to be limited by the elements left, here 10
  // - 9 = 1.
  const Case cases[] = {
      {-2, 5, {0, 1, 2}},
      {8, 5, {8, 9}},
      {12, 1, {}},
      {-1, INT32_MIN, {}},
      {0, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {3, 0, {}},
      {3, -4, {}},
      {INT32_MIN, INT32_MAX, {}},
      {9, INT32_MAX, {9}},
      {10, 1, {}},
      {-5, INT32_MAX, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const Case& c : cases) {
    // The destination starts with a value of its own, so an empty result must also release it and
    // leave nil.
    void* r = ints({99});
    _DynArrayCopyRange(a, T().int_array, c.index, c.count, r);
    EXPECT_EQ(values(r), c.expected) << "(" << c.index << ", " << c.count << ")";
    if (c.expected.empty()) EXPECT_EQ(r, nullptr);
    clear(r);
  }
  _DynArrayCopy(a, T().int_array, a);  // onto itself
  EXPECT_EQ(values(a).size(), 10u);
  EXPECT_EQ(dyn_count(a), 1);
  // Copying nil replaces the old content with nil.
  void* r = ints({1});
  _DynArrayCopy(nullptr, T().int_array, r);
  EXPECT_EQ(r, nullptr);
  clear(a);
}

TEST_F(DynArrays, CopiesOfStringsAreCounted) {
  void* a = strings({u"p", u"q", u"r"});
  void* c = nullptr;
  // This routine takes the destination first, while _DynArrayCopyRange takes it last. Index 1 and
  // count 2 select q and r, whose strings gain a reference; p is left at 1.
  DynArrayCopyRange(c, a, T().ustring_array, 1, 2);
  EXPECT_EQ(texts(c), (std::vector<std::u16string>{u"q", u"r"}));
  EXPECT_EQ(mtest::str_count(static_cast<char16_t**>(a)[1]), 2);
  EXPECT_EQ(mtest::str_count(static_cast<char16_t**>(a)[0]), 1);
  clear(a, T().ustring_array);
  clear(c, T().ustring_array);
}

// ---- Concatenation ----------------------------------------------------------------------------------
TEST_F(DynArrays, AppendingAnArrayToItselfReadsTheResizedBlock) {
  std::vector<int32_t> expected;
  void* a = nullptr;
  int32_t n = 1000;
  DynArraySetLength(a, T().int_array, 1, &n);
  for (int i = 0; i < n; ++i) static_cast<int32_t*>(a)[i] = i * 7;
  for (int i = 0; i < n; ++i) expected.push_back(i * 7);
  // Forces a resize to give the block a new address. The source pointer is then stale as soon as
  // Dest has grown, so the append must read its elements from the resized block.
  mtest::always_move = true;
  void* before = a;
  _DynArrayCat(a, a, T().int_array);
  // If the block stayed where it was, the test would pass without proving anything, so it stops
  // here.
  ASSERT_NE(a, before) << "the block was expected to move";
  expected.insert(expected.end(), expected.begin(), expected.end());
  EXPECT_EQ(values(a), expected);
  clear(a);

  void* s = strings({u"one", u"two"});
  _DynArrayCat(s, s, T().ustring_array);
  EXPECT_EQ(texts(s), (std::vector<std::u16string>{u"one", u"two", u"one", u"two"}));
  // The four slots share two strings, each referenced once from either half.
  EXPECT_EQ(mtest::str_count(static_cast<char16_t**>(s)[0]), 2);
  clear(s, T().ustring_array);
}

TEST_F(DynArrays, CatWithNilSidesShares) {
  void* a = nullptr;
  void* b = ints({4, 5});
  // Appending to nil shares the block of b instead of copying it, and appending nil changes
  // nothing, so the count stays 2.
  _DynArrayCat(a, b, T().int_array);
  EXPECT_EQ(a, b);
  _DynArrayCat(a, nullptr, T().int_array);
  EXPECT_EQ(dyn_count(b), 2);
  clear(a);
  clear(b);
}

TEST_F(DynArrays, Cat3AndCatNWithDestAmongTheArguments) {
  void* x = ints({1, 2});
  void* y = ints({3});
  void* d = ints({9});
  _DynArrayCat3(d, x, d, T().int_array);  // Source2 is Dest: built aside
  EXPECT_EQ(values(d), (std::vector<int32_t>{1, 2, 9}));
  // Dest is now the first source, so y only has to be added after the elements it already has.
  _DynArrayCat3(d, d, y, T().int_array);
  EXPECT_EQ(values(d), (std::vector<int32_t>{1, 2, 9, 3}));
  _DynArrayCat3(d, x, y, T().int_array);
  EXPECT_EQ(values(d), (std::vector<int32_t>{1, 2, 3}));

  void* args1[] = {d, x, nullptr, y};  // Dest first only: extended in place
  _DynArrayCatN(d, 4, T().int_array, args1);
  EXPECT_EQ(values(d), (std::vector<int32_t>{1, 2, 3, 1, 2, 3}));
  // The list is filled afresh because the call before may have moved the block, leaving the
  // pointer in args1 stale. The result is 6 + 1 + 6 = 13 elements.
  void* args2[] = {d, y, d};  // Dest first and later: a new array
  _DynArrayCatN(d, 3, T().int_array, args2);
  EXPECT_EQ(values(d), (std::vector<int32_t>{1, 2, 3, 1, 2, 3, 3, 1, 2, 3, 1, 2, 3}));
  // Dest appears only in second place, so it must be read before it is replaced: one element of y
  // and 13 of d make 14, starting with the 3.
  void* args3[] = {y, d};
  _DynArrayCatN(d, 2, T().int_array, args3);
  EXPECT_EQ(values(d).size(), 14u);
  EXPECT_EQ(values(d)[0], 3);
  // Nothing but nil gives nil, and the old block of d is released.
  void* args4[] = {nullptr, nullptr};
  _DynArrayCatN(d, 2, T().int_array, args4);
  EXPECT_EQ(d, nullptr);
  clear(x);
  clear(y);
}

TEST_F(DynArrays, TotalsThatOverflowAreIntOverflowBeforeAnythingChanges) {
  // A constant whose header claims 2^30 elements: only the header is read
  // before the totals are refused.
  static struct { int32_t ref, len, el; } fake{-1, 0x40000000, 0};
  // The array pointer is the address of el, so ref and len lie in the 8 bytes before it, as in a
  // real block.
  void* huge = &fake.el;
  void* d = ints({1});
  void* before = d;
  // 2^30 + 1 elements still fit an int32 count, but at 4 bytes each the size goes past 2^32. A
  // wrapped size would ask for a tiny block.
  EXPECT_EQ(mtest::runtime_error_of([&] { _DynArrayCat(d, huge, T().int_array); }), reIntOverflow);
  EXPECT_EQ(mtest::runtime_error_of([&] { _DynArrayInsert(huge, d, 0, T().int_array); }),
            reIntOverflow);
  // Here the element count itself overflows: three times 2^30 is more than the largest int32.
  void* args[] = {huge, huge, huge};
  EXPECT_EQ(mtest::runtime_error_of([&] { _DynArrayCatN(d, 3, T().int_array, args); }),
            reIntOverflow);
  EXPECT_EQ(d, before);
  EXPECT_EQ(values(d), (std::vector<int32_t>{1}));
  clear(d);
}

// ---- Delete and insert -----------------------------------------------------------------------------------
TEST_F(DynArrays, DeleteShiftsInsideASharedBlockThenShortensAPrivateCopy) {
  void* a = ints({0, 1, 2, 3, 4, 5});
  void* other = nullptr;
  _DynArrayAsg(other, a, T().int_array);
  // The elements after the gap are moved down in the block both variables share, and only then
  // does shortening give a its own copy. The other holder keeps length 6 with 4 and 5 repeated at
  // its end.
  _DynArrayDelete(a, 1, 2, T().int_array);
  EXPECT_EQ(values(a), (std::vector<int32_t>{0, 3, 4, 5}));
  EXPECT_EQ(values(other), (std::vector<int32_t>{0, 3, 4, 5, 4, 5}))
      << "the other holder sees the shift";
  EXPECT_EQ(dyn_count(other), 1);
  struct Case {
    int32_t index, count;
    std::vector<int32_t> expected;
  };
  // An index outside 0 to 3 or a count of 0 changes nothing. A count reaching past the end is cut,
  // so (2, 100) removes two elements, and removing everything leaves nil.
  const Case cases[] = {{-1, 1, {0, 3, 4, 5}},
                        {4, 1, {0, 3, 4, 5}},
                        {1, 0, {0, 3, 4, 5}},
                        {2, 100, {0, 3}},
                        {0, INT32_MAX, {}}};
  for (const Case& c : cases) {
    void* b = nullptr;
    // A fresh copy for each case keeps the shift out of a, which the later cases start from.
    _DynArrayCopy(a, T().int_array, b);
    _DynArrayDelete(b, c.index, c.count, T().int_array);
    EXPECT_EQ(values(b), c.expected) << c.index << ", " << c.count;
    clear(b);
  }
  clear(a);
  clear(other);
}

TEST_F(DynArrays, InsertingIntoASharedArrayLeavesTheOtherHolderAlone) {
  void* a = strings({u"a", u"b", u"c"});
  void* other = nullptr;
  _DynArrayAsg(other, a, T().ustring_array);
  void* src = strings({u"X", u"Y"});
  // Unlike delete, insert must not move elements in the shared block, so the other holder still
  // reads a, b, c.
  _DynArrayInsert(src, a, 1, T().ustring_array);
  EXPECT_EQ(texts(a), (std::vector<std::u16string>{u"a", u"X", u"Y", u"b", u"c"}));
  EXPECT_EQ(texts(other), (std::vector<std::u16string>{u"a", u"b", u"c"}));
  _DynArrayInsert(a, a, 2, T().ustring_array);  // itself
  EXPECT_EQ(texts(a), (std::vector<std::u16string>{u"a", u"X", u"a", u"X", u"Y", u"b", u"c", u"Y",
                                                   u"b", u"c"}));
  void* p = ints({1, 2, 3, 4});
  // The source is split by its own insertion: the four values go in between 2 and 3, so they must
  // be taken as they were before the tail moved.
  _DynArrayInsert(p, p, 2, T().int_array);
  EXPECT_EQ(values(p), (std::vector<int32_t>{1, 2, 1, 2, 3, 4, 3, 4}));
  _DynArrayInsert(p, p, 99, T().int_array);  // clamped to the end
  EXPECT_EQ(values(p).size(), 16u);
  clear(p);
  for (void** v : {&a, &other, &src}) clear(*v, T().ustring_array);
}

TEST_F(DynArrays, InsertElemOfEverySizeAndOfAnElementOfDest) {
  kit::TypeArena ar;
  PTypeInfo types[6];
  const int32_t sizes[6] = {1, 2, 3, 4, 8, 16};
  // With no element type the elements are plain bytes, and the size alone decides how they are
  // copied.
  for (int i = 0; i < 6; ++i) types[i] = ar.dyn_array("TArray<Bytes>", sizes[i], nullptr);
  ar.seal();
  for (int t = 0; t < 6; ++t) {
    int32_t size = sizes[t];
    SCOPED_TRACE("element size " + std::to_string(size));
    void* a = nullptr;
    int32_t n = 3;
    DynArraySetLength(a, types[t], 1, &n);
    auto* bytes = static_cast<uint8_t*>(a);
    // The high digit names the element and the low digit the byte within it, so each of up to 48
    // bytes is distinct. With size 16 the elements run 0x10 to 0x1F, 0x20 to 0x2F and 0x30 to
    // 0x3F, clear of the inserted 0xA0 to 0xAF.
    for (int i = 0; i < 3 * size; ++i)
      bytes[i] = static_cast<uint8_t>(0x10 * (i / size + 1) + i % size);
    uint8_t elem[16];
    for (int i = 0; i < size; ++i) elem[i] = static_cast<uint8_t>(0xA0 + i);
    _DynArrayInsertElem(elem, a, 1, types[t]);
    // The insert may have moved the block, so the pointer is fetched again.
    bytes = static_cast<uint8_t*>(a);
    ASSERT_EQ(dyn_length(a), 4);
    for (int i = 0; i < size; ++i) {
      EXPECT_EQ(bytes[i], 0x10 + i);
      EXPECT_EQ(bytes[size + i], 0xA0 + i);
      EXPECT_EQ(bytes[2 * size + i], 0x20 + i);
      EXPECT_EQ(bytes[3 * size + i], 0x30 + i);
    }
    clear(a, types[t]);
  }
}

TEST_F(DynArrays, InsertElemOfAnElementOfDestWhoseBlockMoves) {
  void* a = nullptr;
  int32_t n = 1000;
  DynArraySetLength(a, T().int_array, 1, &n);
  mtest::always_move = true;
  for (int i = 0; i < n; ++i) static_cast<int32_t*>(a)[i] = i + 1;
  // Index 0 shifts the source element along with the rest, while 999 leaves it in place; the right
  // value must arrive either way.
  for (int index : {0, 999}) {
    void* b = nullptr;
    _DynArrayCopy(a, T().int_array, b);
    void* before = b;
    // The source points into the block that is about to move, so its value has to be saved or
    // found again in the new block.
    const int32_t* source = static_cast<int32_t*>(b) + 500;  // the value 501
    _DynArrayInsertElem(source, b, index, T().int_array);
    EXPECT_NE(b, before) << "the block was expected to move";
    EXPECT_EQ(static_cast<int32_t*>(b)[index], 501) << index;
    EXPECT_EQ(dyn_length(b), 1001);
    clear(b);
  }
  void* s = strings({u"first", u"second"});
  _DynArrayInsertElem(static_cast<char16_t**>(s) + 1, s, 0, T().ustring_array);
  EXPECT_EQ(texts(s), (std::vector<std::u16string>{u"second", u"first", u"second"}));
  // The inserted slot and the original, now at index 2, share one string.
  EXPECT_EQ(mtest::str_count(static_cast<char16_t**>(s)[0]), 2);
  clear(s, T().ustring_array);
  clear(a);
}

// ---- Multi-dimensional ------------------------------------------------------------------------------------
TEST_F(DynArrays, ThreeByFourThroughTheStackForm) {
  void* a = nullptr;
  // Lengths are given outermost first: three inner arrays of four.
  kit::dyn_array_set_length(a, T().int_array_2d, {3, 4});
  ASSERT_EQ(dyn_length(a), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(dyn_length(static_cast<void**>(a)[i]), 4);
  EXPECT_TRUE(IsDynArrayRectangular(a, T().int_array_2d));
  void* bounds = nullptr;
  DynArrayBounds(a, T().int_array_2d, bounds);
  // The bounds are highest indices, not lengths, so 3 by 4 gives {2, 3}. They arrive in a dynamic
  // array of their own, which the test must clear.
  EXPECT_EQ(values(bounds), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(DynArrayDim(T().int_array_2d), 2);
  EXPECT_EQ(DynArrayDim(T().int_array), 1);
  EXPECT_EQ(DynArrayDim(nullptr), 0);
  EXPECT_EQ(DynArrayElTypeInfo(T().int_array_2d), T().int_array);
  EXPECT_EQ(DynArrayElTypeInfo(T().int_array), nullptr);

  static_cast<int32_t**>(a)[2][3] = 77;
  const int32_t idx[2] = {2, 3};
  // The cast picks the overload taking an untyped pointer, and the next line uses the typed one;
  // both must reach the same cell. The 1 is the position of the last index to use, so both entries
  // of idx count.
  EXPECT_EQ(DynArrayIndex(a, idx, 1, static_cast<const void*>(T().int_array_2d)),
            &static_cast<int32_t**>(a)[2][3]);
  EXPECT_EQ(DynArrayIndex(a, idx, 1, T().int_array_2d), &static_cast<int32_t**>(a)[2][3]);

  int32_t three = 3;
  // One inner array of length 3 beside two of length 4 is enough to make the whole not
  // rectangular.
  DynArraySetLength(static_cast<void**>(a)[2], T().int_array, 1, &three);
  EXPECT_FALSE(IsDynArrayRectangular(a, T().int_array_2d));
  clear(static_cast<void**>(a)[1]);
  // Index 3 now lies just past the shortened inner array. The address is computed without a length
  // check and is only compared here, not read.
  EXPECT_EQ(DynArrayIndex(a, idx + 0, 1, T().int_array_2d), &static_cast<int32_t**>(a)[2][3]);
  const int32_t idx1[2] = {1, 0};
  EXPECT_EQ(DynArrayIndex(a, idx1, 1, T().int_array_2d), nullptr) << "a nil inner array";
  // With 0 as the last position only the outer index is used, and the outer cell exists although
  // the array in it is nil.
  EXPECT_NE(DynArrayIndex(a, idx1, 0, T().int_array_2d), nullptr);
  clear(bounds);
  clear(a, T().int_array_2d);
}

TEST_F(DynArrays, ResizingAnExistingTwoLevelArrayResizesEveryInnerOne) {
  void* a = nullptr;
  kit::dyn_array_set_length(a, T().ustring_array_2d, {2, 2});
  static_cast<char16_t***>(a)[0][0] = mtest::heap_u(u"kept");
  // The two existing inner arrays grow from 2 to 5 and keep their elements, and a third is
  // created.
  kit::dyn_array_set_length(a, T().ustring_array_2d, {3, 5});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(dyn_length(static_cast<void**>(a)[i]), 5);
  EXPECT_EQ(mtest::u(static_cast<char16_t***>(a)[0][0]), u"kept");
  void* bounds = nullptr;
  DynArrayBounds(nullptr, T().ustring_array_2d, bounds);
  // A nil array still gives one bound per dimension, and each is 0, not the -1 that _DynArrayHigh
  // returns for nil.
  EXPECT_EQ(values(bounds), (std::vector<int32_t>{0, 0}));
  clear(bounds);
  clear(a, T().ustring_array_2d);
}

int inits_left;
void ZULN_CALL counted_init(void* p) {
  *static_cast<char16_t**>(p) = nullptr;
  // The slot is made nil before the raise, so a finaliser run on it finds a valid empty string.
  if (--inits_left == 0) mtest::raise_boom(3);
}

TEST_F(DynArrays, AFailingInnerInitialiserLeavesTheVariableNilAndNothingLive) {
  kit::TypeArena ar;
  kit::RecordOperators ops{1, counted_init, nullptr, nullptr, 1};
  PTypeInfo rec = ar.record("TInit", 4, {{T().ustring, 0}}, &ops);
  PTypeInfo inner = ar.dyn_array("TArray<TInit>", 4, rec);
  PTypeInfo outer = ar.dyn_array("TArray<TArray<TInit>>", 4, inner);
  ar.seal();
  void* a = nullptr;
  // inits_left is 0 at this point, so the single initialiser run takes it to -1 and does not
  // raise.
  kit::dyn_array_set_length(a, outer, {1, 1});
  // Growing the first inner array from 1 to 4 runs three initialisers, so the fifth run is the
  // second element of the second inner array.
  inits_left = 2 + 3;  // the second inner array of the 3 x 4 fails
  mtest::log.clear();
  EXPECT_EQ(mtest::boom_caught([&] { kit::dyn_array_set_length(a, outer, {3, 4}); }), 3);
  EXPECT_EQ(a, nullptr);
}

int fins_left;
void ZULN_CALL raising_fin(void* p) {
  // The string is released before the raise, so a failing finaliser does not leave its own element
  // behind.
  _UStrClr(*static_cast<char16_t**>(p));
  if (--fins_left == 0) mtest::raise_boom(4);
}

TEST_F(DynArrays, ClearFreesTheBlockEvenWhenAnElementFinaliserRaises) {
  kit::TypeArena ar;
  kit::RecordOperators ops{2, nullptr, raising_fin, nullptr, 0};
  PTypeInfo rec = ar.record("TFin", 4, {{T().ustring, 0}}, &ops);
  PTypeInfo arr = ar.dyn_array("TArray<TFin>", 4, rec);
  ar.seal();
  void* a = nullptr;
  int32_t n = 3;
  DynArraySetLength(a, arr, 1, &n);
  for (int i = 0; i < 3; ++i) static_cast<char16_t**>(a)[i] = mtest::heap_u(u"s");
  // The second of the three finalisers raises, in the middle of the clear.
  fins_left = 2;
  EXPECT_EQ(mtest::boom_caught([&] { _DynArrayClear(a, arr); }), 4);
  EXPECT_EQ(a, nullptr);
}

// Shrinking an unshared array finalises its tail; when a tail finaliser
// raises, the resize is still completed (the block cut, or the new block of
// records with weak fields taken), so no element is finalised twice and no
// block stays behind. The finaliser counts down fins_left and raises at 0.
TEST_F(DynArrays, ShrinkIsCompletedWhenATailFinaliserRaises) {
  kit::TypeArena ar;
  kit::RecordOperators ops{2, nullptr, raising_fin, nullptr, 0};
  PTypeInfo plain = ar.dyn_array("TArray<TFin>", 4, ar.record("TFin", 4, {{T().ustring, 0}}, &ops));
  PTypeInfo weak =
      ar.dyn_array("TArray<TWeakFin>", 8,
                   ar.record("TWeakFin", 8, {{T().ustring, 0}, {nullptr, 0}, {T().intf, 4}}, &ops));
  ar.seal();
  struct Case {
    const char* name;
    PTypeInfo ti;
    int fins_left;  // the weak path's move finalises the kept source element first
  };
  for (const Case& c :
       {Case{"realloc in place", plain, 1}, Case{"weak fields: a new block", weak, 2}}) {
    SCOPED_TRACE(c.name);
    int live = counts.live;
    void* a = nullptr;
    int32_t n = 3;
    DynArraySetLength(a, c.ti, 1, &n);
    // A record with a weak field is 8 bytes, so its strings sit in every second pointer cell.
    int32_t step = c.ti == weak ? 2 : 1;
    for (int i = 0; i < 3; ++i) static_cast<char16_t**>(a)[i * step] = mtest::heap_u(u"s");
    // The plain array finalises two tail elements, 1 to 0 to -1, and raises on the first. The weak
    // one finalises the moved source element before them, so it starts at 2 and raises at the same
    // tail element.
    fins_left = c.fins_left;
    mtest::log.clear();
    int32_t one = 1;
    EXPECT_EQ(mtest::boom_caught([&] { DynArraySetLength(a, c.ti, 1, &one); }), 4);
    EXPECT_EQ(mtest::joined(), "raise 4, free 4") << "the exception goes on once";
    EXPECT_EQ(fins_left, -1) << "both tail elements finalised";
    ASSERT_EQ(dyn_length(a), 1);
    EXPECT_EQ(dyn_count(a), 1);
    EXPECT_EQ(mtest::u(static_cast<char16_t**>(a)[0]), u"s");
    // The counter goes from -1 to -2 and never meets 0, so this clear does not raise.
    _DynArrayClear(a, c.ti);
    EXPECT_EQ(fins_left, -2) << "the clear finalises the kept element alone";
    EXPECT_EQ(counts.live, live) << "live blocks after the case";
  }
}

// A record with all three operators over one string: the initialiser puts
// "init" in (a heap string), the finaliser logs what it releases, the
// assignment operator copies the string and, on the assign_left-th call,
// raises before touching the destination.
int assign_left;
// A recognisable text instead of nil lets the log tell an initialised slot that was never assigned
// from one that was never initialised.
void ZULN_CALL asg_init(void* p) { *static_cast<char16_t**>(p) = mtest::heap_u(u"init"); }
void ZULN_CALL asg_fin(void* p) {
  char16_t*& s = *static_cast<char16_t**>(p);
  std::u16string text = mtest::u(s);
  // Nil is logged as "-", which marks a slot in a new block that no copy had reached.
  mtest::log.push_back("fin " + (s ? std::string(text.begin(), text.end()) : "-"));
  _UStrClr(s);
}
void ZULN_CALL asg_copy(void* d, const void* s) {
  // Raising before the copy leaves the slot as it was, so the log shows what the routine had put
  // there beforehand.
  if (--assign_left == 0) mtest::raise_boom(5);
  _UStrAsg(*static_cast<char16_t**>(d), *static_cast<char16_t* const*>(s));
}

// Every routine that fills a new block (a copy, a private copy before a
// resize, a concatenation built aside) or appends in place: when an element's
// assignment raises, the exception reaches the caller once, the elements
// begun are finalised last first, nothing stays live and Dest keeps its value
// (its very block, when it was shared).
TEST_F(DynArrays, AFailingElementCopyLeavesNoBlockAndDestAsItWas) {
  kit::TypeArena ar;
  kit::RecordOperators ops{4, asg_init, asg_fin, asg_copy, 1};
  PTypeInfo rec = ar.record("TAsg", 4, {{T().ustring, 0}}, &ops);
  PTypeInfo ti = ar.dyn_array("TArray<TAsg>", 4, rec);
  ar.seal();
  auto make = [&](std::initializer_list<const char16_t*> texts) {
    void* a = nullptr;
    int32_t n = static_cast<int32_t>(texts.size());
    DynArraySetLength(a, ti, 1, &n);
    int i = 0;
    // The texts replace the initialiser's "init" without going through asg_copy, so building an
    // array does not use up assign_left.
    for (const char16_t* t : texts) _UStrFromPWChar(static_cast<char16_t**>(a)[i++], t);
    return a;
  };
  struct Arrays {
    void* d;
    void* s1;
    void* s2;
  };
  struct Case {
    const char* name;
    bool shared;  // Dest shares its block with another holder
    int assign_left;
    std::function<void(Arrays&, PTypeInfo)> run;
    const char* log;
  };
  // The logs follow from where the elements go. A new block starts with nil slots: the range copy
  // succeeds for a, fails on b, and finalises "-" and then a. Appending in place first initialises
  // the whole tail: after a is copied and b fails, the slots for c and b still hold "init", so the
  // log is init, init, a. In each case the original elements x and y of Dest stay out of the
  // clean-up unless they had been copied.
  const Case cases[] = {
      {"copy range", false, 2,
       [](Arrays& v, PTypeInfo t) { _DynArrayCopyRange(v.s1, t, 0, 3, v.d); },
       "raise 5, fin -, fin a, free 5"},
      {"resize of a shared array", true, 2,
       [](Arrays& v, PTypeInfo t) {
         int32_t n = 4;
         DynArraySetLength(v.d, t, 1, &n);
       },
       "raise 5, fin -, fin x, free 5"},
      {"cat in place", false, 2, [](Arrays& v, PTypeInfo t) { _DynArrayCat(v.d, v.s1, t); },
       "raise 5, fin init, fin init, fin a, free 5"},
      {"cat onto a shared array", true, 1,
       [](Arrays& v, PTypeInfo t) { _DynArrayCat(v.d, v.s1, t); }, "raise 5, fin -, free 5"},
      {"cat3 built aside", false, 3,
       [](Arrays& v, PTypeInfo t) { _DynArrayCat3(v.d, v.s1, v.s2, t); },
       "raise 5, fin -, fin b, fin a, free 5"},
      {"cat3 with Source2 as Dest", false, 5,
       [](Arrays& v, PTypeInfo t) { _DynArrayCat3(v.d, v.s1, v.d, t); },
       "raise 5, fin -, fin x, fin c, fin b, fin a, free 5"},
      {"catN built aside", false, 4,
       [](Arrays& v, PTypeInfo t) {
         // The nil argument adds nothing, so the order of copying is c, a, b, c, and the fourth
         // assignment is the last element of s1.
         void* args[] = {v.s2, nullptr, v.s1};
         _DynArrayCatN(v.d, 3, t, args);
       },
       "raise 5, fin -, fin b, fin a, fin c, free 5"},
      {"catN in place", false, 4,
       [](Arrays& v, PTypeInfo t) {
         // Dest comes first only, so its two elements stay put and the four new ones are assigned
         // after them; the fourth is the one from s2.
         void* args[] = {v.d, v.s1, v.s2};
         _DynArrayCatN(v.d, 3, t, args);
       },
       "raise 5, fin init, fin c, fin b, fin a, free 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int live = counts.live;
    Arrays v{make({u"x", u"y"}), make({u"a", u"b", u"c"}), make({u"c"})};
    void* other = nullptr;
    // The second holder raises the count to 2, so the routine under test must work on a private
    // copy.
    if (c.shared) _DynArrayAsg(other, v.d, ti);
    void* before = v.d;
    mtest::log.clear();
    // Set after the arrays are built and just before the call, so that only the call's own
    // assignments are counted.
    assign_left = c.assign_left;
    EXPECT_EQ(mtest::boom_caught([&] { c.run(v, ti); }), 5);
    EXPECT_EQ(mtest::joined(), c.log);
    ASSERT_EQ(dyn_length(v.d), 2);
    EXPECT_EQ(mtest::u(static_cast<char16_t**>(v.d)[0]), u"x");
    EXPECT_EQ(mtest::u(static_cast<char16_t**>(v.d)[1]), u"y");
    if (c.shared) {
      EXPECT_EQ(v.d, before) << "the shared block is still Dest's";
      EXPECT_EQ(dyn_count(v.d), 2);
    }
    // With 0 the next assignment would count to -1, so the raise is switched off for the clean-up.
    assign_left = 0;
    for (void** a : {&v.d, &v.s1, &v.s2, &other}) _DynArrayClear(*a, ti);
    EXPECT_EQ(counts.live, live) << "live blocks after the case";
  }
}

// ---- The binding --------------------------------------------------------------------------------------------
TEST_F(DynArrays, BindingHoldsThePointerAndUsesTheRunTime) {
  zuln::DynArray<int32_t> a(3);
  a[0] = 1;
  a[2] = 3;
  zuln::DynArray<int32_t> b = a;
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a.ref_count(), 2);
  // Both share one block, so adding to b must first give it its own; a keeps its three elements.
  b.push_back(4);
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(b.length(), 4);
  EXPECT_EQ(a.length(), 3);
  // Index 0, count 1: the leading 1 goes, and the zero that was never set becomes the first
  // element.
  b.remove(0, 1);
  EXPECT_EQ(values(b.get()), (std::vector<int32_t>{0, 3, 4}));

  zuln::DynArray<zuln::UnicodeString> s(2);
  s[0] = zuln::UnicodeString(u"hello");
  // copy makes a new block but not new strings: "hello" is then held from both arrays.
  zuln::DynArray<zuln::UnicodeString> s2 = s.copy();
  EXPECT_EQ(mtest::str_count(s[0].get()), 2);
  s2.insert(0, zuln::UnicodeString(u"first"));
  EXPECT_EQ(texts(s2.get()), (std::vector<std::u16string>{u"first", u"hello", u""}));

  zuln::DynArray<zuln::DynArray<zuln::UnicodeString>> grid;
  const int32_t lengths[2] = {2, 3};
  // Lengths run from the outer dimension inwards, so [1][2] is the last cell of the 2 by 3 grid.
  grid.set_lengths(lengths, 2);
  grid[1][2] = zuln::UnicodeString(u"corner");
  // Assignment shares the outer block alone, so its count is 2 and both names reach the same inner
  // arrays.
  auto g2 = grid;
  EXPECT_EQ(grid.ref_count(), 2);
  EXPECT_EQ(DynArrayDim(grid.type_info()), 2);
  EXPECT_EQ(mtest::u(g2[1][2].get()), u"corner");
}

}  // namespace
