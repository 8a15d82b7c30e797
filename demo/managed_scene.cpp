// The demo's managed-data scene: a record with two strings and an array,
// copied and finalised through its type information; a 3 x 4 array of
// arrays; a constant array assigned to a variable (which takes a copy).

#include <kit/kit.h>
#include <kit/typeinfo.h>
#include <zuln/zuln.h>

#include <cstring>

namespace {

// {id: Integer; name, note: string; scores: TArray<Integer>}
struct Entry {
  int32_t id;
  char16_t* name;
  char16_t* note;
  void* scores;
};

// Strings and dynamic arrays keep their reference count 8 bytes before the data, with the length
// in between. A nil pointer is an empty value and counts as 0.
int32_t count_of(const void* p) { return p ? static_cast<const int32_t*>(p)[-2] : 0; }

void print_u(const char* label, const char16_t* s) {
  char buf[64];
  int n = 0;
  // Stops at 63 units to leave room for the terminator. Each unit is cut to its low byte, so only
  // ASCII prints faithfully.
  for (int i = 0; s != nullptr && s[i] != 0 && n < 63; ++i) buf[n++] = static_cast<char>(s[i]);
  buf[n] = 0;
  kit::outf("%s\"%s\"", label, buf);
}

}  // namespace

void managed_scene() {
  using namespace System;
  const kit::CommonTypes& t = kit::common_types();
  static kit::TypeArena arena;
  static PTypeInfo entry_type = nullptr;
  static void* primes = nullptr;
  if (entry_type == nullptr) {
    // Only the fields that hold references are listed. The id is not, and travels with the record
    // as plain bytes. The type and the constant array are built on the first call and reused
    // later.
    entry_type = arena.record("TEntry", sizeof(Entry),
                              {{t.ustring, offsetof(Entry, name)},
                               {t.ustring, offsetof(Entry, note)},
                               {t.int_array, offsetof(Entry, scores)}});
    const int32_t values[5] = {2, 3, 5, 7, 11};
    primes = arena.constant_array(4, 5, values);
    arena.seal();
  }

  Entry a{}, b{};
  // Managed fields must be nil before their first assignment, because assigning releases whatever
  // the field held before.
  _InitializeRecord(&a, entry_type);
  _InitializeRecord(&b, entry_type);
  a.id = 7;
  _UStrFromPWChar(a.name, u"Ada");
  _UStrFromPWChar(a.note, u"first entry");
  int32_t three = 3;
  DynArraySetLength(a.scores, t.int_array, 1, &three);
  static_cast<int32_t*>(a.scores)[2] = 99;
  // Copies references, not contents: the array and both strings now belong to a and b together,
  // each with a count of 2.
  _CopyRecord(&b, &a, entry_type);
  kit::outf("[managed] record copied: id %d, ", static_cast<int>(b.id));
  print_u("name ", b.name);
  kit::outf(", scores shared (count %d), name shared (count %d)\n",
            static_cast<int>(count_of(b.scores)), static_cast<int>(count_of(b.name)));
  // Gives up a's references only. The scores block drops from 2 to 1 and stays alive through b,
  // still with three elements and 99 as the last.
  _FinalizeRecord(&a, entry_type);
  kit::outf("[managed] original finalised: copy still holds %d score(s), last %d, count %d\n",
            static_cast<int>(_DynArrayLength(b.scores)),
            static_cast<int>(static_cast<int32_t*>(b.scores)[2]),
            static_cast<int>(count_of(b.scores)));
  _FinalizeRecord(&b, entry_type);

  void* grid = nullptr;
  kit::dyn_array_set_length(grid, t.int_array_2d, {3, 4});
  void* bounds = nullptr;
  // The result is a dynamic array of its own, one entry per dimension, and has to be cleared
  // separately from the grid.
  DynArrayBounds(grid, t.int_array_2d, bounds);
  kit::outf("[managed] a %d x %d array of arrays, rectangular: %s, bounds [%d, %d]\n",
            static_cast<int>(_DynArrayLength(grid)),
            static_cast<int>(_DynArrayLength(static_cast<void**>(grid)[0])),
            IsDynArrayRectangular(grid, t.int_array_2d) ? "yes" : "no",
            static_cast<int>(static_cast<int32_t*>(bounds)[0]),
            static_cast<int>(static_cast<int32_t*>(bounds)[1]));
  _DynArrayClear(bounds, &TBoundArray);
  // The two-dimensional type information makes this release the three row arrays along with the
  // outer one.
  _DynArrayClear(grid, t.int_array_2d);

  void* copy = nullptr;
  // The constant's block is not reference counted like a heap block, so the variable gets a new
  // block with a count of 1. Only that copy is cleared below; primes stays for later calls.
  _DynArrayAsg(copy, primes, t.int_array);
  kit::outf(
      "[managed] constant array (count %d) assigned: the variable got a copy of %d (count %d)\n",
      static_cast<int>(count_of(primes)), static_cast<int>(_DynArrayLength(copy)),
      static_cast<int>(count_of(copy)));
  _DynArrayClear(copy, t.int_array);
}
