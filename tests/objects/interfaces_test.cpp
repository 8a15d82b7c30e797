// Interfaces of objects: the counted classes of the package, interface
// tables and getters as compiled code emits them (kit/interfaces.h), casts,
// the safecall result check and class-helper delegates.

#include <gtest/gtest.h>
#include <kit/classes.h>
#include <kit/interfaces.h>
#include <kit/kit.h>
#include <windows.h>

#include <string>
#include <vector>

#include "support/run_error.h"

namespace {

using System::TClass;
using System::TGUID;

// TCounted lists IID_IFoo in its table. No table in this file lists IID_INone, so it serves for
// lookups that must fail. IID_IBar is absent from TCounted's table too, which is why a cast of a
// TCounted object to it fails.
constexpr TGUID IID_IFoo = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr TGUID IID_IBar = {0x44444444, 0x5555, 0x6666, {8, 7, 6, 5, 4, 3, 2, 1}};
constexpr TGUID IID_INone = {0x77777777, 0, 0, {0}};

TClass interfaced() { return &System::TInterfacedObject; }
// Reads the raw field, so bit 31, which marks an object under destruction, shows here, whereas
// TInterfacedObject_GetRefCount masks it out.
int32_t refcount(void* obj) {
  return static_cast<System::TInterfacedObjectFields*>(obj)->FRefCount;
}
// An interface reference is the address of its slot inside the object, so comparing a reference
// with slot_of(o, n) tells which table entry supplied it.
void* slot_of(void* obj, int32_t offset) { return static_cast<char*>(obj) + offset; }

// The log that the destructors and overrides below append to. Tests compare it whole, so a second
// destruction or one in the wrong place shows up as a mismatch.
std::vector<std::string> events;

// TCounted(TInterfacedObject) with IFoo at offset 12 (IInterface stays at 8),
// and a destructor that logs and can take references to itself.
constexpr int32_t kCountedSize = 20;  // cls, FRefCount, IInterface, IFoo, monitor
// Words are four bytes: class at 0, FRefCount at 4, IInterface at 8, IFoo at 12 and the monitor at
// 16, which gives the 20 bytes of kCountedSize. The stubs of IFoo's table and its interface entry
// must use this same offset.
constexpr int32_t kFooOffset = 12;
kit::ClassRecord counted;
kit::InterfaceTable counted_table;
bool self_references_in_destructor;

// Answers the low 16 bits of Self, which reveals whether the stub turned the slot address back
// into the object. For an object whose address ends in 1000 hex, IFoo's slot ends in 100C; a stub
// that forgot the adjustment would answer 100C instead of 1000.
int32_t ZULN_CALL foo_answer(void* self) {  // IFoo's fourth method
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(self) & 0xFFFF);
}

// Follows the shape of a compiled destructor: _BeforeDestruction comes first, then the body, and
// the memory goes last. The count is read in the body, while the instance still exists.
void ZULN_CALL counted_destroy(void* self, int8_t outer) {
  System::_BeforeDestruction(self, outer);
  events.push_back("destroy");
  if (self_references_in_destructor) {
    // The count stands at 0x80000000 when a last release leads here. GetInterface makes it
    // 0x80000001, the copy 0x80000002, and the two clears bring it back. Without bit 31 the second
    // clear would reach 0 and start the destructor again.
    void* r = nullptr;
    System::TObject_GetInterface(self, IID_IFoo, r);  // 0x80000000 -> +1
    void* copy = nullptr;
    System::_IntfCopy(copy, r);
    System::_IntfClear(copy);
    System::_IntfClear(r);  // back to 0x80000000: no second destruction
    // The cast to unsigned keeps bit 31 from printing as a minus sign: 0x80000000 is logged as
    // 2147483648.
    events.push_back("count " + std::to_string(static_cast<uint32_t>(refcount(self))));
  }
  // Only a positive flag marks the outermost call. With 0, an inherited call, the instance still
  // belongs to the descendant's destructor and must not be released here.
  if (outer > 0) System::_ClassDestroy(self);
}

// Builds TCounted anew from TInterfacedObject. Its own table lists just IFoo; a query for
// IInterface is answered from the ancestor's entry at offset 8.
void make_counted() {
  // The method table depends on nothing but kFooOffset, so one static copy serves the whole run.
  // foo_answer lands at index 3, behind the three methods of IInterface.
  static void** foo_vtable = [] {
    const void* extra[] = {reinterpret_cast<const void*>(foo_answer)};
    return kit::make_interfaced_vtable(kFooOffset, extra, 1);
  }();
  kit::derive_class(counted, "TCounted", kCountedSize, interfaced());
  counted.slot(System::vmtDestroy) = reinterpret_cast<uintptr_t>(counted_destroy);
  // Emptied first, because SetUp runs before each test and would otherwise add another IFoo entry
  // to those already there.
  counted_table = {};
  counted_table.add(IID_IFoo, foo_vtable, kFooOffset);
  kit::set_interfaces(counted, counted_table);
}

// Constructs with an empty body. The new object has a count of 0, so the caller must either take
// an interface reference, whose last release destroys it, or call TObject_Free.
void* create(TClass cls) {
  return kit::construct(
      cls, [](void*, void*) {}, nullptr);
}

// Tests share the namespace-level class record, log and flag, so these are put back before each
// test. What a test changes in its own local class records does not carry over.
struct Interfaces : testing::Test {
  void SetUp() override {
    events.clear();
    self_references_in_destructor = false;
    make_counted();
  }
};

// Checks the layout that the rest of the file relies on. TInterfacedObject's 16 bytes, for
// instance, are the class, the count, the IInterface slot and the monitor; TClassHelperBase has a
// second IInterface slot at 16 besides the inherited one at 8.
TEST_F(Interfaces, ThePackageClassesAndTheirInterfaceSlots) {
  struct Case {
    TClass cls;
    const char* name;
    int32_t size;
    TClass parent;
    int32_t iinterface_offset;  // 0: no IInterface of its own
  };
  const Case cases[] = {
      {&System::TInterfacedObject, "TInterfacedObject", 16, &System::TObject, 8},
      {&System::TAggregatedObject, "TAggregatedObject", 12, &System::TObject, 0},
      {&System::TContainedObject, "TContainedObject", 16, &System::TAggregatedObject, 8},
      {&System::TClassHelperBase, "TClassHelperBase", 24, &System::TInterfacedObject, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(System::class_instance_size(c.cls), c.size);
    EXPECT_EQ(System::class_parent(c.cls), c.parent);
    // The name is a length byte followed by the characters without a terminator, hence the
    // explicit length in the string built below.
    const uint8_t* name = System::class_name(c.cls);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(name + 1), name[0]), c.name);
    // Answers the class's own table without looking at ancestors, so a class that declares no
    // interface gives nil.
    const System::TInterfaceTable* own = System::TObject_GetInterfaceTable(c.cls);
    if (c.iinterface_offset == 0) {
      EXPECT_EQ(own, nullptr);
    } else {
      // An ASSERT, since the following lines read through the pointer.
      ASSERT_NE(own, nullptr);
      EXPECT_EQ(own->EntryCount, 1);
      // The class's own entry: TClassHelperBase's hides the inherited one.
      const System::TInterfaceEntry* e =
          System::TObject_GetInterfaceEntry(c.cls, System::IInterfaceGUID);
      // Comparing addresses proves which table answered. For TClassHelperBase the entry must be
      // the one with offset 16, although the parent's entry for the same identifier has offset 8.
      EXPECT_EQ(e, &own->Entries[0]);
      EXPECT_EQ(e->IOffset, c.iinterface_offset);
    }
  }
}

// No interface reference is taken here, so the count stays 0 and Free is allowed. With a count of
// 1 the same call ends in error 204, as a later test shows.
TEST_F(Interfaces, CreateLeavesCountZeroAndFreeSucceeds) {
  void* o = create(counted.ref());
  EXPECT_EQ(System::TInterfacedObject_GetRefCount(o), 0);
  System::TObject_Free(o);
  EXPECT_EQ(events, (std::vector<std::string>{"destroy"}));
}

// The count goes 0, 1 with GetInterface, 2 with the copy into b, still 2 after the copy onto
// itself, 1 after a is cleared and 0 after b is cleared, which runs the destructor.
TEST_F(Interfaces, TheLastReleaseDestroysOnce) {
  void* o = create(counted.ref());
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_TRUE(System::TObject_GetInterface(o, IID_IFoo, a));
  EXPECT_EQ(a, slot_of(o, kFooOffset));
  EXPECT_EQ(refcount(o), 1);
  System::_IntfCopy(b, a);
  System::_IntfCopy(b, b);  // onto itself: no change
  EXPECT_EQ(refcount(o), 2);
  // The extra register-convention method reaches the object with Self in EAX.
  using Answer = int32_t(ZULN_CALL*)(void*);
  // Index 3 is the first method after QueryInterface, _AddRef and _Release. The call passes the
  // slot address, yet the answer must be the one for the object itself.
  EXPECT_EQ(reinterpret_cast<Answer>((*static_cast<void***>(a))[3])(a), foo_answer(o));
  System::_IntfClear(a);
  EXPECT_TRUE(events.empty());
  System::_IntfClear(b);
  EXPECT_EQ(events, (std::vector<std::string>{"destroy"}));
}

// The reference in r is the sole one, so clearing it starts destruction, during which the
// destructor counts up and down again. A second run would add more entries to the log.
TEST_F(Interfaces, ADestructorTakingReferencesToItselfRunsOnce) {
  self_references_in_destructor = true;
  void* o = create(counted.ref());
  void* r = nullptr;
  System::TObject_GetInterface(o, System::IInterfaceGUID, r);
  EXPECT_EQ(r, slot_of(o, 8));
  System::_IntfClear(r);
  EXPECT_EQ(events, (std::vector<std::string>{"destroy", "count 2147483648"}));
}

// The check comes before the destructor body: the log stays empty and the count stays 1. The
// reference therefore remains usable, and its release destroys the object in the normal way.
TEST_F(Interfaces, FreeWithALiveReferenceIs204AndLeavesTheObjectAlive) {
  void* o = create(counted.ref());
  void* r = nullptr;
  System::TObject_GetInterface(o, IID_IFoo, r);
  EXPECT_EQ(testsupport::runtime_error_of([o] { System::TObject_Free(o); }), System::reInvalidPtr);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(refcount(o), 1);
  System::_IntfClear(r);
  EXPECT_EQ(events, (std::vector<std::string>{"destroy"}));
}

TEST_F(Interfaces, MarkDestroyingSetsBit31AndGetRefCountHidesIt) {
  void* o = create(counted.ref());
  void* r = nullptr;
  System::TObject_GetInterface(o, IID_IFoo, r);
  // A class method, so its first argument is a class reference and the object comes second.
  System::TInterfacedObject___MarkDestroying(interfaced(), o);
  EXPECT_EQ(static_cast<uint32_t>(refcount(o)), 0x80000001u);
  EXPECT_EQ(System::TInterfacedObject_GetRefCount(o), 1);
  // The values returned by _AddRef and _Release keep the mark, unlike GetRefCount: 0x80000001 goes
  // to 0x80000002 and back.
  EXPECT_EQ(kit::add_ref(r), static_cast<int32_t>(0x80000002));
  EXPECT_EQ(kit::release(r), static_cast<int32_t>(0x80000001));
  // The count no longer reaches 0: nothing destroys it; take it apart by hand.
  System::_IntfClear(r);
  EXPECT_TRUE(events.empty());
  // Clearing r left 0x80000000, which is not 0. The field is reset by hand so that TObject_Free
  // finds an object without references.
  static_cast<System::TInterfacedObjectFields*>(o)->FRefCount = 0;
  System::TObject_Free(o);
}

TEST_F(Interfaces, ObjCastGuidAnswersTheObjectWithoutCounting) {
  void* o = create(counted.ref());
  void* r = nullptr;
  // The result is the object's own address and not a slot, and it carries no reference. It must
  // therefore not be passed to _IntfClear.
  EXPECT_TRUE(System::TObject_GetInterface(o, System::ObjCastGUID, r));
  EXPECT_EQ(r, o);
  EXPECT_EQ(refcount(o), 0);
  // Starts out non-nil on purpose, so that the nil seen after the failed lookup can only have been
  // written by GetInterface.
  void* none = &o;  // GetInterface clears its out argument first
  EXPECT_FALSE(System::TObject_GetInterface(o, IID_INone, none));
  EXPECT_EQ(none, nullptr);
  void* intf = nullptr;
  System::TObject_GetInterface(o, IID_IFoo, intf);
  EXPECT_EQ(kit::query(intf, IID_INone, &none), E_NOINTERFACE);
  // Adds a second reference beside intf. The query writes through a plain pointer, so the variable
  // must not own a reference beforehand; here the failed lookups left nothing in it.
  EXPECT_EQ(kit::query(intf, System::IInterfaceGUID, &none), S_OK);
  EXPECT_EQ(none, slot_of(o, 8));
  EXPECT_EQ(refcount(o), 2);
  System::_IntfClear(none);
  System::_IntfClear(intf);
  EXPECT_EQ(events.size(), 1u);
}

// ---- Getters: an entry without a slot, supplied by a field, a virtual
// method or a static method ----
struct WithGetters {
  // Mirrors the memory of a TWithGetters instance: TInterfacedObject's class, count and IInterface
  // slot, then the new field at 12, with the monitor moved to the end at 16, 20 bytes in total.
  TClass cls;
  int32_t refs;
  void* iinterface;
  void* held;  // the field the field getter reads (offset 12)
  void* monitor;
};
void* held_target;
// A getter receives Self and a result variable. _IntfCopy adds a reference for the result and
// releases whatever it held before, which the InvokeImplGetter check below depends on.
void ZULN_CALL getter_method(void* self, void*& result) {
  System::_IntfCopy(result, static_cast<WithGetters*>(self)->held);
}

// Each form must hand out the same reference and add exactly one to the target's count. The
// variable held keeps the target alive across the loop, so the count starts each round at 1.
TEST_F(Interfaces, GettersOfAllThreeForms) {
  void* target = create(counted.ref());
  void* held = nullptr;
  System::TObject_GetInterface(target, IID_IFoo, held);  // count 1

  kit::ClassRecord g;
  kit::derive_class(g, "TWithGetters", sizeof(WithGetters), interfaced());
  g.slot(4) = reinterpret_cast<uintptr_t>(getter_method);  // a virtual method of its own
  // A header slot, at a negative position: the getter's 16 bits are signed.
  g.slot(System::vmtDefaultHandler) = reinterpret_cast<uintptr_t>(getter_method);
  struct Case {
    const char* form;
    uint32_t getter;
  };
  // PROPSLOT_VIRTUAL marks a slot number in the low 16 bits: 0x00AB0004 still means slot 4. The
  // cast to uint16_t in the negative case matters, because a sign-extended number would set the
  // upper bits too and spoil the mark. A static getter is given as its plain code address.
  const Case cases[] = {
      {"field", System::PROPSLOT_FIELD | 12},
      {"virtual, positive slot", System::PROPSLOT_VIRTUAL | 4},
      {"virtual, bits 16..23 ignored", System::PROPSLOT_VIRTUAL | 0x00AB0004},
      {"virtual, negative slot",
       System::PROPSLOT_VIRTUAL | static_cast<uint16_t>(System::vmtDefaultHandler)},
      {"static", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(getter_method))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    kit::InterfaceTable t;
    // No method table and offset 0: the entry owns no slot in the instance, so the reference has
    // to come from the getter.
    t.add(IID_IBar, nullptr, 0, c.getter);
    kit::set_interfaces(g, t);
    void* o = create(g.ref());
    // Stored without counting. The object borrows the reference, and freeing it later leaves the
    // target's count alone.
    static_cast<WithGetters*>(o)->held = held;
    void* r = nullptr;
    ASSERT_TRUE(System::TObject_GetInterface(o, IID_IBar, r));
    EXPECT_EQ(r, held);
    EXPECT_EQ(refcount(target), 2) << "the getter added one reference";
    System::_IntfClear(r);
    // InvokeImplGetter on its own assigns: the old result is released.
    void* result = nullptr;
    // The result already owns a reference, so the count is 2 before the getter runs. The getter
    // adds one and releases the old one, leaving 2; a getter that merely overwrote the variable
    // would leave 3.
    System::_IntfCopy(result, held);
    System::InvokeImplGetter(o, c.getter, result);
    EXPECT_EQ(refcount(target), 2);
    System::_IntfClear(result);
    // The references went to the target and not to this object, so its own count is still 0 and
    // Free accepts it.
    System::TObject_Free(o);
  }
  EXPECT_EQ(refcount(target), 1);
  System::_IntfClear(held);
  EXPECT_EQ(events.size(), 1u);
}

// ---- Casts ----
// An object whose release checks that the variable already holds the new value.
void** cast_dest;
void* expected_in_dest;
bool stored_before_release;
// Runs inside _IntfCast, when the old reference is released and its count reaches 0. It looks at
// the destination at that moment: if the cast released before storing, the variable would not hold
// the new reference yet.
void ZULN_CALL watching_destroy(void* self, int8_t outer) {
  System::_BeforeDestruction(self, outer);
  stored_before_release = *cast_dest == expected_in_dest;
  events.push_back("old destroyed");
  if (outer > 0) System::_ClassDestroy(self);
}

// The destination holds the sole reference to the old object, so a successful cast must destroy
// it, and a failed one must not touch it.
TEST_F(Interfaces, IntfCastStoresBeforeReleasingAndFailsWith228LeavingEverything) {
  kit::ClassRecord watching;
  kit::derive_class(watching, "TWatching", 16, interfaced());
  watching.slot(System::vmtDestroy) = reinterpret_cast<uintptr_t>(watching_destroy);
  void* old_obj = create(watching.ref());
  void* o = create(counted.ref());

  void* dest = nullptr;
  System::TObject_GetInterface(old_obj, System::IInterfaceGUID, dest);
  void* source = nullptr;
  System::TObject_GetInterface(o, System::IInterfaceGUID, source);

  // A failed cast: 228, Dest and both counts as they were.
  void* before = dest;
  // TCounted has no IBar entry, so the query fails. The lambda captures by reference because the
  // cast works on the test's own variable.
  auto failed = testsupport::run_error_in([&] { System::_IntfCast(dest, source, IID_IBar); });
  EXPECT_EQ(failed.kind, System::reIntfCastError);
  // GetModuleHandleW(nullptr) is the module of the running program, so the error address must
  // point at the calling code in the test.
  EXPECT_TRUE(testsupport::in_image_of(failed.address, GetModuleHandleW(nullptr)));
  EXPECT_EQ(dest, before);
  EXPECT_EQ(refcount(old_obj), 1);
  EXPECT_EQ(refcount(o), 1);

  // Set only now, after the failed cast, and before the cast that destroys the old object, because
  // watching_destroy dereferences cast_dest.
  cast_dest = &dest;
  expected_in_dest = slot_of(o, kFooOffset);
  System::_IntfCast(dest, source, IID_IFoo);
  EXPECT_EQ(dest, slot_of(o, kFooOffset));
  EXPECT_TRUE(stored_before_release);
  EXPECT_EQ(events, (std::vector<std::string>{"old destroyed"}));
  // One reference is held by source and one by dest.
  EXPECT_EQ(refcount(o), 2);

  System::_IntfCast(dest, nullptr, IID_IFoo);  // nil clears
  EXPECT_EQ(dest, nullptr);
  EXPECT_EQ(refcount(o), 1);

  // Takes the object and a known offset instead of an identifier, so no table lookup is needed;
  // the result is counted all the same.
  System::_IntfOfsCast(dest, o, kFooOffset);
  EXPECT_EQ(dest, slot_of(o, kFooOffset));
  EXPECT_EQ(refcount(o), 2);
  // A nil object must give nil, not nil plus 12. The old reference is released too, which leaves
  // source as the last one.
  System::_IntfOfsCast(dest, nullptr, kFooOffset);
  EXPECT_EQ(dest, nullptr);
  System::_IntfClear(source);
  EXPECT_EQ(events.back(), "destroy");
}

// ---- Safecall results ----
int32_t hook_code;
void* hook_address;
// Records its arguments and returns, so the error is still raised afterwards by _CheckAutoResult.
void ZULN_CALL safecall_hook(int32_t code, void* address) {
  hook_code = code;
  hook_address = address;
}

// The sign bit decides: 0, 1 and 0x7FFFFFFF are not negative and come back unchanged, while
// 0x80004005 is negative as an int32_t and raises the error.
TEST_F(Interfaces, CheckAutoResultPassesSuccessAndRaises229AtTheCallerForFailures) {
  for (int32_t code : {0, 1, 0x7FFFFFFF}) EXPECT_EQ(System::_CheckAutoResult(code), code);
  System::SafeCallErrorProc = safecall_hook;
  auto r =
      testsupport::run_error_in([] { System::_CheckAutoResult(static_cast<int32_t>(0x80004005)); });
  // The hook is a global of the run-time library, so it is removed before the second half, which
  // expects the error without a hook call.
  System::SafeCallErrorProc = nullptr;
  EXPECT_EQ(r.kind, System::reSafeCallError);
  EXPECT_EQ(hook_code, static_cast<int32_t>(0x80004005));
  // The hook is told the same address that the error reports.
  EXPECT_EQ(hook_address, r.address);
  EXPECT_TRUE(testsupport::in_image_of(r.address, GetModuleHandleW(nullptr)));
  // Without the hook: the error alone.
  hook_code = 0;
  EXPECT_EQ(testsupport::runtime_error_of(
                [] { System::_CheckAutoResult(static_cast<int32_t>(0x8000FFFF)); }),
            System::reSafeCallError);
  EXPECT_EQ(hook_code, 0);
}

// ---- The calling convention of IInterface's slots: callee pops ----
// Calls slot `index` of intf's table with Self and the arguments on the
// stack and answers how far ESP moved over the call (0: the callee popped).
extern "C" int32_t esp_drift_call(void* fn, int pushed_args, void* self, void* arg1, void* arg2);
// After the three pushes, EDI points at the saved registers: 12(%edi) is the return address, 16
// fn, 20 the argument count and 24 Self. Arguments go on from right to left. A callee that left
// three arguments would give -12. EDI survives the call, so ESP is restored from it in either
// case; the callee's own result in EAX is overwritten by the difference.
__asm__(
    ".text\n"
    "_esp_drift_call:\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  movl %esp, %edi\n"      // ESP before the call's arguments
    "  movl 16(%edi), %esi\n"  // fn
    "  cmpl $3, 20(%edi)\n"
    "  jl 1f\n"
    "  pushl 32(%edi)\n"  // arg2 (three arguments)
    "1: cmpl $2, 20(%edi)\n"
    "  jl 2f\n"
    "  pushl 28(%edi)\n"   // arg1 (two or three)
    "2: pushl 24(%edi)\n"  // Self
    "  call *%esi\n"
    "  movl %esp, %eax\n"
    "  subl %edi, %eax\n"  // 0 when the callee popped its arguments
    "  movl %edi, %esp\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  ret\n");
// The count in pushed_args includes Self: 1 for _AddRef and _Release, 3 for QueryInterface.
// Arguments beyond that count are not pushed.
int32_t esp_drift(void* intf, int index, void* arg1, void* arg2, int pushed_args) {
  return esp_drift_call((*static_cast<void***>(intf))[index], pushed_args, intf, arg1, arg2);
}

TEST_F(Interfaces, IInterfaceSlotsAreStdcallEvenThroughAVirtualSlot) {
  void* o = create(counted.ref());
  void* r = nullptr;
  System::TObject_GetInterface(o, IID_IFoo, r);
  void* out = nullptr;
  EXPECT_EQ(esp_drift(r, 0, const_cast<TGUID*>(&System::IInterfaceGUID), &out, 3), 0);
  EXPECT_EQ(out, slot_of(o, 8));
  // _AddRef takes the count from 2 to 3 and the _Release below takes it back to 2; their results
  // are lost, so the field is read afterwards.
  EXPECT_EQ(esp_drift(r, 1, nullptr, nullptr, 1), 0);
  EXPECT_EQ(esp_drift(r, 2, nullptr, nullptr, 1), 0);
  EXPECT_EQ(refcount(o), 2);
  System::_IntfClear(out);

  // TContainedObject: QueryInterface through the class record's first slot.
  void* controller = nullptr;
  System::TObject_GetInterface(o, System::IInterfaceGUID, controller);
  // The const_cast is needed because the constructor takes its first argument as a plain pointer:
  // a class reference here, with the flag 1 asking for a new instance.
  void* contained = System::TAggregatedObject_Create(
      const_cast<void*>(static_cast<const void*>(&System::TContainedObject)), 1, controller);
  void* ci = slot_of(contained, 8);
  void* got = nullptr;
  EXPECT_EQ(esp_drift(ci, 0, const_cast<TGUID*>(&System::IInterfaceGUID), &got, 3), 0);
  EXPECT_EQ(got, ci);
  System::_IntfClear(got);
  // The contained object holds its controller without counting, so it is freed while the
  // controller is still alive.
  System::TObject_Free(contained);
  System::_IntfClear(controller);
  System::_IntfClear(r);
  EXPECT_EQ(events.size(), 1u);
}

// ---- Stubs through the class record, and descendants of every package class ----
// TVirt(TInterfacedObject) declares two virtual methods: slot 0 a register
// method (Self, a, b), slot 4 a stdcall one (Self, a). Its interface IBar at
// offset 12 reaches both through stubs that read the class record at the
// time of the call, so a descendant's override answers.
int32_t ZULN_CALL virt_sum(void* self, int32_t a, int32_t b) {
  return a * 100 + b + (System::class_of(self) == nullptr ? 1000 : 0);
}
int32_t ZULN_CALL virt_sum_override(void*, int32_t a, int32_t b) { return -(a * 100 + b); }
// Adds the count read through Self. With 40 and one live reference the answer is 41, which needs
// Self to be the object and not the slot address.
int32_t ZULN_STDCALL virt_stdcall(void* self, int32_t a) {
  return a + System::TInterfacedObject_GetRefCount(self);
}

TEST_F(Interfaces, VirtualStubsDispatchThroughTheClassRecordKeepingTheArguments) {
  // Supplies ready stubs for IInterface's three methods at offset 12. They are copied into a
  // longer table that has room for two more methods.
  void** vtable = kit::make_interfaced_vtable(12);
  void** table = new void*[5];
  for (int i = 0; i < 3; ++i) table[i] = vtable[i];
  // The stub takes 12 off Self in EAX and jumps through slot 0 of the object's class; the next one
  // does the same for a Self on the stack and slot 4.
  table[3] = kit::make_virtual_stub(kit::SelfIn::Eax, 12, 0);
  table[4] = kit::make_virtual_stub(kit::SelfIn::Stack, 12, 4);

  kit::ClassRecord virt, derived;
  kit::derive_class(virt, "TVirt", 20, interfaced());
  virt.slot(0) = reinterpret_cast<uintptr_t>(virt_sum);
  virt.slot(4) = reinterpret_cast<uintptr_t>(virt_stdcall);
  kit::InterfaceTable t;
  t.add(IID_IBar, table, 12);
  kit::set_interfaces(virt, t);
  kit::derive_class(derived, "TVirtDerived", 20, virt.ref());
  // Copies the two virtual slots, 0 and 4, from the parent. The override of slot 0 must follow, or
  // the copy would put the parent's method back.
  kit::inherit_virtuals(derived, virt.ref(), 2);
  derived.slot(0) = reinterpret_cast<uintptr_t>(virt_sum_override);

  using Sum = int32_t(ZULN_CALL*)(void* self, int32_t a, int32_t b);
  // Both classes use the same interface table. The descendant has none of its own, so a different
  // answer can come only from its class record.
  for (TClass cls : {virt.ref(), derived.ref()}) {
    void* o = create(cls);
    void* r = nullptr;
    ASSERT_TRUE(
        System::TObject_GetInterface(o, IID_IBar, r));  // inherited entry for the descendant
    EXPECT_EQ(r, slot_of(o, 12));
    int32_t sum = reinterpret_cast<Sum>((*static_cast<void***>(r))[3])(r, 7, 9);
    EXPECT_EQ(sum, cls == virt.ref() ? 709 : -709) << "EDX and ECX reach the method unchanged";
    EXPECT_EQ(esp_drift(r, 4, reinterpret_cast<void*>(40), nullptr, 2), 0);
    using Std = int32_t(ZULN_STDCALL*)(void* self, int32_t a);
    EXPECT_EQ(reinterpret_cast<Std>((*static_cast<void***>(r))[4])(r, 40), 41);
    // Releases the one reference, which destroys the object of this round.
    System::_IntfClear(r);
  }
  // Instances hold the address of this table in their slot, so it is freed after the last of them
  // is gone.
  delete[] table;
}

TEST_F(Interfaces, ATAggregatedObjectDescendantForwardsItsInterfaceToTheController) {
  // TPart(TAggregatedObject) implements IBar at offset 8 with stubs to
  // TAggregatedObject's three methods, as compiled code would emit them.
  void** table = new void*[3];
  // These stubs take 8 off the Self on the stack and go on to TAggregatedObject's methods, which
  // expect the object itself.
  table[0] =
      kit::make_stub(kit::SelfIn::Stack, 8,
                     reinterpret_cast<const void*>(System::TAggregatedObject_QueryInterface));
  table[1] = kit::make_stub(kit::SelfIn::Stack, 8,
                            reinterpret_cast<const void*>(System::TAggregatedObject__AddRef));
  table[2] = kit::make_stub(kit::SelfIn::Stack, 8,
                            reinterpret_cast<const void*>(System::TAggregatedObject__Release));
  kit::ClassRecord part;
  kit::derive_class(part, "TPart", 16, &System::TAggregatedObject);
  kit::InterfaceTable t;
  t.add(IID_IBar, table, 8);
  kit::set_interfaces(part, t);

  void* owner = create(counted.ref());
  void* controller = nullptr;
  System::TObject_GetInterface(owner, System::IInterfaceGUID, controller);
  void* p = System::TAggregatedObject_Create(const_cast<void*>(part.ref()), 1, controller);
  // Index 2 is the word at offset 8, where the interface entry puts the slot.
  EXPECT_EQ(static_cast<void**>(p)[2], table) << "InitInstance wrote the descendant's slot";
  void* bar = slot_of(p, 8);
  // The owner's count goes from 1 to 2, then 3 with the query, and the two releases return it to
  // 1. The part has no count of its own.
  EXPECT_EQ(kit::add_ref(bar), 2);
  void* foo = nullptr;
  EXPECT_EQ(kit::query(bar, IID_IFoo, &foo), S_OK) << "asked of the controller";
  EXPECT_EQ(foo, slot_of(owner, kFooOffset));
  EXPECT_EQ(kit::release(foo), 2);
  EXPECT_EQ(kit::release(bar), 1);
  // Freeing the part leaves the owner alone; the log gets its single entry when the controller
  // reference is cleared.
  System::TObject_Free(p);
  System::_IntfClear(controller);
  EXPECT_EQ(events, (std::vector<std::string>{"destroy"}));
  delete[] table;
}

// ---- Aggregation: counts go to the controller ----
int32_t ZULN_STDCALL contained_query_override(void* self, const TGUID* iid, void** obj) {
  events.push_back("override");
  return System::TContainedObject_QueryInterface(self, iid, obj);
}

TEST_F(Interfaces, ContainedAndAggregatedObjectsCountOnTheirController) {
  void* owner = create(counted.ref());
  void* controller = nullptr;
  System::TObject_GetInterface(owner, System::IInterfaceGUID, controller);
  EXPECT_EQ(refcount(owner), 1);

  // A TContainedObject descendant that overrides the virtual QueryInterface.
  kit::ClassRecord inner;
  kit::derive_class(inner, "TInner", 16, &System::TContainedObject);
  // Copies the single virtual slot first, then the next line replaces it.
  kit::inherit_virtuals(inner, &System::TContainedObject, 1);
  inner.slot(0) = reinterpret_cast<uintptr_t>(contained_query_override);
  void* c = System::TAggregatedObject_Create(
      const_cast<void*>(static_cast<const void*>(inner.ref())), 1, controller);
  EXPECT_EQ(static_cast<System::TContainedObjectFields*>(c)->FController, controller);
  EXPECT_EQ(refcount(owner), 1) << "the controller is held without counting";

  void* ci = slot_of(c, 8);
  EXPECT_EQ(kit::add_ref(ci), 2);  // the controller's count
  EXPECT_EQ(refcount(owner), 2);
  void* q = nullptr;
  // The contained object answers for IInterface itself, but the reference is counted on the owner,
  // which now stands at 3.
  EXPECT_EQ(kit::query(ci, System::IInterfaceGUID, &q), S_OK);
  EXPECT_EQ(q, ci) << "answered by the contained object itself";
  EXPECT_EQ(events, (std::vector<std::string>{"override"}));
  EXPECT_EQ(refcount(owner), 3);
  EXPECT_EQ(kit::release(q), 2);
  EXPECT_EQ(kit::release(ci), 1);

  // TAggregatedObject's methods forward all three to the controller.
  void* agg = System::TAggregatedObject_Create(
      const_cast<void*>(static_cast<const void*>(&System::TAggregatedObject)), 1, controller);
  EXPECT_EQ(System::TAggregatedObject__AddRef(agg), 2);
  void* f = nullptr;
  EXPECT_EQ(System::TAggregatedObject_QueryInterface(agg, &IID_IFoo, &f), S_OK);
  EXPECT_EQ(f, slot_of(owner, kFooOffset));
  System::_IntfClear(f);
  EXPECT_EQ(System::TAggregatedObject__Release(agg), 1);
  // Both parts go before the controller reference is cleared, since neither keeps the owner alive.
  System::TObject_Free(agg);
  System::TObject_Free(c);
  System::_IntfClear(controller);
  EXPECT_EQ(events.back(), "destroy");
}

// ---- Class helpers ----
TEST_F(Interfaces, HelperDelegatesAndHelperInterfaces) {
  kit::ClassRecord helper;
  kit::derive_class(helper, "TFooHelper", 24, &System::TClassHelperBase);
  void* instance =
      System::TObject_Create(const_cast<void*>(static_cast<const void*>(&System::TObject)), 1);

  // Creates a helper object that points at the instance. It starts with a count of 0, so the
  // caller frees it; the instance is not owned and is used again below.
  void* d = System::_GetHelperDelegate(instance, helper.ref());
  EXPECT_EQ(System::class_of(d), helper.ref());
  EXPECT_EQ(static_cast<System::TClassHelperBaseFields*>(d)->FInstance, instance);
  EXPECT_EQ(System::TInterfacedObject_GetRefCount(d), 0);
  System::TObject_Free(d);

  // The helper has no table of its own: TClassHelperBase's IInterface, which
  // the plain TObject instance lacks, so a delegate answers, counted once.
  void* result = nullptr;
  System::_GetHelperIntf(instance, helper.ref(), result);
  ASSERT_NE(result, nullptr);
  // The reference is the address of TClassHelperBase's own IInterface slot at 16, so subtracting
  // 16 gives the helper object.
  void* h = static_cast<char*>(result) - 16;
  EXPECT_EQ(System::class_of(h), helper.ref());
  EXPECT_EQ(System::TInterfacedObject_GetRefCount(h), 1);
  EXPECT_EQ(static_cast<System::TClassHelperBaseFields*>(h)->FInstance, instance);
  System::_IntfClear(result);  // frees the helper
  System::TObject_Free(instance);

  // An instance that implements the helper's first interface itself answers
  // from its own table, wherever its class keeps the slot: TCounted's IFoo
  // is at 12, not behind a FInstance field.
  kit::ClassRecord foo_helper;
  kit::derive_class(foo_helper, "TFooHelper2", 24, &System::TClassHelperBase);
  kit::InterfaceTable t;
  t.add(IID_IFoo, kit::make_interfaced_vtable(16), 16);
  kit::set_interfaces(foo_helper, t);
  void* o = create(counted.ref());
  void* r = nullptr;
  // The helper class only names the interface to look for. The reference returned lies in
  // TCounted's object, whose own count rises to 1.
  System::_GetHelperIntf(o, foo_helper.ref(), r);
  EXPECT_EQ(r, slot_of(o, kFooOffset));
  EXPECT_EQ(refcount(o), 1);
  System::_IntfClear(r);
  EXPECT_EQ(events, (std::vector<std::string>{"destroy"}));
}

// ---- Threads ----
struct SharedRef {
  void* intf;
  // A gate that holds the threads back until all have been created, so that their loops overlap.
  // Volatile makes the waiting loop read it afresh.
  volatile LONG start;
};
DWORD WINAPI copy_and_clear(void* p) {
  auto* s = static_cast<SharedRef*>(p);
  while (!s->start) YieldProcessor();
  // Each round adds two references and drops two. The test's own reference in s->intf is not
  // cleared during the loop, so the count cannot reach 0 here.
  for (int i = 0; i < 20000; ++i) {
    void* mine = nullptr;
    System::_IntfCopy(mine, s->intf);
    void* again = nullptr;
    System::_IntfCopy(again, mine);
    System::_IntfClear(mine);
    System::_IntfClear(again);
  }
  return 0;
}

TEST_F(Interfaces, EightThreadsCountingOneObjectDestroyItOnceAndLast) {
  // The threads are started with CreateThread directly, so the test sets the flag itself before
  // the first one exists.
  System::IsMultiThread = true;
  void* o = create(counted.ref());
  SharedRef s{nullptr, 0};
  System::TObject_GetInterface(o, IID_IFoo, s.intf);
  HANDLE h[8];
  for (HANDLE& x : h) x = CreateThread(nullptr, 0, copy_and_clear, &s, 0, nullptr);
  InterlockedExchange(&s.start, 1);
  // Waits for all eight, because they read s on this function's stack. Together they make 320000
  // increments and as many decrements; a single lost update would leave a count other than 1.
  WaitForMultipleObjects(8, h, TRUE, INFINITE);
  for (HANDLE x : h) CloseHandle(x);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(refcount(o), 1);
  System::_IntfClear(s.intf);
  EXPECT_EQ(events, (std::vector<std::string>{"destroy"}));
}

}  // namespace
