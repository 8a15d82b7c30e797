// Raising and handling language and foreign exceptions through the OS's
// dispatch, with frames built the way compiled code builds them (kit).

#include <gtest/gtest.h>
#include <kit/classes.h>
#include <kit/kit.h>
#include <kit/protect.h>
#include <zuln/seh.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

// ---- a small class hierarchy of exception objects -------------------------

struct Obj {
  // Filled by make() from a class record's ref(), so the object's class follows the record that
  // make() was given.
  System::TClass cls;
  // Tells test objects apart: destroy_obj logs it, and safecall_exception ORs it into the result
  // it returns.
  int id;
  // Set to null by make() and read by no test, but it counts in the sizeof(Obj) that is given to
  // make_class for each class.
  void* monitor;
};

// Ids in the order of destruction, so a test can check both how often and in which order objects
// were freed. SetUp empties it before each Exceptions test.
std::vector<int> destroyed;
// Stands in for a destructor but releases no memory. The objects are static, global or on a test's
// stack, so a test may compare their addresses after they are "destroyed" and refill them for
// another raise.
void ZULN_CALL destroy_obj(void* self, int8_t outer_most) {
  EXPECT_EQ(outer_most, 1);
  destroyed.push_back(static_cast<Obj*>(self)->id);
}
// The id lands in the low bits of a failure code: an exception object with id 5 gives 0x80070005,
// which the safecall test expects. The other two arguments are ignored.
int32_t ZULN_CALL safecall_exception(void*, void* exception, void*) {
  return 0x80070000 | static_cast<Obj*>(exception)->id;
}

// Class records for the matching tests. Only derived has a parent, base; twin repeats base's name
// and size with no link to it, so a match between these two cannot come from walking ancestors.
struct Classes {
  kit::ClassRecord base, derived, other, twin;  // twin: another module's "EBase"
  kit::ClassRecord near_twin;                   // "EBasf": only the last character differs
  Classes() {
    kit::make_class(base, "EBase", sizeof(Obj), nullptr, destroy_obj);
    kit::make_class(derived, "EDerived", sizeof(Obj), &base, destroy_obj);
    kit::make_class(other, "EOther", sizeof(Obj), nullptr, destroy_obj);
    kit::make_class(twin, "EBase", sizeof(Obj), nullptr, destroy_obj);
    kit::make_class(near_twin, "EBasf", sizeof(Obj), nullptr, destroy_obj);
    for (auto* c : {&base, &derived, &other, &twin, &near_twin})
      c->slot(System::vmtSafeCallException) = reinterpret_cast<uintptr_t>(safecall_exception);
  }
};
// Built on first use and kept until the program ends, because clause tables and objects hold
// pointers into these records. Calling this again gives the same addresses.
Classes& classes() {
  static Classes c;
  return c;
}

// Returns a fresh object by value. Tests assign the result to a static Obj, which keeps its
// address and is ready to be raised again.
Obj make(const kit::ClassRecord& c, int id) { return Obj{c.ref(), id, nullptr}; }

class Exceptions : public testing::Test {
 protected:
  // The hooks are globals of the run-time, so a test in this fixture may leave one of these set
  // without affecting the next. RaiseExceptionProc and JITEnable are not reset here; a test that
  // changes them has to put them back itself.
  void SetUp() override {
    destroyed.clear();
    System::ExceptObjProc = nullptr;
    System::ExceptClsProc = nullptr;
    System::RaiseExceptObjProc = nullptr;
    System::ExceptionAcquired = nullptr;
    System::DebugHook = 0;
  }
  // Holds for each test of the fixture: once its blocks have ended, no exception may still be
  // listed as being handled.
  void TearDown() override {
    EXPECT_EQ(System::RaiseList(), nullptr) << "a raise frame was left behind";
  }
};

// Tests read this before and after a block; equal values show that the block has unlinked its own
// frames.
void* chain_head() { return Zuln::seh::chain_head(); }

// ---- try/except --------------------------------------------------------------

struct Seen {
  // What ExceptObject() answered inside a handler or a finally block.
  void* object = nullptr;
  // Normally ExceptAddr(), but the nested-blocks test stores a second object pointer here.
  void* address = nullptr;
  int handled = 0;
  // Lets a body raise an object that lives on the test's stack, since a lambda without captures
  // can reach it only through the context pointer.
  Obj* to_raise = nullptr;
  // Steps in the order they ran, so a block that runs twice or out of turn changes the comparison.
  std::vector<std::string> log;
};

// Both the object and the state around it are checked: inside the handler they are set, and after
// the block the object is destroyed once, ExceptObject() and ExceptAddr() are null again and the
// frame chain is back where it was.
TEST_F(Exceptions, ExceptBlockSeesTheObjectAndFreesItAtTheEnd) {
  Obj e = make(classes().base, 1);
  Seen s;
  s.to_raise = &e;
  // Taken before the block is entered, for the comparison at the end.
  void* head_before = chain_head();
  bool ran = kit::try_except([](void* p) { kit::raise(static_cast<Seen*>(p)->to_raise); },
                             [](void* p) {
                               auto* s = static_cast<Seen*>(p);
                               s->object = System::ExceptObject();
                               s->address = System::ExceptAddr();
                             },
                             &s);
  EXPECT_TRUE(ran);
  EXPECT_EQ(s.object, &e);
  EXPECT_NE(s.address, nullptr);
  EXPECT_EQ(destroyed, std::vector<int>{1});
  EXPECT_EQ(System::ExceptObject(), nullptr);
  EXPECT_EQ(System::ExceptAddr(), nullptr);
  EXPECT_EQ(chain_head(), head_before);
}

// The result of kit::try_except tells whether the handler ran, so a body that ends normally must
// give false as well as leave no "handler" entry.
TEST_F(Exceptions, BodyWithoutExceptionSkipsTheHandler) {
  Seen s;
  bool ran = kit::try_except([](void* p) { static_cast<Seen*>(p)->log.push_back("body"); },
                             [](void* p) { static_cast<Seen*>(p)->log.push_back("handler"); }, &s);
  EXPECT_FALSE(ran);
  EXPECT_EQ(s.log, std::vector<std::string>{"body"});
}

TEST_F(Exceptions, NestedBlocksKeepTheOuterFrameReachable) {
  // The lambdas have no captures, so what they share with the test must be static. Statics keep
  // their values if the test is repeated, hence the assignments that follow instead of
  // initialisers.
  static Obj outer, inner;
  outer = make(classes().base, 10);
  inner = make(classes().other, 11);
  static Seen s;
  s = Seen{};
  kit::try_except([](void*) { kit::raise(&outer); },
                  [](void*) {
                    kit::try_except(
                        [](void*) { kit::raise(&inner); },
                        [](void*) {
                          s.object = System::ExceptObject();
                          // The newest raise is at the head of the list and NextRaise leads to the
                          // one it is nested in. Here the head belongs to inner and the next entry
                          // must hold outer.
                          System::TRaiseFrame* f = System::RaiseList();
                          s.log.push_back(f->NextRaise && f->NextRaise->ExceptObject == &outer
                                              ? "outer reachable"
                                              : "outer lost");
                        },
                        nullptr);
                    // Read after the inner block has ended, when its raise must be off the list
                    // and the outer exception current again.
                    s.address = System::ExceptObject();  // the outer again
                  },
                  nullptr);
  EXPECT_EQ(s.object, &inner);
  EXPECT_EQ(s.address, &outer);
  EXPECT_EQ(s.log, std::vector<std::string>{"outer reachable"});
  // The inner block ends first, so 11 is freed before 10.
  EXPECT_EQ(destroyed, (std::vector<int>{11, 10}));
}

void* hooked;
// Used as the ExceptionAcquired hook; it keeps the object it was told about.
void ZULN_CALL note_acquired(void* o) { hooked = o; }

// Acquiring hands the object over to the caller: the first call returns it and tells the hook, the
// second finds nothing left to hand out, and the end of the block must then not destroy it.
TEST_F(Exceptions, AcquiredObjectIsNotFreedAndSecondAcquireIsNil) {
  static Obj e;
  e = make(classes().base, 2);
  static void* first;
  static void* second;
  hooked = nullptr;
  System::ExceptionAcquired = note_acquired;
  kit::try_except([](void*) { kit::raise(&e); },
                  [](void*) {
                    first = System::AcquireExceptionObject();
                    second = System::AcquireExceptionObject();
                  },
                  nullptr);
  EXPECT_EQ(first, &e);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(hooked, &e);
  EXPECT_TRUE(destroyed.empty());
}

// The inner block must give the object up when it re-raises. If it also freed it, destroyed would
// hold 3 twice and the outer block would be handling a dead object.
TEST_F(Exceptions, ReRaiseDeliversTheSameObjectOutward) {
  static Obj e;
  e = make(classes().base, 3);
  static void* outer_saw;
  outer_saw = nullptr;
  kit::try_except(
      [](void*) {
        kit::try_except([](void*) { kit::raise(&e); }, [](void*) { kit::reraise(); }, nullptr);
      },
      [](void*) { outer_saw = System::ExceptObject(); }, nullptr);
  EXPECT_EQ(outer_saw, &e);
  EXPECT_EQ(destroyed, std::vector<int>{3});  // freed once, by the outer block
}

std::vector<System::TExceptionRecord> seen_records;
// Copies the record by value, so that its fields can still be read after the raise is over.
void ZULN_CALL note_record(System::TExceptionRecord* r) { seen_records.push_back(*r); }

// Two raises, the second from inside the first one's handler. The first record must have no
// enclosing record, and the second must point to the record being handled at that moment.
TEST_F(Exceptions, RaiseExceptObjProcSeesTheRaiseAddressAndTheEnclosingRecord) {
  static Obj outer, inner;
  outer = make(classes().base, 20);
  inner = make(classes().base, 21);
  seen_records.clear();
  System::RaiseExceptObjProc = note_record;
  auto& seen = seen_records;
  static System::TExceptionRecord* handled_record;
  kit::try_except([](void*) { kit::raise(&outer); },
                  [](void*) {
                    // Kept for its address only. It is compared with a pointer in the copied
                    // record later and not followed, because the block that was handling it has
                    // ended by then.
                    handled_record = System::RaiseList()->ExceptionRecord;
                    kit::try_except([](void*) { kit::raise(&inner); }, [](void*) {}, nullptr);
                  },
                  nullptr);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].ExceptionCode, System::cOstralException);
  EXPECT_EQ(seen[0].ExceptionFlags, System::cNonContinuable);
  EXPECT_EQ(seen[0].NumberParameters, 7u);
  EXPECT_EQ(seen[0].ExceptObject, &outer);
  // The address is held twice, in the record's own field and among its parameters, and the two
  // must agree.
  EXPECT_EQ(seen[0].ExceptionAddress, seen[0].ExceptAddr);
  EXPECT_EQ(seen[0].ExceptionRecord, nullptr);
  EXPECT_EQ(seen[1].ExceptionRecord, handled_record);
}

// The hook test looks at the record as it is raised; this one looks at the record as it reaches
// the handler, which must carry the same address as the raise frame.
TEST_F(Exceptions, DeliveredRecordCarriesTheRaiseAddress) {
  static Obj e;
  e = make(classes().base, 22);
  static void* record_address;
  static void* raise_address;
  kit::try_except([](void*) { kit::raise(&e); },
                  [](void*) {
                    System::TRaiseFrame* f = System::RaiseList();
                    record_address = f->ExceptionRecord->ExceptionAddress;
                    raise_address = f->ExceptAddr;
                  },
                  nullptr);
  EXPECT_EQ(record_address, raise_address);
}

// ---- foreign exceptions ---------------------------------------------------------

Obj made_object;
uint32_t seen_code;
// Answers the same global object on each call, so a test has to refill made_object before the
// raise that is to use it.
void* ZULN_CALL make_object(System::TExceptionRecord* r) {
  seen_code = r->ExceptionCode;
  return &made_object;
}
// Answers the class for a foreign exception, which lets on clauses be matched against it.
void* ZULN_CALL other_class(System::TExceptionRecord*) {
  return const_cast<void*>(classes().other.ref());
}

// SetUp left ExceptObjProc null, so the first exception must pass the inner block untouched and
// reach kit::seh_try, which returns its code. With the hook set, an access violation is turned
// into made_object, handled and freed like a language exception.
TEST_F(Exceptions, ForeignExceptionIsTakenOnlyWithTheObjectHook) {
  static bool inner_ran;
  inner_ran = false;
  uint32_t code = kit::seh_try(
      [](void*) {
        kit::try_except([](void*) { RaiseException(0xE0000042, 0, 0, nullptr); },
                        [](void*) { inner_ran = true; }, nullptr);
      },
      nullptr);
  EXPECT_EQ(code, 0xE0000042u);
  EXPECT_FALSE(inner_ran);

  made_object = make(classes().other, 30);
  System::ExceptObjProc = make_object;
  auto& made = made_object;
  static void* got;
  // Writing to address 8 makes the processor fault, so the exception comes from the system with
  // code 0xC0000005 and not from a RaiseException call.
  bool ran = kit::try_except([](void*) { *reinterpret_cast<volatile int*>(8) = 0; },
                             [](void*) { got = System::ExceptObject(); }, nullptr);
  EXPECT_TRUE(ran);
  EXPECT_EQ(seen_code, 0xC0000005u);
  EXPECT_EQ(got, &made);
  EXPECT_EQ(destroyed, std::vector<int>{30});
}

Obj objs[2];
int made;
// Hands out objs[0], then objs[1]. There are two entries, so a test may cause at most two calls
// after setting made to 0.
void* ZULN_CALL next_object(System::TExceptionRecord*) { return &objs[made++]; }

// The re-raise sends the foreign exception on, not the object made for it. Object 40 is freed with
// the inner block, the hook runs again for the outer one and gives 41, which is freed when that
// block ends.
TEST_F(Exceptions, ReRaiseOfAForeignExceptionFreesItsObjectAndMakesANewOne) {
  made = 0;
  objs[0] = make(classes().other, 40);
  objs[1] = make(classes().other, 41);
  System::ExceptObjProc = next_object;
  static void* outer_saw;
  kit::try_except(
      [](void*) {
        kit::try_except([](void*) { RaiseException(0xE0000043, 0, 0, nullptr); },
                        [](void*) { kit::reraise(); }, nullptr);
      },
      [](void*) { outer_saw = System::ExceptObject(); }, nullptr);
  EXPECT_EQ(made, 2);
  EXPECT_EQ(outer_saw, &objs[1]);
  EXPECT_EQ(destroyed, (std::vector<int>{40, 41}));
}

// ---- try/finally ------------------------------------------------------------------

TEST_F(Exceptions, FinallyRunsOnceOnBothPathsAndSeesTheTravellingException) {
  // First the normal path, where the finally block follows the body, then the same block with an
  // exception passing through it.
  static Seen s;
  s = Seen{};
  kit::try_finally([](void*) { s.log.push_back("body"); },
                   [](void*) { s.log.push_back("finally"); }, nullptr);
  EXPECT_EQ(s.log, (std::vector<std::string>{"body", "finally"}));

  static Obj e;
  e = make(classes().base, 50);
  s = Seen{};
  kit::try_except(
      [](void*) {
        kit::try_finally([](void*) { kit::raise(&e); },
                         [](void*) {
                           s.log.push_back("finally");
                           // The exception is still on its way to the outer handler, yet its
                           // object must already be visible here.
                           s.object = System::ExceptObject();
                         },
                         nullptr);
      },
      [](void*) { s.log.push_back("except"); }, nullptr);
  EXPECT_EQ(s.log, (std::vector<std::string>{"finally", "except"}));
  EXPECT_EQ(s.object, &e);
  EXPECT_EQ(destroyed, std::vector<int>{50});
}

// The second raise leaves the finally block while the first exception is still unwinding. The
// outer handler must see only second, and first must be freed without having reached a handler.
TEST_F(Exceptions, ExceptionInAFinallyBlockReplacesTheOneBeingUnwound) {
  static Obj first, second;
  first = make(classes().base, 60);
  second = make(classes().other, 61);
  static Seen s;
  s = Seen{};
  kit::try_except(
      [](void*) {
        kit::try_finally([](void*) { kit::raise(&first); },
                         [](void*) {
                           s.log.push_back("finally");
                           kit::raise(&second);
                         },
                         nullptr);
      },
      [](void*) { s.object = System::ExceptObject(); }, nullptr);
  EXPECT_EQ(s.log, std::vector<std::string>{"finally"});  // ran exactly once
  EXPECT_EQ(s.object, &second);
  EXPECT_EQ(destroyed, (std::vector<int>{60, 61}));  // the replaced one first
}

// The chain is compared as well as the log, because a frame left linked after an early exit would
// point into a stack area that is no longer in use.
TEST_F(Exceptions, LeavingAFinallyBlockByAJumpRunsTheFinallyAndUnlinksTheFrame) {
  static Seen s;
  s = Seen{};
  void* head = chain_head();
  kit::try_finally_exit(
      [](void*) -> bool {
        s.log.push_back("body");
        return true;
      },
      [](void*) { s.log.push_back("finally"); }, nullptr);
  EXPECT_EQ(s.log, (std::vector<std::string>{"body", "finally"}));
  EXPECT_EQ(chain_head(), head);
}

// ---- on clauses -----------------------------------------------------------------

struct OnFixture {
  kit::OnTable* table;
  // Clause 0 is for EOther and clause 1 for EBase. Their handlers do the same thing, so the clause
  // that ran is known from the number kit::try_on returns, not from last.
  OnFixture() {
    static const kit::OnClause clauses[] = {
        {&classes().other.cell, [](void* e, void*) { last = e; }},
        {&classes().base.cell, [](void* e, void*) { last = e; }},
    };
    table = kit::make_on_table(clauses, 2);
  }
  // The object given to the clause that ran. It is static because the handlers have no captures;
  // tests null it first, so a null afterwards means that no clause ran.
  static void* last;
};
void* OnFixture::last;

// An exact match, an ancestor and an equal twin are tried in turn. EDerived, for example, fails
// clause 0, then matches clause 1 through its parent EBase.
TEST_F(Exceptions, OnClausesMatchTheClassItsAncestorsOrAnEqualTwin) {
  static OnFixture on;
  struct Case {
    const kit::ClassRecord* cls;
    int clause;  // -1: not caught here
  } cases[] = {
      {&classes().other, 0},
      {&classes().base, 1},
      {&classes().derived, 1},  // a subclass of EBase
      {&classes().twin, 1},     // same name and size, other "module"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(reinterpret_cast<const char*>(c.cls->name + 1));
    static Obj e;
    e = make(*c.cls, 70);
    OnFixture::last = nullptr;
    int ran = kit::try_on([](void*) { kit::raise(&e); }, on.table, nullptr);
    EXPECT_EQ(ran, c.clause);
    EXPECT_EQ(OnFixture::last, &e);
  }
}

TEST_F(Exceptions, UnmatchedOnClausesPassTheExceptionOnAndElseTakesAll) {
  // The lambda is called on the spot and its result kept, so the table is built once and outlives
  // the calls that use it.
  static kit::OnTable* only_other = [] {
    static const kit::OnClause clauses[] = {{&classes().other.cell, [](void*, void*) {}}};
    return kit::make_on_table(clauses, 1);
  }();
  static Obj e;
  e = make(classes().base, 80);
  static int inner;
  static void* outer_saw;
  outer_saw = nullptr;
  // EBase does not match the single EOther clause, so the exception leaves kit::try_on without a
  // return. The assignment to inner is skipped and the outer block takes the object.
  kit::try_except(
      [](void*) { inner = kit::try_on([](void*) { kit::raise(&e); }, only_other, nullptr); },
      [](void*) { outer_saw = System::ExceptObject(); }, nullptr);
  EXPECT_EQ(outer_saw, &e);

  // A class whose name differs from a clause's only in its last character
  // is another class.
  static OnFixture on;
  e = make(classes().near_twin, 81);
  outer_saw = nullptr;
  OnFixture::last = nullptr;
  kit::try_except(
      [](void*) { inner = kit::try_on([](void*) { kit::raise(&e); }, on.table, nullptr); },
      [](void*) { outer_saw = System::ExceptObject(); }, nullptr);
  EXPECT_EQ(OnFixture::last, nullptr);
  EXPECT_EQ(outer_saw, &e);

  e = make(classes().base, 80);
  static kit::OnTable* with_else = [] {
    static const kit::OnClause clauses[] = {{&classes().other.cell, [](void*, void*) {}},
                                            {nullptr, [](void*, void*) {}}};
    return kit::make_on_table(clauses, 2);
  }();
  EXPECT_EQ(kit::try_on([](void*) { kit::raise(&e); }, with_else, nullptr), 1);
}

// Two hooks work together: ExceptClsProc gives the class that the clauses are compared with,
// ExceptObjProc the object that the chosen handler receives. Both say EOther here, so clause 0 is
// expected.
TEST_F(Exceptions, OnClausesTakeForeignExceptionsThroughTheClassHook) {
  made_object = make(classes().other, 90);
  System::ExceptClsProc = other_class;
  System::ExceptObjProc = make_object;
  // Hides the counter of the same name that next_object uses.
  auto& made = made_object;
  static OnFixture on;
  OnFixture::last = nullptr;
  EXPECT_EQ(
      kit::try_on([](void*) { RaiseException(0xE0000044, 0, 0, nullptr); }, on.table, nullptr), 0);
  EXPECT_EQ(OnFixture::last, &made);
  EXPECT_EQ(destroyed, std::vector<int>{90});
}

// ---- safecall ----------------------------------------------------------------------

TEST_F(Exceptions, SafecallTurnsExceptionsIntoResults) {
  static Obj self = make(classes().base, 0);
  static Obj e;
  e = make(classes().base, 5);
  // Without an exception the body's own result, 7, comes back unchanged.
  EXPECT_EQ(kit::safecall([](void*, void*) -> int32_t { return 7; }, &self, nullptr), 7);
  // The exception is passed to the safecall method of self's class, which makes 0x80070000 | 5
  // from it. The object is freed afterwards.
  EXPECT_EQ(kit::safecall([](void*, void*) -> int32_t { kit::raise(&e); }, &self, nullptr),
            static_cast<int32_t>(0x80070005));
  EXPECT_EQ(destroyed, std::vector<int>{5});
  // With no self there is no class to ask, so the general failure code is the result. Raising e
  // again without refilling it works because destroy_obj leaves its fields alone.
  EXPECT_EQ(kit::safecall([](void*, void*) -> int32_t { kit::raise(&e); }, nullptr, nullptr),
            static_cast<int32_t>(0x8000FFFF));
  // A foreign exception gives the general code even though self is present; ExceptObjProc is null
  // here, so there is no object for the method to look at.
  EXPECT_EQ(kit::safecall(
                [](void*, void*) -> int32_t {
                  RaiseException(0xE0000045, 0, 0, nullptr);
                  return 0;
                },
                &self, nullptr),
            static_cast<int32_t>(0x8000FFFF));
}

// ---- debugger notifications --------------------------------------------------------

struct Notification {
  uint32_t code;
  std::vector<uintptr_t> args;
  // Lets whole vectors of notifications be compared, codes and arguments together.
  bool operator==(const Notification& o) const { return code == o.code && args == o.args; }
};
// Filled by recording_raise; a test clears it before each part that it wants to check.
std::vector<Notification> notified;
// Must be set before recording_raise is installed, since language raises are passed on through it.
System::TRaiseExceptionProc real_raise;
// Replaces RaiseExceptionProc to tell notifications from real raises. A notification is stored and
// returns to the run-time as if it had been continued; a language exception has to go on to the
// real procedure, or nothing would be raised.
void ZULN_STDCALL recording_raise(uint32_t code, uint32_t flags, uint32_t n,
                                  const uintptr_t* args) {
  if (code != System::cOstralException) {
    EXPECT_EQ(flags, System::cContinuable);
    // The arguments are copied, because the array belongs to the caller.
    notified.push_back({code, std::vector<uintptr_t>(args, args + n)});
    return;  // no debugger here: the notification goes nowhere
  }
  real_raise(code, flags, n, args);
}
std::vector<uint32_t> codes() {
  std::vector<uint32_t> c;
  for (const Notification& n : notified) c.push_back(n.code);
  return c;
}
uintptr_t addr(const char* p) { return reinterpret_cast<uintptr_t>(p); }

// Goes through the levels of DebugHook: a language exception is announced at 2 but not at 0 or 1,
// while a foreign one that becomes an object is announced at 1 already.
TEST_F(Exceptions, NotificationsFollowDebugHookAndCarryTheirArguments) {
  real_raise = System::RaiseExceptionProc;
  System::RaiseExceptionProc = recording_raise;
  static Obj e;
  for (uint8_t hook : {0, 1}) {
    SCOPED_TRACE(int(hook));
    notified.clear();
    System::DebugHook = hook;
    e = make(classes().base, 100);
    kit::try_except([](void*) { kit::raise(&e); }, [](void*) {}, nullptr);
    // Switched off before the checks, so that they run with notifications disabled.
    System::DebugHook = 0;
    EXPECT_TRUE(notified.empty());
  }
  // A debugger that wants them all: the except block is announced with its
  // address, and its end with the continuation address.
  notified.clear();
  System::DebugHook = 2;
  e = make(classes().base, 101);
  kit::try_except([](void*) { kit::raise(&e); }, [](void*) {}, nullptr);
  System::DebugHook = 0;
  // Compares the complete list, so an extra notification or another order fails too.
  EXPECT_EQ(notified, (std::vector<Notification>{
                          {System::cOstralExcept, {addr(kit::kit_except_block)}},
                          {System::cOstralTerminate, {addr(kit::kit_except_continuation)}}}));

  // A finally block run by the unwind is announced before the except block.
  notified.clear();
  System::DebugHook = 2;
  e = make(classes().base, 102);
  kit::try_except(
      [](void*) { kit::try_finally([](void*) { kit::raise(&e); }, [](void*) {}, nullptr); },
      [](void*) {}, nullptr);
  System::DebugHook = 0;
  // Only the codes are compared here, as the three blocks are told apart by them; the finally
  // block's address is checked separately below.
  EXPECT_EQ(codes(), (std::vector<uint32_t>{System::cOstralFinally, System::cOstralExcept,
                                            System::cOstralTerminate}));
  ASSERT_FALSE(notified.empty());
  EXPECT_EQ(notified[0].args, std::vector<uintptr_t>{addr(kit::kit_finally_block)});

  // A re-raise is announced only for a foreign exception (its object is
  // freed and a new one made); a foreign exception made into an object is
  // announced with the context record and the object whenever a debugger is
  // present.
  made_object = make(classes().other, 103);
  System::ExceptObjProc = make_object;
  notified.clear();
  System::DebugHook = 1;
  kit::try_except([](void*) { RaiseException(0xE0000046, 0, 0, nullptr); }, [](void*) {}, nullptr);
  System::DebugHook = 0;
  // An assertion that ends the test on failure, because the lines below index into the first
  // notification.
  ASSERT_EQ(codes(), std::vector<uint32_t>{System::cNonOstralException});
  ASSERT_EQ(notified[0].args.size(), 2u);
  EXPECT_NE(notified[0].args[0], 0u);  // the context record
  EXPECT_EQ(notified[0].args[1], reinterpret_cast<uintptr_t>(&made_object));
  // The fixture does not reset this one, and later tests need the real procedure.
  System::RaiseExceptionProc = real_raise;
}

// ---- whole programs ---------------------------------------------------------------

TEST(UnhandledExceptions, EndTheProgramThroughTheTopLevelHandler) {
  // "@" stands for the eight address digits of the report.
  struct Case {
    // The argument given to the test program, also used as the trace text when a case fails.
    const char* args;
    // The expected exit code, which is the same number as in the transcript's run-time error line.
    unsigned long code;
    // The complete expected output. Each entry needs one "@", since the comparison looks for its
    // position.
    const char* transcript;
  } cases[] = {
      {"unhandled", 217, "init U1\ninit U2\nRuntime error 217 at @\nfin U2\nfin U1\n"},
      {"raise-nil", 216, "init U1\ninit U2\nRuntime error 216 at @\nfin U2\nfin U1\n"},
      // The halt frees the exception object the except block still holds.
      {"unhandled-no-proc", 230,
       "init U1\ninit U2\nRuntime error 230 at @\ndestroyed\nfin U2\nfin U1\n"},
      {"exceptproc", 217,
       "init U1\ninit U2\nExceptProc 7\nRuntime error 217 at @\nfin U2\nfin U1\n"},
      // The failing unit and those before it are finalised by the walk's own
      // handler before the exception goes on; the halt finalises nothing again.
      {"init-raises", 217, "init U1\ninit U2\nfin U2\nfin U1\nRuntime error 217 at @\n"},
      // A failed "as" cast of an object is run-time error 219.
      {"bad-cast", 219, "init U1\ninit U2\nRuntime error 219 at @\nfin U2\nfin U1\n"},
      // A thread's top-level handler ends the whole program.
      {"thread-raises", 217, "init U1\ninit U2\nRuntime error 217 at @\nfin U2\nfin U1\n"},
      // A failing finalisation does not stop the others.
      {"fin-raises", 217, "init U1\ninit U2\nfin U2\nfin U1\nRuntime error 217 at @\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    kit::RunResult r = kit::run("prog_exceptions.exe", c.args);
    EXPECT_EQ(r.exit_code, c.code);
    std::string out = r.text();
    std::string expected = c.transcript;
    // The position is valid in both strings as long as the text before it agrees. For "unhandled"
    // it is 8 + 8 + 21 = 37, so the address is characters 37 to 44 of the output.
    std::string::size_type at = expected.find('@');
    // Stops here when the output is too short to hold the eight digits, before substr is asked for
    // them.
    ASSERT_GE(out.size(), at + 8) << out;
    // Puts the real address into the expected text, so that everything else can be compared
    // exactly.
    expected.replace(at, 1, out.substr(at, 8));
    EXPECT_EQ(out, expected);
    // Reported at the raise address, inside the program's image.
    unsigned long addr = std::stoul(out.substr(at, 8), nullptr, 16);
    EXPECT_GE(addr, 0x00400000ul);
    EXPECT_LT(addr, 0x00500000ul);
  }
}

}  // namespace

namespace {

// ---- the just-in-time rule ----------------------------------------------------------

int filter_calls;
// Installed as the process's unhandled-exception filter; it counts how often the run-time asks it.
LONG WINAPI counting_filter(EXCEPTION_POINTERS*) {
  ++filter_calls;
  return EXCEPTION_EXECUTE_HANDLER;  // "take it": the block goes on as usual
}

Obj jit_object;
// Makes foreign exceptions acceptable to kit::try_except, which would otherwise let them pass.
void* ZULN_CALL make_jit_object(System::TExceptionRecord*) { return &jit_object; }

// Each case raises one foreign and one language exception. With JITEnable 1 the filter is asked
// about the foreign one, with 2 about both, and with DebugHook set about neither. The test does
// not use the fixture, so it restores what it changes at its end.
TEST(JustInTime, TheFilterIsConsultedPerJITEnableOnlyWithoutADebugger) {
  LPTOP_LEVEL_EXCEPTION_FILTER previous = SetUnhandledExceptionFilter(counting_filter);
  System::ExceptObjProc = make_jit_object;
  struct Case {
    uint8_t jit, debug_hook;
    int foreign_calls, language_calls;
  } cases[] = {
      {0, 0, 0, 0}, {1, 0, 1, 0}, {2, 0, 1, 1}, {2, 1, 0, 0},  // a debugger is present: never
  };
  real_raise = System::RaiseExceptionProc;
  System::RaiseExceptionProc = recording_raise;  // swallow notifications
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "JITEnable " << int(c.jit) << " DebugHook " << int(c.debug_hook));
    System::JITEnable = c.jit;
    System::DebugHook = c.debug_hook;
    jit_object = make(classes().other, 1);
    filter_calls = 0;
    // True is expected in each case: the filter's answer must not keep the handler from running.
    EXPECT_TRUE(kit::try_except([](void*) { RaiseException(0xE0000047, 0, 0, nullptr); },
                                [](void*) {}, nullptr));
    EXPECT_EQ(filter_calls, c.foreign_calls);
    // Reset between the two raises, so that each kind is counted by itself.
    filter_calls = 0;
    static Obj e;
    e = make(classes().base, 2);
    EXPECT_TRUE(kit::try_except([](void*) { kit::raise(&e); }, [](void*) {}, nullptr));
    EXPECT_EQ(filter_calls, c.language_calls);
  }
  System::JITEnable = 0;
  System::DebugHook = 0;
  System::RaiseExceptionProc = real_raise;
  System::ExceptObjProc = nullptr;
  // The filter belongs to the whole process, so the earlier one is put back for the tests that
  // follow.
  SetUnhandledExceptionFilter(previous);
}

}  // namespace
