// The generic managed-data routines against type information laid out as
// compiled code emits it (read-only pages): the kind table, the clean-up
// order and its exception rules, weak fields, operator tables, moves,
// variants and the dispatch hook.

#include "fixture.h"

#include <cstring>

namespace {

using namespace System;
using mtest::Counted;
using mtest::log;

const kit::CommonTypes& T() { return kit::common_types(); }

// ---- Kind x operation x count -------------------------------------------------------
// Each pointer kind: values made with count 1 (their owners), then every
// operation on a run of 0, 1 and 3 copies, every count checked after each.
struct PointerKind {
  const char* name;
  PTypeInfo (*type)();
  // Makes value i, 0 to 2, with a count of 1 held by the caller. The test keeps the result in
  // owners and works on copies of it, so the value outlives each step and its count can still be
  // read after a finalise.
  void* (*make)(int i);
  int32_t (*count)(void* v);
  void (*drop)(void* v);  // releases the owner's reference
};

// Shared by the runs of 1 and 3, and left at count 0 by drop, which is why make sets the count
// back to 1 instead of relying on the constructor.
mtest::FakeIntf fakes[3];
const PointerKind kPointerKinds[] = {
    {"UnicodeString", [] { return T().ustring; },
     [](int i) -> void* { return mtest::heap_u(u"value " + std::u16string(1, u'0' + i)); },
     [](void* v) { return mtest::str_count(v); },
     [](void* v) {
       auto* s = static_cast<char16_t*>(v);
       _UStrClr(s);
     }},
    {"AnsiString", [] { return T().lstring; },
     [](int i) -> void* { return mtest::heap_a("value " + std::string(1, '0' + i)); },
     [](void* v) { return mtest::str_count(v); },
     [](void* v) {
       auto* s = static_cast<char*>(v);
       _LStrClr(s);
     }},
    {"IInterface", [] { return T().intf; },
     [](int i) -> void* {
       fakes[i].count = 1;
       return &fakes[i];
     },
     [](void* v) { return static_cast<mtest::FakeIntf*>(v)->count; },
     [](void* v) { --static_cast<mtest::FakeIntf*>(v)->count; }},
    {"TArray<Integer>", [] { return T().int_array; },
     [](int i) -> void* {
       void* a = nullptr;
       // Lengths 1, 2 and 3. A length of 0 would give a nil array with no header, and dyn_count
       // would have no count to read.
       int32_t n = i + 1;
       DynArraySetLength(a, T().int_array, 1, &n);
       return a;
     },
     [](void* v) { return mtest::dyn_count(v); },
     [](void* v) { _DynArrayClear(v, T().int_array); }},
};

struct KindTable : Counted {};

// The count of each value is traced through one chain: 1 when made, 2 after add-ref, 1 after
// finalise, 2 after copy, still 2 after the move, 1 once the moved run is finalised, and 0 after
// drop. Each step relies on the state the one before it left, so they can't be reordered.
TEST_F(KindTable, EveryPointerKindAndOperationAtCounts013) {
  for (const PointerKind& k : kPointerKinds) {
    for (uint32_t n : {0u, 1u, 3u}) {
      SCOPED_TRACE(std::string(k.name) + " x " + std::to_string(n));
      PTypeInfo ti = k.type();
      void* owners[3];
      for (uint32_t i = 0; i < n; ++i) owners[i] = k.make(static_cast<int>(i));
      void* junk = reinterpret_cast<void*>(0x5A5A5A5A);

      // One slot more than the longest run, so buf[n] exists even for n = 3 and shows a write past
      // the end. The junk also proves that initialising really stores nil instead of finding it
      // there.
      void* buf[4] = {junk, junk, junk, junk};
      _InitializeArray(buf, ti, n);
      for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(buf[i], i < n ? nullptr : junk) << "init " << i;

      // Pointers are 4 bytes here, so n * 4 covers n slots. After this the references are
      // duplicated but not counted; finalising buf without the add-ref would take away the owners'
      // own references.
      std::memcpy(buf, owners, n * 4);  // a raw copy, then its references
      _AddRefArray(buf, ti, n);
      for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(k.count(owners[i]), 2) << "add-ref " << i;

      EXPECT_EQ(_FinalizeArray(buf, ti, n), buf);
      for (uint32_t i = 0; i < n; ++i) {
        EXPECT_EQ(buf[i], nullptr) << "finalised " << i;
        EXPECT_EQ(k.count(owners[i]), 1) << "finalised " << i;
      }
      EXPECT_EQ(buf[n], junk) << "finalise wrote past the run";

      void* dest[3] = {nullptr, nullptr, nullptr};
      // The empty run goes only to CopyArray below. With n at 1 or 3, dest starts as nil because a
      // copy has to deal with whatever the destination held before.
      if (n > 0) _CopyArray(dest, owners, ti, static_cast<int32_t>(n));
      CopyArray(dest, owners, ti, 0);  // nothing
      for (uint32_t i = 0; i < n; ++i) {
        EXPECT_EQ(dest[i], owners[i]) << "copy " << i;
        EXPECT_EQ(k.count(owners[i]), 2) << "copy " << i;
      }

      // Junk is a fair destination for a move: the old contents are overwritten, not released. A
      // move that tried to release them would follow 0x5A5A5A5A.
      void* moved[3] = {junk, junk, junk};
      MoveArray(moved, dest, ti, static_cast<int32_t>(n));  // raw: no counting
      for (uint32_t i = 0; i < n; ++i) {
        EXPECT_EQ(moved[i], owners[i]) << "move " << i;
        EXPECT_EQ(k.count(owners[i]), 2) << "move " << i;
      }
      // Only moved is finalised. dest still holds the same pointers after the raw move but no
      // longer owns them, so finalising it as well would drop each count once too often.
      FinalizeArray(moved, ti, n);
      for (uint32_t i = 0; i < n; ++i) {
        EXPECT_EQ(k.count(owners[i]), 1) << "after move " << i;
        k.drop(owners[i]);
      }
    }
  }
}

TEST_F(KindTable, WideStringsAreCopiedNotCounted) {
  for (uint32_t n : {0u, 1u, 3u}) {
    SCOPED_TRACE("WideString x " + std::to_string(n));
    PTypeInfo ti = T().wstring;
    char16_t* owners[3] = {};
    for (uint32_t i = 0; i < n; ++i) _WStrFromPWCharLen(owners[i], u"wide", 4);
    char16_t* buf[3];
    // Copies the three slots whatever n is; those past n are nil. Until the add-ref below, buf and
    // owners name the same strings, and finalising both would free each one twice.
    std::memcpy(buf, owners, sizeof buf);
    _AddRefArray(buf, ti, n);  // each duplicate becomes a copy of its own
    for (uint32_t i = 0; i < n; ++i) {
      EXPECT_NE(buf[i], owners[i]);
      EXPECT_EQ(std::u16string(buf[i], 4), u"wide");
    }
    _FinalizeArray(buf, ti, n);
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(buf[i], nullptr);
    char16_t* dest[3] = {};
    if (n > 0) _CopyArray(dest, owners, ti, static_cast<int32_t>(n));
    for (uint32_t i = 0; i < n; ++i) {
      EXPECT_NE(dest[i], owners[i]);
      EXPECT_EQ(_WStrLen(dest[i]), 4);
    }
    // Four plain bytes, then the wide string at offset 4, to take the same kind through a record
    // move.
    uint8_t rec[8] = {};
    kit::TypeArena a;
    PTypeInfo r = a.record("TWide", 8, {{ti, 4}});
    a.seal();
    if (n > 0) {
      *reinterpret_cast<char16_t**>(rec + 4) = dest[0];
      // rec has taken over this string. Left in dest[0], it would be freed a second time when dest
      // is finalised at the end of the round.
      dest[0] = nullptr;
      uint8_t moved[8] = {};
      MoveRecord(moved, rec, r);
      EXPECT_EQ(*reinterpret_cast<char16_t**>(rec + 4), nullptr);
      EXPECT_EQ(_WStrLen(*reinterpret_cast<char16_t**>(moved + 4)), 4);
      _FinalizeRecord(moved, r);
      EXPECT_EQ(*reinterpret_cast<char16_t**>(moved + 4), nullptr);
    }
    _FinalizeArray(dest, ti, n);
    _FinalizeArray(owners, ti, n);
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(owners[i], nullptr);
  }
}

// The kind is checked only when there is something to process: a count of 0 returns normally (-1
// from runtime_error_of), while a count of 1 ends in reInvalidPtr, whichever of the five
// operations is asked.
TEST_F(KindTable, UnmanagedKindsAreRefusedWithInvalidPointerButNotAtCountZero) {
  PTypeInfo integer = T().integer;
  int32_t cells[4] = {1, 2, 3, 4};
  const std::vector<std::pair<const char*, std::function<void(uint32_t)>>> ops = {
      {"init", [&](uint32_t n) { _InitializeArray(cells, integer, n); }},
      {"finalize", [&](uint32_t n) { _FinalizeArray(cells, integer, n); }},
      {"add-ref", [&](uint32_t n) { _AddRefArray(cells, integer, n); }},
      {"copy", [&](uint32_t n) { CopyArray(cells, cells + 2, integer, static_cast<int32_t>(n)); }},
      {"move", [&](uint32_t n) { MoveArray(cells, cells + 2, integer, static_cast<int32_t>(n)); }},
  };
  for (const auto& [name, op] : ops) {
    EXPECT_EQ(mtest::runtime_error_of([&] { op(0); }), -1) << name << " at count 0";
    EXPECT_EQ(mtest::runtime_error_of([&] { op(1); }), reInvalidPtr) << name << " at count 1";
  }
  // A refused operation must fail before it writes. Copy or move would have left 3 here, taken
  // from cells + 2, and initialise would have cleared it.
  EXPECT_EQ(cells[0], 1);
  // MoveArray alone also relocates class references and method pointers.
  kit::TypeArena kinds;
  PTypeInfo cls = kinds.simple(tkClass, "TObject"), method = kinds.simple(tkMethod, "TNotify");
  kinds.seal();
  // Two class references take one word each, so out[2] stays 0 after the first move. Three method
  // pointers take two words each, so the second move reaches out[5].
  uint32_t words[6] = {1, 2, 3, 4, 5, 6}, out[6] = {};
  MoveArray(out, words, cls, 2);
  EXPECT_EQ(out[1], 2u);
  EXPECT_EQ(out[2], 0u);
  MoveArray(out, words, method, 3);
  EXPECT_EQ(out[5], 6u);
  // Being movable doesn't make a kind managed: the class reference that MoveArray accepted is
  // still refused by finalise.
  EXPECT_EQ(mtest::runtime_error_of([&] { _FinalizeArray(out, cls, 1); }), reInvalidPtr);
  // A kind byte beyond the known ones is refused too.
  kit::TypeArena arena;
  PTypeInfo odd = arena.simple(static_cast<TTypeKind>(200), "Odd");
  arena.seal();
  EXPECT_EQ(mtest::runtime_error_of([&] { _FinalizeArray(cells, odd, 1); }), reInvalidPtr);
}

// ---- Variants -------------------------------------------------------------------------------
int var_clears, var_addrefs, var_copies;
void ZULN_CALL hook_clear(TVarData& v) {
  ++var_clears;
  v.VType = varEmpty;
}
void ZULN_CALL hook_addref(TVarData&) { ++var_addrefs; }
void ZULN_CALL hook_copy(TVarData& d, const TVarData& s) {
  ++var_copies;
  d = s;
}

// The hooks are process-wide variables, so they are taken out after each test. One left behind
// would make the test that expects reVarInvalidOp depend on the order the tests run in.
struct Variants : Counted {
  void TearDown() override {
    VarClearProc = nullptr;
    VarAddRefProc = nullptr;
    VarCopyProc = nullptr;
    Counted::TearDown();
  }
};

TEST_F(Variants, WithoutHooksEveryOperationIsVarInvalidOp) {
  TVarData v[2] = {};
  // A type other than varEmpty, so the last check can tell that the refused operations left the
  // value as it was.
  v[0].VType = 3;
  EXPECT_EQ(mtest::runtime_error_of([&] { _VarClr(v[0]); }), reVarInvalidOp);
  EXPECT_EQ(mtest::runtime_error_of([&] { _VarAddRef(v[0]); }), reVarInvalidOp);
  EXPECT_EQ(mtest::runtime_error_of([&] { _VarCopy(v[1], v[0]); }), reVarInvalidOp);
  EXPECT_EQ(mtest::runtime_error_of([&] { _FinalizeArray(v, T().variant, 1); }), reVarInvalidOp);
  EXPECT_EQ(mtest::runtime_error_of([&] { _FinalizeArray(v, T().variant, 0); }), -1);
  EXPECT_EQ(v[0].VType, 3);
}

TEST_F(Variants, RunsGoThroughTheHooksOncePerValue) {
  VarClearProc = hook_clear;
  VarAddRefProc = hook_addref;
  VarCopyProc = hook_copy;
  var_clears = var_addrefs = var_copies = 0;
  TVarData v[3];
  // Filled with non-zero bytes so that varEmpty afterwards must come from _InitializeArray. That
  // step needs no hook: the three clears counted at the end all belong to the finalise.
  std::memset(v, 0x77, sizeof v);
  _InitializeArray(v, T().variant, 3);
  for (const TVarData& x : v) EXPECT_EQ(x.VType, varEmpty);
  for (TVarData& x : v) x.VType = 8;
  _AddRefArray(v, T().variant, 3);
  // Only v is finalised later, so w[2] keeps type 8 and shows what the copy hook stored, while
  // v[2] goes back to varEmpty.
  TVarData w[3] = {};
  _CopyArray(w, v, T().variant, 3);
  _FinalizeArray(v, T().variant, 3);
  EXPECT_EQ(var_addrefs, 3);
  EXPECT_EQ(var_copies, 3);
  EXPECT_EQ(var_clears, 3);
  EXPECT_EQ(w[2].VType, 8);
  EXPECT_EQ(v[2].VType, varEmpty);
}

std::vector<int> cleared_types;
void ZULN_CALL hook_clear_logging(TVarData& v) {
  cleared_types.push_back(v.VType);
  v.VType = varEmpty;
}

// The two kinds walk a run in opposite directions. Types 10, 11, 12 are cleared in that order,
// whereas the interfaces with ids 0, 1, 2 are released as 2, 1, 0. Code that changes the shared
// walk must keep both orders.
TEST_F(Variants, VariantsFinaliseFirstToLastAndInterfacesLastToFirst) {
  VarClearProc = hook_clear_logging;
  cleared_types.clear();
  TVarData v[3] = {};
  for (int i = 0; i < 3; ++i) v[i].VType = static_cast<uint16_t>(10 + i);
  _FinalizeArray(v, T().variant, 3);
  EXPECT_EQ(cleared_types, (std::vector<int>{10, 11, 12}));

  // Static because release, a static member of a local struct, can't reach the function's
  // automatic variables. It is cleared before use since it would keep its contents if the test
  // were repeated.
  static std::vector<int> released;
  struct Ordered {
    void* const* vtable;
    int id;
    static int32_t ZULN_STDCALL release(void* self) {
      released.push_back(static_cast<Ordered*>(self)->id);
      return 0;
    }
  };
  // The slots follow the interface order: query, add-ref, release. Ordered starts with the same
  // two fields as FakeIntf, a table pointer and a 32-bit integer, and the finalise should reach
  // only the third slot.
  static void* const table[3] = {reinterpret_cast<void*>(mtest::FakeIntf::query),
                                 reinterpret_cast<void*>(mtest::FakeIntf::add_ref),
                                 reinterpret_cast<void*>(Ordered::release)};
  Ordered o[3] = {{table, 0}, {table, 1}, {table, 2}};
  void* refs[3] = {&o[0], &o[1], &o[2]};
  released.clear();
  _FinalizeArray(refs, T().intf, 3);
  EXPECT_EQ(released, (std::vector<int>{2, 1, 0}));
}

TEST(VariantManager, IsAllZerosAndNeverSet) {
  TVariantManager m;
  // Starts from non-zero bytes, so nil slots can only come from GetVariantManager writing them.
  // Handing the same record back still leaves the manager reported as not set.
  std::memset(&m, 0xCC, sizeof m);
  GetVariantManager(m);
  for (Zuln::TProcedure p : m.Slots) EXPECT_EQ(p, nullptr);
  SetVariantManager(m);
  EXPECT_FALSE(IsVariantManagerSet());
}

// ---- Managed records: clean-up order and exceptions ---------------------------------------
// A tkMRecord {id: Integer; s: string} whose operators log; `raise_on`
// names the ids whose finaliser or initialiser raises.
struct Logged {
  int32_t id;
  char16_t* s;
};
// Ids whose operator raises. They are matched against the id stored in the record, not its
// position; the two agree only while ids have been given out from 0 in element order.
std::vector<int> fin_raises, init_raises;
int next_id;
// The operator replaces the run-time's own handling of the fields, so it has to set s to nil
// itself. It logs before it raises, which lets the expected strings show "init 2, raise 2" for an
// element that never counts as initialised.
void ZULN_CALL logged_init(void* p) {
  auto* r = static_cast<Logged*>(p);
  r->id = next_id++;
  r->s = nullptr;
  log.push_back("init " + std::to_string(r->id));
  for (int k : init_raises)
    if (k == r->id) mtest::raise_boom(r->id);
}
// Releases the string before it may raise. The operator alone is responsible for s, so raising
// first would leave the block live and fail the count in TearDown.
void ZULN_CALL logged_fin(void* p) {
  auto* r = static_cast<Logged*>(p);
  log.push_back("fin " + std::to_string(r->id));
  _UStrClr(r->s);
  for (int k : fin_raises)
    if (k == r->id) mtest::raise_boom(r->id);
}

struct Cleanup : Counted {
  kit::TypeArena arena;
  PTypeInfo logged;
  void SetUp() override {
    Counted::SetUp();
    log.clear();
    fin_raises.clear();
    init_raises.clear();
    // Ids restart at 0 for each test, which is what lets the expected logs be read as element
    // numbers.
    next_id = 0;
    // A count of 2 makes the initialiser and the finaliser present and leaves assignment out.
    kit::RecordOperators ops{2, logged_init, logged_fin, nullptr, 0};
    logged = arena.record("TLogged", sizeof(Logged), {{T().ustring, 4}}, &ops);
    arena.seal();
  }
};

// Elements are finalised last to first. The exception from element 1 is held back until element 0
// is done, then goes on to the handler; "free 1" comes last because the exception object lives
// until it has been handled.
TEST_F(Cleanup, ThreeRecordsWhoseSecondFinaliserRaises) {
  Logged r[3];
  _InitializeArray(r, logged, 3);
  for (Logged& x : r) x.s = mtest::heap_u(u"held");
  fin_raises = {1};
  log.clear();
  EXPECT_EQ(mtest::boom_caught([&] { _FinalizeArray(r, logged, 3); }), 1);
  EXPECT_EQ(mtest::joined(), "fin 2, fin 1, raise 1, fin 0, free 1");
}

// Element 2 raises first and its exception is kept. When element 0 raises during the remaining
// clean-up, the newer exception is destroyed at once ("free 0") and the handler sees 2.
TEST_F(Cleanup, TwoFinalisersRaiseAndOnlyTheFirstExceptionGoesOn) {
  Logged r[3];
  _InitializeArray(r, logged, 3);
  fin_raises = {2, 0};
  log.clear();
  EXPECT_EQ(mtest::boom_caught([&] { _FinalizeArray(r, logged, 3); }), 2);
  EXPECT_EQ(mtest::joined(), "fin 2, raise 2, fin 1, fin 0, raise 0, free 0, free 2");
}

// Undoing covers just the elements whose initialiser finished, newest first: 1, then 0. Element 2
// raised in its own initialiser, so it gets no "fin 2".
TEST_F(Cleanup, AnInitialiserRaisingAtElementTwoFinalisesOneThenZero) {
  Logged r[3];
  init_raises = {2};
  EXPECT_EQ(mtest::boom_caught([&] { _InitializeArray(r, logged, 3); }), 2);
  EXPECT_EQ(mtest::joined(), "init 0, init 1, init 2, raise 2, fin 1, fin 0, free 2");
}

TEST_F(Cleanup, ARecordWithFieldsFinalisesLastFieldFirstAndRaisesOnce) {
  // {a: TLogged @0; s: string @8; b: TLogged @12; v: IInterface @20}
  kit::TypeArena outer_arena;
  PTypeInfo outer = outer_arena.record(
      "TOuter", 24, {{logged, 0}, {T().ustring, 8}, {logged, 12}, {T().intf, 20}});
  outer_arena.seal();
  uint8_t rec[24];
  // Non-zero filler, so the nil checks below prove that the string and the interface were
  // initialised and not merely found empty.
  std::memset(rec, 0x33, sizeof rec);
  _InitializeRecord(rec, outer);
  EXPECT_EQ(*reinterpret_cast<void**>(rec + 8), nullptr);
  EXPECT_EQ(*reinterpret_cast<void**>(rec + 20), nullptr);
  *reinterpret_cast<char16_t**>(rec + 8) = mtest::heap_u(u"field");
  mtest::FakeIntf intf;
  *reinterpret_cast<void**>(rec + 20) = &intf;
  intf.count = 1;
  // Field a got id 0 and field b id 1. The walk goes v, b, s, a, so the raise at b comes before s
  // and a are handled; the nil string and "fin 0" show that the walk went on.
  fin_raises = {1};  // the second TLogged (initialised second)
  log.clear();
  EXPECT_EQ(mtest::boom_caught([&] { _FinalizeRecord(rec, outer); }), 1);
  EXPECT_EQ(mtest::joined(), "fin 1, raise 1, fin 0, free 1");
  EXPECT_EQ(intf.count, 0);
  EXPECT_EQ(*reinterpret_cast<void**>(rec + 8), nullptr);
}

// Fields are initialised first to last: a gets id 0 and the TLogged at 12 gets id 1 and raises.
// The one at 20 is never reached, so it must not be finalised either: its bytes are whatever the
// stack held.
TEST_F(Cleanup, ARecordFieldInitialiserRaisingUndoesTheFieldsBeforeIt) {
  kit::TypeArena outer_arena;
  PTypeInfo outer =
      outer_arena.record("TOuter", 28, {{logged, 0}, {T().ustring, 8}, {logged, 12}, {logged, 20}});
  outer_arena.seal();
  uint8_t rec[28];
  init_raises = {1};
  EXPECT_EQ(mtest::boom_caught([&] { _InitializeRecord(rec, outer); }), 1);
  EXPECT_EQ(mtest::joined(), "init 0, init 1, raise 1, fin 0, free 1");
}

TEST_F(Cleanup, NewWhoseInitialiserRaisesFreesItsBlock) {
  // {s: string @0; a: TLogged @4; b: TLogged @12}: b's initialiser raises,
  // a is finalised by the walk, and the block itself must not be left.
  kit::TypeArena outer_arena;
  PTypeInfo outer =
      outer_arena.record("TNewRaising", 20, {{T().ustring, 0}, {logged, 4}, {logged, 12}});
  outer_arena.seal();
  int live = mtest::counts.live;
  // Exception objects come from a static pool and no string is made here, so the one extra free
  // can only be the record's block.
  int frees = mtest::counts.frees;
  init_raises = {1};
  EXPECT_EQ(mtest::boom_caught([&] { _New(20, outer); }), 1);
  EXPECT_EQ(mtest::joined(), "init 0, init 1, raise 1, fin 0, free 1");
  EXPECT_EQ(mtest::counts.live, live) << "the block of the failed New is freed";
  EXPECT_EQ(mtest::counts.frees, frees + 1);
  // Without a custom initialiser the block is the caller's, as before.
  init_raises.clear();
  log.clear();
  // Ids run on from the failed attempt, which used 0 and 1, hence "init 2, init 3".
  void* p = _New(20, outer);
  EXPECT_EQ(mtest::counts.live, live + 1);
  EXPECT_EQ(mtest::joined(), "init 2, init 3");
  _Dispose(p, outer);
}

// ---- Weak fields and gaps ------------------------------------------------------------------// ---- Weak fields and gaps ------------------------------------------------------------------
// {n: Integer @0; s: string @4; pad @8; w1: weak IInterface @12; m: Integer
// @16; i: IInterface @20; pad @24; w2: weak IInterface @28; tail @32..35}
struct Mixed : Counted {
  kit::TypeArena arena;
  PTypeInfo mixed;
  void SetUp() override {
    Counted::SetUp();
    // The entry with a nil type divides the table: fields listed before it are strong, those after
    // it weak. The same interface type therefore appears on both sides, and the weak fields come
    // last although offset 12 lies before 20.
    mixed = arena.record(
        "TMixed", 36,
        {{T().ustring, 4}, {T().intf, 20}, {nullptr, 0}, {T().intf, 12}, {T().intf, 28}});
    arena.seal();
  }
  // Gives the plain bytes a recognisable value and the four managed fields nil. A copy releases
  // what its destination held, so filler left in those slots would be taken for references.
  static void fill(uint8_t* r, uint8_t plain) {
    std::memset(r, plain, 36);
    for (int off : {4, 12, 20, 28}) *reinterpret_cast<void**>(r + off) = nullptr;
  }
  template <typename V>
  static V& at(uint8_t* r, int off) {
    return *reinterpret_cast<V*>(r + off);
  }
};

// The strong interface goes 1, 2 after the copy, 3 after the add-ref of the raw copy, 1 after raw
// and dst are finalised, and 0 after src. The weak targets stay at 1 throughout, the reference
// RealIntf holds itself.
TEST_F(Mixed, CopyKeepsTheGapsAndCountsOnlyStrongFields) {
  uint8_t src[36], dst[36];
  fill(src, 0xA1);
  fill(dst, 0x00);
  mtest::FakeIntf strong;
  mtest::RealIntf weak1, weak2;
  at<char16_t*>(src, 4) = mtest::heap_u(u"text");
  // Weak fields are set through the run-time because the address of the field gets registered with
  // the target; a plain store would leave it unknown.
  System::_IntfWeakCopy(at<void*>(src, 12), weak1.intf);
  // A plain store without an add-ref: src takes over the count of 1 that the constructor gave.
  at<void*>(src, 20) = &strong;
  System::_IntfWeakCopy(at<void*>(src, 28), weak2.intf);
  _CopyRecord(dst, src, mixed);
  for (int off : {0, 1, 2, 3, 8, 9, 10, 11, 16, 19, 24, 27, 32, 35})
    EXPECT_EQ(dst[off], 0xA1) << "gap byte " << off;
  EXPECT_EQ(at<char16_t*>(dst, 4), at<char16_t*>(src, 4));
  EXPECT_EQ(mtest::str_count(at<char16_t*>(src, 4)), 2);
  EXPECT_EQ(at<void*>(dst, 12), weak1.intf);
  EXPECT_EQ(at<void*>(dst, 28), weak2.intf);
  EXPECT_EQ(at<void*>(dst, 20), &strong);
  EXPECT_EQ(strong.count, 2);
  EXPECT_EQ(weak1.count(), 1);
  EXPECT_EQ(weak2.count(), 1);

  uint8_t raw[36];
  std::memcpy(raw, dst, 36);
  _AddRefRecord(raw, mixed);  // a raw copy gets its references: strong fields only
  EXPECT_EQ(strong.count, 3);
  EXPECT_EQ(weak1.count(), 1);
  EXPECT_EQ(mtest::str_count(at<char16_t*>(src, 4)), 3);
  _FinalizeRecord(raw, mixed);
  _FinalizeRecord(dst, mixed);
  EXPECT_EQ(strong.count, 1);
  EXPECT_EQ(mtest::str_count(at<char16_t*>(src, 4)), 1);
  EXPECT_EQ(weak1.count(), 1);
  for (int off : {4, 12, 20, 28}) EXPECT_EQ(at<void*>(dst, off), nullptr) << off;
  _FinalizeRecord(src, mixed);
  EXPECT_EQ(strong.count, 0);
}

TEST_F(Mixed, MoveEmptiesTheSourceFieldsAndKeepsItsOtherBytes) {
  uint8_t src[36], dst[36];
  fill(src, 0x5C);
  fill(dst, 0x00);
  mtest::FakeIntf strong;
  mtest::RealIntf weak1;
  char16_t* s = mtest::heap_u(u"moving");
  at<char16_t*>(src, 4) = s;
  System::_IntfWeakCopy(at<void*>(src, 12), weak1.intf);
  at<void*>(src, 20) = &strong;
  // Ownership passes over without counting: the string and the strong interface stay at 1. The
  // source's managed slots become nil, so src needs no finalise, while its plain bytes are copied
  // and left in place.
  MoveRecord(dst, src, mixed);
  EXPECT_EQ(at<char16_t*>(dst, 4), s);
  EXPECT_EQ(mtest::str_count(s), 1);
  EXPECT_EQ(strong.count, 1);
  EXPECT_EQ(at<void*>(dst, 20), &strong);
  EXPECT_EQ(at<void*>(dst, 12), weak1.intf);
  for (int off : {4, 12, 20, 28}) EXPECT_EQ(at<void*>(src, off), nullptr) << off;
  for (int off : {0, 8, 16, 24, 32}) EXPECT_EQ(src[off], 0x5C) << off;
  EXPECT_EQ(dst[33], 0x5C);
  _FinalizeRecord(dst, mixed);
  EXPECT_EQ(strong.count, 0);
}

TEST_F(Mixed, CopiedAndMovedWeakFieldsAreRegisteredWhereTheyNowLie) {
  uint8_t src[36], dst[36], moved[36];
  fill(src, 0x11);
  fill(dst, 0);
  fill(moved, 0);
  {
    mtest::RealIntf target;
    System::_IntfWeakCopy(at<void*>(src, 12), target.intf);
    _CopyRecord(dst, src, mixed);
    MoveRecord(moved, dst, mixed);  // dst's registration goes, moved's comes
    EXPECT_EQ(at<void*>(dst, 12), nullptr);
    EXPECT_EQ(at<void*>(moved, 12), target.intf);
    EXPECT_EQ(target.count(), 1);
    // Stands in for memory reused after the move. If the move had left dst registered, the
    // target's death would write nil over this value.
    at<void*>(dst, 12) = reinterpret_cast<void*>(0x5EED);  // must stay untouched
  }  // the target dies: every registered field is cleared
  EXPECT_EQ(at<void*>(src, 12), nullptr);
  EXPECT_EQ(at<void*>(moved, 12), nullptr);
  EXPECT_EQ(at<void*>(dst, 12), reinterpret_cast<void*>(0x5EED))
      << "an unregistered address was written";
  // Removes the marker, which is not a reference. dst is not finalised, since the move emptied it.
  at<void*>(dst, 12) = nullptr;
  _FinalizeRecord(src, mixed);
  _FinalizeRecord(moved, mixed);
}

TEST_F(Mixed, AWeakEntryThatIsNoInterfaceIsRefused) {
  kit::TypeArena bad_arena;
  // The string follows the nil-type entry and so claims to be weak, which only interfaces can be
  // here. The fields are nil in the test, so the refusal comes from the type table and not from a
  // value.
  PTypeInfo bad = bad_arena.record("TBad", 8, {{T().intf, 0}, {nullptr, 0}, {T().ustring, 4}});
  bad_arena.seal();
  void* r[2] = {nullptr, nullptr};
  void* d[2] = {nullptr, nullptr};
  EXPECT_EQ(mtest::runtime_error_of([&] { _CopyRecord(d, r, bad); }), reInvalidPtr);
  EXPECT_EQ(mtest::runtime_error_of([&] { _FinalizeRecord(r, bad); }), reInvalidPtr);
}

TEST_F(Mixed, ARecordWithoutManagedFieldsIsOneMove) {
  kit::TypeArena plain_arena;
  PTypeInfo plain = plain_arena.record("TPlain", 13, {});
  plain_arena.seal();
  // 13 bytes is not a multiple of 4, and d has one byte more: 0xEE in d[13] shows that the copy
  // doesn't round the size up.
  uint8_t s[13], d[14];
  for (int i = 0; i < 13; ++i) s[i] = static_cast<uint8_t>(i + 1);
  d[13] = 0xEE;
  _CopyRecord(d, s, plain);
  EXPECT_EQ(std::memcmp(d, s, 13), 0);
  EXPECT_EQ(d[13], 0xEE);
}

// ---- Static-array fields --------------------------------------------------------------------
TEST_F(Mixed, StaticArrayFieldsCopyCountAndMoveLeavingTheSourceEmpty) {
  kit::TypeArena a;
  PTypeInfo three = a.static_array("TThree", 12, 3, T().ustring);
  PTypeInfo rec = a.record("TWithArray", 20, {{three, 4}, {T().ustring, 16}});
  a.seal();
  uint8_t s[20] = {}, d[20] = {}, m[20] = {};
  s[0] = 7;
  char16_t* strs[4] = {mtest::heap_u(u"a"), mtest::heap_u(u"b"), mtest::heap_u(u"c"),
                       mtest::heap_u(u"d")};
  // Sixteen bytes fill the three array slots at 4, 8 and 12 and the separate string at 16 in one
  // go. s now owns the four strings, each with a count of 1.
  std::memcpy(s + 4, strs, 16);
  _CopyRecord(d, s, rec);
  for (char16_t* x : strs) EXPECT_EQ(mtest::str_count(x), 2);
  EXPECT_EQ(d[0], 7);
  // The counts stay at 2, now held by d and m instead of d and s. That is why only d and m are
  // finalised at the end.
  MoveRecord(m, s, rec);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(reinterpret_cast<char16_t**>(s + 4)[i], nullptr) << "source slot " << i;
    EXPECT_EQ(reinterpret_cast<char16_t**>(m + 4)[i], strs[i]);
    EXPECT_EQ(mtest::str_count(strs[i]), 2);
  }
  _FinalizeRecord(d, rec);
  _FinalizeRecord(m, rec);
}

TEST_F(Mixed, StaticArraysOfRecordsInitialiseAndFinaliseEachValue) {
  kit::TypeArena a;
  PTypeInfo pair = a.record("TPair", 8, {{T().ustring, 0}, {T().intf, 4}});
  PTypeInfo arr = a.static_array("TPairs", 16, 2, pair);
  a.seal();
  // Two arrays of two pairs of two pointers make 8 cells. Cells 6 and 7 are the string and
  // interface of the very last pair, so filling those shows that the walk reaches the end of the
  // run.
  void* cells[8];
  for (void*& c : cells) c = reinterpret_cast<void*>(1);
  _InitializeArray(cells, arr, 2);  // two arrays of two pairs
  for (void* c : cells) EXPECT_EQ(c, nullptr);
  mtest::FakeIntf f;
  cells[7] = &f;
  cells[6] = mtest::heap_u(u"last");
  _FinalizeArray(cells, arr, 2);
  EXPECT_EQ(f.count, 0);
  EXPECT_EQ(cells[6], nullptr);
}

// ---- Operator tables of Count 0 to 4 -----------------------------------------------------------
int op_inits, op_fins, op_assigns;
void ZULN_CALL op_init(void* p) {
  ++op_inits;
  *static_cast<int32_t*>(p) = 42;
}
void ZULN_CALL op_fin(void*) { ++op_fins; }
// Adds 1 so that a copy made by the operator can be told from a plain one: 5 arrives as 6. It
// leaves the string field alone, which shows whether the run-time also copies fields.
void ZULN_CALL op_assign(void* d, const void* s) {
  ++op_assigns;
  *static_cast<int32_t*>(d) = *static_cast<const int32_t*>(s) + 1;
}

TEST_F(Counted, OperatorEntriesExistOnlyWhenCountExceedsTheirIndex) {
  for (uint8_t count = 0; count <= 4; ++count) {
    SCOPED_TRACE("Count " + std::to_string(count));
    kit::TypeArena a;
    // The three operators are handed over each time; only count decides how many exist. The
    // initialiser needs a count above 0, the finaliser above 1 and assignment above 2.
    kit::RecordOperators ops{count, op_init, op_fin, op_assign, 1};
    // {n: Integer @0; s: string @4}; whatever lies past Count is junk.
    PTypeInfo r = a.record("TOps", 8, {{T().ustring, 4}}, &ops);
    a.seal();
    op_inits = op_fins = op_assigns = 0;
    struct {
      int32_t n;
      char16_t* s;
    } x{0, reinterpret_cast<char16_t*>(1)}, y{5, nullptr};
    _InitializeRecord(&x, r);
    EXPECT_EQ(op_inits, count > 0 ? 1 : 0);
    EXPECT_EQ(x.n, count > 0 ? 42 : 0);
    // With an initialiser present the run-time doesn't touch the fields, so s still holds the junk
    // 1. It has to go before the copy and the clean-up, which would treat it as a string.
    if (count > 0) x.s = nullptr;  // the initialiser took over the fields
    EXPECT_EQ(x.s, nullptr);
    EXPECT_EQ(HasRecordInitializer(r), count > 0);

    y.s = mtest::heap_u(u"y");
    _CopyRecord(&x, &y, r);
    EXPECT_EQ(op_assigns, count > 2 ? 1 : 0);
    EXPECT_EQ(x.n, count > 2 ? 6 : 5);
    EXPECT_EQ(x.s, count > 2 ? nullptr : y.s) << "the operator alone copies";

    _FinalizeRecord(&x, r);
    EXPECT_EQ(op_fins, count > 1 ? 1 : 0);
    // At count 2 the run-time copied the string but the finaliser ignored it, so x still holds a
    // reference. At 3 and 4 the assignment operator left x.s nil and this does nothing.
    if (count > 1) _UStrClr(x.s);  // the finaliser took over and left it
    _UStrClr(y.s);
  }
}

TEST_F(Counted, APresentButNilOperatorLeavesTheRunTimeToDoIt) {
  kit::TypeArena a;
  // The count says that three entries exist, but they are nil. Presence alone must not switch off
  // the default handling: the junk pointer is cleared, the string is counted to 2 and then
  // released.
  kit::RecordOperators ops{3, nullptr, nullptr, nullptr, 0};
  PTypeInfo r = a.record("TNilOps", 4, {{T().ustring, 0}}, &ops);
  a.seal();
  char16_t* x = reinterpret_cast<char16_t*>(1);
  _InitializeRecord(&x, r);
  EXPECT_EQ(x, nullptr);
  char16_t* y = mtest::heap_u(u"y");
  _CopyRecord(&x, &y, r);
  EXPECT_EQ(x, y);
  EXPECT_EQ(mtest::str_count(y), 2);
  _FinalizeRecord(&x, r);
  EXPECT_EQ(x, nullptr);
  EXPECT_FALSE(HasRecordInitializer(r));
  _UStrClr(y);
}

// A record with operators can't be moved as raw bytes. 10 arrives as 11 because assignment made
// the copy, and the single finaliser call is for the source; the two array elements add one call
// each, giving 3.
TEST_F(Counted, MovingAManagedRecordCopiesThroughItsOperatorThenFinalisesTheSource) {
  kit::TypeArena a;
  kit::RecordOperators ops{3, op_init, op_fin, op_assign, 0};
  PTypeInfo r = a.record("TMoved", 4, {}, &ops);
  a.seal();
  op_inits = op_fins = op_assigns = 0;
  int32_t src = 10, dst = 0;
  MoveRecord(&dst, &src, r);
  EXPECT_EQ(dst, 11);  // the assignment operator's copy
  EXPECT_EQ(op_assigns, 1);
  EXPECT_EQ(op_fins, 1);
  int32_t raw[2] = {20, 30}, moved[2] = {0, 0};
  MoveArray(moved, raw, r, 2);  // records move one by one
  EXPECT_EQ(moved[0], 21);
  EXPECT_EQ(moved[1], 31);
  EXPECT_EQ(op_fins, 3);
}

// ---- Custom initialisers inside records and arrays ------------------------------------------
TEST_F(Cleanup, InitialisersAreFoundThroughArraysAndNestedRecords) {
  kit::TypeArena a;
  PTypeInfo arr = a.static_array("TLoggedPair", 16, 2, logged);
  PTypeInfo holder = a.record("THolder", 24, {{T().ustring, 0}, {arr, 4}, {T().intf, 20}});
  PTypeInfo plain = a.record("TPlainHolder", 8, {{T().ustring, 0}, {T().intf, 4}});
  // Two holders of two TLogged each, so one value of this type runs four initialisers, found
  // through array, record and array again.
  PTypeInfo nested = a.static_array("THolders", 48, 2, holder);
  a.seal();
  EXPECT_TRUE(HasRecordInitializer(holder));
  EXPECT_TRUE(HasRecordInitializer(nested));
  EXPECT_FALSE(HasRecordInitializer(plain));
  EXPECT_FALSE(HasRecordInitializer(T().ustring));

  uint8_t mem[48] = {};
  InvokeRecordInitializerArray(mem, nested, 1);
  EXPECT_EQ(mtest::joined(), "init 0, init 1, init 2, init 3");
  log.clear();
  // Ids go on from 4, so 6 is the first TLogged of the second holder. Undoing has to cross back
  // into the first holder to finalise 5 and 4, and 7 is never initialised.
  init_raises = {6};
  std::memset(mem, 0, sizeof mem);
  EXPECT_EQ(mtest::boom_caught([&] { InvokeRecordInitializerArray(mem, nested, 1); }), 6);
  EXPECT_EQ(mtest::joined(), "init 4, init 5, init 6, raise 6, fin 5, fin 4, free 6");
}

// ---- New and Dispose ---------------------------------------------------------------------------
TEST_F(Counted, NewSetsOnlyTheManagedFieldsAndDisposeFreesEverything) {
  kit::TypeArena a;
  PTypeInfo r = a.record("TNew", 12, {{T().ustring, 4}, {T().int_array, 8}});
  a.seal();
  int live = mtest::counts.live;
  // Seen as words, p[1] is the string at offset 4 and p[2] the array at 8. p[0] is plain data, so
  // nothing is claimed about its value after _New.
  auto* p = static_cast<void**>(_New(12, r));
  EXPECT_EQ(mtest::counts.live, live + 1);
  EXPECT_EQ(p[1], nullptr);
  EXPECT_EQ(p[2], nullptr);
  p[1] = mtest::heap_u(u"owned");
  int32_t n = 4;
  DynArraySetLength(p[2], T().int_array, 1, &n);
  // Releases the string and the array before the block itself; the fixture's live count would show
  // any of the three left behind.
  _Dispose(p, r);
}

TEST_F(Counted, CopyObjectKeepsTheDestinationsDescriptor) {
  kit::TypeArena a;
  PTypeInfo r = a.record("TObj", 12, {{T().ustring, 0}});
  a.seal();
  void* src[3] = {mtest::heap_u(u"obj"), reinterpret_cast<void*>(0x1111),
                  reinterpret_cast<void*>(7)};
  void* dst[3] = {nullptr, reinterpret_cast<void*>(0x2222), nullptr};
  // The 4 is the offset of the descriptor word. The word there keeps the destination's 0x2222,
  // while the string before it is copied and counted and the plain word after it arrives as 7.
  _CopyObject(dst, src, 4, r);
  EXPECT_EQ(dst[0], src[0]);
  EXPECT_EQ(dst[1], reinterpret_cast<void*>(0x2222));
  EXPECT_EQ(dst[2], reinterpret_cast<void*>(7));
  _FinalizeRecord(dst, r);
  _FinalizeRecord(src, r);
}

// ---- Weak-reference type side ------------------------------------------------------------------
TEST(WeakTypes, RecordsWithTheWeakMarkerAndWhatContainsThemHoldWeakReferences) {
  kit::TypeArena a;
  PTypeInfo weak = a.record("TWeak", 8, {{T().ustring, 0}, {nullptr, 0}, {T().intf, 4}});
  PTypeInfo plain = a.record("TPlain", 8, {{T().ustring, 0}, {T().intf, 4}});
  PTypeInfo weak_arr = a.static_array("TWeaks", 16, 2, weak);
  PTypeInfo outer = a.record("TOuter", 20, {{T().ustring, 0}, {weak_arr, 4}});
  kit::RecordOperators ops{1, nullptr, nullptr, nullptr, 0};
  // The marker comes first, so the only field is weak. This covers a record that has an operator
  // table as well.
  PTypeInfo mweak = a.record("TMWeak", 4, {{nullptr, 0}, {T().intf, 0}}, &ops);
  a.seal();
  const std::pair<PTypeInfo, bool> cases[] = {
      {weak, true},  {plain, false},       {weak_arr, true}, {outer, true},
      {mweak, true}, {T().ustring, false}, {nullptr, false},
  };
  for (auto [ti, expected] : cases) {
    EXPECT_EQ(InternalHasWeakRef(ti), expected);
    EXPECT_EQ(SysHasWeakRef(ti), expected);
    EXPECT_EQ(SysHasWeakRef(ti), expected) << "from the cache";
  }
  // Index 1 is ignored, so plain still answers false. Index 0 then overrides the answer worked out
  // from the type's fields, for both query functions.
  RegisterWeakRefTypeInfo(plain, true, 1);  // only entry 0 exists
  EXPECT_FALSE(SysHasWeakRef(plain));
  RegisterWeakRefTypeInfo(plain, true, 0);
  EXPECT_TRUE(SysHasWeakRef(plain));
  EXPECT_TRUE(InternalHasWeakRef(plain));
  // Clears the entry so that it doesn't go on naming plain, whose arena ends with this test; the
  // answer then comes from the fields again.
  RegisterWeakRefTypeInfo(nullptr, false, 0);
  EXPECT_FALSE(SysHasWeakRef(plain));
}

// ---- Late-bound dispatch -------------------------------------------------------------------------
TEST(Dispatch, IntfDispCallJumpsToTheDispatcherWithEverythingUntouched) {
  void* saved = DispCallByIDProc;
  DispCallByIDProc = reinterpret_cast<void*>(&kit::kit_disp_probe);
  // The first three values travel in eax, edx and ecx, the last two on the stack. The probe
  // records what it finds on entry, so any register or stack slot disturbed on the way shows up
  // below.
  kit::kit_intf_disp_call(0x1234, 0x5678, 0x9ABC, 0xAAAA5555, 0x5555AAAA);
  DispCallByIDProc = saved;
  const kit::DispSeen& s = kit::kit_disp_seen;
  EXPECT_EQ(s.eax, 0x1234u);
  EXPECT_EQ(s.edx, 0x5678u);
  EXPECT_EQ(s.ecx, 0x9ABCu);
  EXPECT_EQ(s.ebx, kit::kDispSentinels[0]);
  EXPECT_EQ(s.esi, kit::kDispSentinels[1]);
  EXPECT_EQ(s.edi, kit::kDispSentinels[2]);
  // The dispatcher sees the original caller's return address, and esp is just 4 below its value at
  // the call. Both hold only if the routine jumps to the dispatcher; a nested call would push a
  // second address.
  EXPECT_EQ(s.return_address, static_cast<const void*>(kit::kit_disp_return_site));
  EXPECT_EQ(s.stack1, 0xAAAA5555u);
  EXPECT_EQ(s.stack2, 0x5555AAAAu);
  EXPECT_EQ(s.esp, static_cast<char*>(kit::kit_disp_esp_at_call) - 4);
}

TEST(Dispatch, TheStartUpDispatcherRaisesVarDispatch) {
  EXPECT_NE(DispCallByIDProc, nullptr);
  EXPECT_EQ(mtest::runtime_error_of([] { kit::kit_intf_disp_call(1, 2, 3, 4, 5); }), reVarDispatch);
  // Unlike the dispatcher above, this one returns normally, which runtime_error_of reports as -1.
  EXPECT_EQ(mtest::runtime_error_of([] { _IntfVarCall(); }), -1);
}

}  // namespace
