// TObject's record and methods, and the construction and destruction
// protocols as compiled code runs them (kit::construct, Free).

#include <gtest/gtest.h>
#include <kit/classes.h>
#include <kit/kit.h>
#include <kit/protect.h>
#include <support/run_error.h>

#include <string>
#include <vector>

namespace {

using System::TClass;

TClass tobject() { return &System::TObject; }

// Overrides and constructor bodies append here, so one comparison checks both which steps ran and
// in what order.
std::vector<std::string> events;

// A class TLogged(TObject) with three fields whose overrides log.
struct Logged {
  // Matches the instance layout: the class at 0, the three fields at 4, 8 and 12, and the monitor
  // at 16. Interface entries below use offsets 4 and 8, which are a and b.
  TClass cls;
  int a, b, c;
  void* monitor;
};
bool raise_in_after_construction;
System::TExceptionRecord* dummy;

kit::ClassRecord logged;
kit::ClassRecord boom;  // the exception class

struct Boom {
  TClass cls;
  void* monitor;
};
// Only logs. The exception object is the static the_boom, so there is no memory to give back.
void ZULN_CALL boom_destroy(void*, int8_t) { events.push_back("exception freed"); }
Boom the_boom;

void ZULN_CALL logged_after(void*) {
  events.push_back("AfterConstruction");
  // Raised after the log entry, so the step appears in the log even when it fails.
  if (raise_in_after_construction) kit::raise(&the_boom);
}
void ZULN_CALL logged_before(void*) { events.push_back("BeforeDestruction"); }
// The flag is logged as an unsigned byte: 1 for a normal Free, and 129 for -127, the value used
// when construction fails. In that case the call of _ClassDestroy is skipped here, yet the tests
// still see FreeInstance in the log, run by the failure path.
void ZULN_CALL logged_destroy(void* self, int8_t outer) {
  System::_BeforeDestruction(self, outer);
  events.push_back("Destroy body " + std::to_string(static_cast<uint8_t>(outer)));
  if (outer > 0) System::_ClassDestroy(self);
}
// Logs first, because the inherited method releases the instance.
void ZULN_CALL logged_free_instance(void* self) {
  events.push_back("FreeInstance");
  System::TObject_FreeInstance(self);
}

struct Objects : testing::Test {
  void SetUp() override {
    events.clear();
    raise_in_after_construction = false;
    kit::derive_class(logged, "TLogged", sizeof(Logged), tobject());
    logged.slot(System::vmtAfterConstruction) = reinterpret_cast<uintptr_t>(logged_after);
    logged.slot(System::vmtBeforeDestruction) = reinterpret_cast<uintptr_t>(logged_before);
    logged.slot(System::vmtDestroy) = reinterpret_cast<uintptr_t>(logged_destroy);
    logged.slot(System::vmtFreeInstance) = reinterpret_cast<uintptr_t>(logged_free_instance);
    // The exception class has no parent and needs only a destructor. The object is set up after
    // it, since it stores the class reference.
    kit::make_class(boom, "EBoom", sizeof(Boom), nullptr, boom_destroy);
    the_boom = Boom{boom.ref(), nullptr};
  }
};

TEST_F(Objects, TObjectRecordDescribesTheRootClass) {
  TClass t = tobject();
  EXPECT_EQ(reinterpret_cast<TClass>(System::class_slot(t, System::vmtSelfPtr)), t);
  EXPECT_EQ(System::class_instance_size(t), 8);
  EXPECT_EQ(System::class_parent(t), nullptr);
  // Compares eight bytes, the length byte 7 and the seven characters. The escape ends before T,
  // which is not a hexadecimal digit.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(System::class_name(t)), 8), "\x07TObject");
  EXPECT_EQ(System::TObject_InstanceSize(t), 8);
  EXPECT_EQ(System::TObject_ClassParent(t), nullptr);
  // Slots are four bytes apart; the loop walks from vmtEquals up to vmtDestroy and expects an
  // address in each.
  for (int32_t s = System::vmtEquals; s <= System::vmtDestroy; s += 4)
    EXPECT_NE(System::class_slot(t, s), 0u) << s;
}

TEST_F(Objects, CreateGivesAZeroedTwoWordInstanceAndFreeReleasesIt) {
  auto* o = static_cast<uintptr_t*>(System::TObject_Create(const_cast<void*>(tobject()), 1));
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(reinterpret_cast<TClass>(o[0]), tobject());
  EXPECT_EQ(o[1], 0u);  // the hidden monitor field
  EXPECT_EQ(System::TObject_ClassType(o), tobject());
  EXPECT_TRUE(System::TObject_Equals(o, o));
  EXPECT_FALSE(System::TObject_Equals(o, nullptr));
  // The hash code is the address of the object, so equal hash codes go with the identity test made
  // by Equals.
  EXPECT_EQ(System::TObject_GetHashCode(o), static_cast<int32_t>(reinterpret_cast<intptr_t>(o)));
  EXPECT_EQ(System::TObject_SafeCallException(o, nullptr, nullptr),
            static_cast<int32_t>(0x8000FFFF));
  System::TObject_Free(o);
  System::TObject_Free(nullptr);  // nothing
}

// Clearing the log between the two halves separates construction from destruction. The flag 1
// shows that Free makes the outermost destructor call.
TEST_F(Objects, FreeRunsBeforeDestructionTheBodyThenTheRelease) {
  void* o = kit::construct(
      logged.ref(), [](void*, void*) { events.push_back("body"); }, nullptr);
  EXPECT_EQ(events, (std::vector<std::string>{"body", "AfterConstruction"}));
  events.clear();
  System::TObject_Free(o);
  EXPECT_EQ(events,
            (std::vector<std::string>{"BeforeDestruction", "Destroy body 1", "FreeInstance"}));
}

TEST_F(Objects, ConstructorBodyThatRaisesDestroysWithoutBeforeDestructionAndReRaises) {
  // Static, so that the handlers, which are lambdas without captures, can reach it.
  static void* caught;
  caught = nullptr;
  kit::try_except(
      [](void*) {
        kit::construct(
            logged.ref(),
            [](void*, void*) {
              events.push_back("body");
              kit::raise(&the_boom);
            },
            nullptr);
        // Reached only if the constructor returned normally. The entry is missing from the
        // expected log, which proves that the exception was raised again after the clean-up.
        events.push_back("constructed?");
      },
      [](void*) { caught = System::ExceptObject(); }, nullptr);
  EXPECT_EQ(caught, &the_boom);
  // An object whose body did not finish gets no BeforeDestruction. The destructor runs with 129,
  // the instance is released, and the exception itself is freed last, after the handler has read
  // it.
  EXPECT_EQ(events, (std::vector<std::string>{"body", "Destroy body 129", "FreeInstance",
                                              "exception freed"}));
}

TEST_F(Objects, AfterConstructionThatRaisesRunsBeforeDestructionOnce) {
  raise_in_after_construction = true;
  static void* caught;
  caught = nullptr;
  kit::try_except(
      [](void*) {
        kit::construct(
            logged.ref(), [](void*, void*) {}, nullptr);
      },
      [](void*) { caught = System::ExceptObject(); }, nullptr);
  EXPECT_EQ(caught, &the_boom);
  // Here the body had finished, so BeforeDestruction is due. It comes from the failure path, since
  // _BeforeDestruction ignores the negative flag passed to the destructor; otherwise the entry
  // would appear twice.
  EXPECT_EQ(events,
            (std::vector<std::string>{"AfterConstruction", "BeforeDestruction", "Destroy body 129",
                                      "FreeInstance", "exception freed"}));
}

TEST_F(Objects, BeforeDestructionRunsOnlyForAPositiveOuterMostFlag) {
  // A local object is enough, because the function under test reads the class and calls the
  // override but releases no memory.
  Logged o{logged.ref(), 0, 0, 0, nullptr};
  struct Case {
    int8_t outer_most;
    std::vector<std::string> expected;
  } cases[] = {
      {1, {"BeforeDestruction"}},
      {0, {}},     // an inherited destructor call
      {-127, {}},  // 0x81: the constructor-failure path
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.outer_most));
    events.clear();
    EXPECT_EQ(System::_BeforeDestruction(&o, c.outer_most), &o);
    EXPECT_EQ(events, c.expected);
  }
}

TEST_F(Objects, MembershipAndCasts) {
  kit::ClassRecord child;
  kit::derive_class(child, "TChild", sizeof(Logged), logged.ref());
  EXPECT_TRUE(System::TObject_InheritsFrom(child.ref(), child.ref()));
  EXPECT_TRUE(System::TObject_InheritsFrom(child.ref(), logged.ref()));
  EXPECT_TRUE(System::TObject_InheritsFrom(child.ref(), tobject()));
  EXPECT_FALSE(System::TObject_InheritsFrom(logged.ref(), child.ref()));
  // The walk up the parents ends at nil without taking that nil for a match.
  EXPECT_FALSE(System::TObject_InheritsFrom(tobject(), nullptr));
  Logged obj{child.ref(), 0, 0, 0, nullptr};
  EXPECT_TRUE(System::_IsClass(&obj, logged.ref()));
  // Nil is an instance of no class, but the cast on the next line lets it through unchanged
  // instead of failing.
  EXPECT_FALSE(System::_IsClass(nullptr, logged.ref()));
  EXPECT_EQ(System::_AsClass(nullptr, logged.ref()), nullptr);
  EXPECT_EQ(System::_AsClass(&obj, tobject()), &obj);
}

TEST_F(Objects, InitInstanceWritesInterfaceSlotsRootMostFirst) {
  // TLogged declares an interface at offset 4; TChild another at 4 (its own
  // method table, written last) and one without a table at 8.
  struct Table2 {
    // Same layout as TInterfaceTable, a count followed by the entries, with room for two of them.
    int32_t count;
    System::TInterfaceEntry e[2];
  };
  static int vt_parent, vt_child;
  static Table2 parent_table{1, {{{}, &vt_parent, 4, 0}, {}}};
  static Table2 child_table{2, {{{}, &vt_child, 4, 0}, {{}, nullptr, 8, 0}}};
  logged.slot(System::vmtIntfTable) = reinterpret_cast<uintptr_t>(&parent_table);
  kit::ClassRecord child;
  kit::derive_class(child, "TChild", sizeof(Logged), logged.ref());
  child.slot(System::vmtIntfTable) = reinterpret_cast<uintptr_t>(&child_table);
  // The guard directly follows the instance in memory, so writing past its 20 bytes would change
  // it.
  struct {
    Logged mem;
    uint32_t guard;  // the word after the instance is not the instance's
  } space;
  Logged& mem = space.mem;
  // Filled with a pattern first, so that the zeros seen later must have been written by
  // InitInstance.
  std::memset(&mem, 0xAB, sizeof mem);
  space.guard = 0xFEEDC0DE;
  System::TObject_InitInstance(child.ref(), &mem);
  EXPECT_EQ(space.guard, 0xFEEDC0DEu) << "InitInstance wrote past the instance size";
  EXPECT_EQ(mem.cls, child.ref());
  // Both classes declare a slot at offset 4, which is the field a. The parent's table is written
  // first and the child's over it; the reverse order would leave vt_parent.
  EXPECT_EQ(mem.a, reinterpret_cast<intptr_t>(&vt_child));
  // The entry at offset 8 has no method table, so the field keeps its zero.
  EXPECT_EQ(mem.b, 0);
  EXPECT_EQ(mem.c, 0);
  EXPECT_EQ(mem.monitor, nullptr);

  // The entry for an identifier: the class's own declaration hides the
  // ancestor's; an identifier nobody declares gives nil.
  System::TGUID a{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}, b{12, 0, 0, {}}, none{99, 0, 0, {}};
  // Guards against a comparison that stops before the end of the identifier.
  System::TGUID near_a{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 12}};  // only the last byte differs
  parent_table.e[0].IID = a;
  child_table.e[0].IID = a;
  child_table.e[1].IID = b;
  EXPECT_EQ(System::TObject_GetInterfaceTable(child.ref()),
            reinterpret_cast<const System::TInterfaceTable*>(&child_table));
  EXPECT_EQ(System::TObject_GetInterfaceEntry(child.ref(), a), &child_table.e[0]);
  EXPECT_EQ(System::TObject_GetInterfaceEntry(logged.ref(), a), &parent_table.e[0]);
  EXPECT_EQ(System::TObject_GetInterfaceEntry(child.ref(), b), &child_table.e[1]);
  EXPECT_EQ(System::TObject_GetInterfaceEntry(child.ref(), none), nullptr);
  EXPECT_EQ(System::TObject_GetInterfaceEntry(child.ref(), near_a), nullptr);
  EXPECT_EQ(System::TObject_GetInterfaceTable(tobject()), nullptr);
  // The record is shared by the tests, so the table is taken out again.
  logged.slot(System::vmtIntfTable) = 0;
}

TEST_F(Objects, OldStyleObjectsSetUpCopyAndFail) {
  // Descriptor words: instance size 12, descriptor field at offset 8.
  static const int32_t descriptor_block[3] = {12, 8, 0};
  // A descriptor reference points behind the size and offset words: the instance size lies 8 bytes
  // before it and the field offset 4 bytes before it.
  void* descriptor = const_cast<int32_t*>(&descriptor_block[2]);
  struct Old {
    int x, y;
    void* vmt;
  };
  Old local{1, 2, nullptr};
  // The result packs two 32-bit values. The low half is the object; the high half is 0 for storage
  // the caller supplied and the descriptor when the object was allocated, as in the nil case
  // below.
  uint64_t r = System::_ObjSetup(&local, descriptor);
  EXPECT_EQ(reinterpret_cast<void*>(static_cast<uintptr_t>(r)), &local);
  EXPECT_EQ(static_cast<uint32_t>(r >> 32), 0u);
  EXPECT_EQ(local.vmt, descriptor);

  r = System::_ObjSetup(nullptr, descriptor);
  auto* heap = reinterpret_cast<Old*>(static_cast<uintptr_t>(r));
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(static_cast<uintptr_t>(r >> 32), reinterpret_cast<uintptr_t>(descriptor));
  EXPECT_EQ(heap->x, 0);
  EXPECT_EQ(heap->vmt, descriptor);
  // Takes the high half back as its flag and answers nil, the value a failed constructor returns.
  // The pointer heap is not used after this.
  EXPECT_EQ(System::_Fail(heap, static_cast<int32_t>(r >> 32)), nullptr);

  static const int32_t other_block[3] = {12, 8, 0};
  Old source{7, 8, const_cast<int32_t*>(&other_block[2])};
  // The last argument is the offset of the descriptor field. The source has a different
  // descriptor, so a plain copy of all 12 bytes would be noticed.
  System::_ObjCopy(&local, &source, 8);
  EXPECT_EQ(local.x, 7);
  EXPECT_EQ(local.y, 8);
  EXPECT_EQ(local.vmt, descriptor);  // the destination keeps its type
  // Without a descriptor the high half is 0, so the whole 64-bit value equals the address.
  EXPECT_EQ(System::_ObjSetup(&local, nullptr), reinterpret_cast<uintptr_t>(&local));
}

}  // namespace

#include <zuln/ustring.h>

#include <windows.h>

namespace {

// An empty string is a nil pointer here, so the length is read only when there is one.
std::u16string text(const char16_t* s) { return s ? std::u16string(s, System::_UStrLen(s)) : u""; }

std::u16string class_name_of(TClass c) {
  // Must start as nil, because the call assigns to a string variable that owns what it holds. The
  // text is copied before the string is released.
  char16_t* r = nullptr;
  System::TObject_ClassName(c, r);
  std::u16string t = text(r);
  System::_UStrClr(r);
  return t;
}

TEST(ObjectNames, ClassNameToStringAndClassNameIs) {
  EXPECT_EQ(class_name_of(tobject()), u"TObject");
  void* o = System::TObject_Create(const_cast<void*>(tobject()), 1);
  char16_t* s = nullptr;
  System::TObject_ToString(o, s);
  EXPECT_EQ(text(s), u"TObject");
  // The class record's ToString slot is the same method.
  using ToString = void(ZULN_CALL*)(void*, char16_t*&);
  // The variable still holds the first result, so this call also replaces an existing string.
  reinterpret_cast<ToString>(System::class_slot(tobject(), System::vmtToString))(o, s);
  EXPECT_EQ(text(s), u"TObject");
  System::_UStrClr(s);
  System::TObject_Free(o);

  // One character fewer and one more than TObject: a comparison over the shorter length alone
  // would wrongly accept both.
  zuln::UnicodeString lower(u"tobject"), shorter(u"TObjec"), longer(u"TObjects");
  EXPECT_TRUE(System::TObject_ClassNameIs(tobject(), lower.get()));
  EXPECT_FALSE(System::TObject_ClassNameIs(tobject(), shorter.get()));
  EXPECT_FALSE(System::TObject_ClassNameIs(tobject(), longer.get()));
}

TEST(ObjectNames, NonAsciiNamesAreDecodedAndComparedIgnoringCase) {
  kit::ClassRecord c;
  // The literal is split because b is a hexadecimal digit: written in one piece, the escape would
  // swallow it and read \x9Cb.
  kit::derive_class(c,
                    "T\xC3\x9C"
                    "ber",
                    8, tobject());  // "TÜber" in UTF-8
  EXPECT_EQ(class_name_of(c.ref()), u"T\u00DCber");
  // Differs in case for the non-ASCII letter as well, so folding only A to Z would fail. The name
  // below uses a plain u, which is a different letter and must not match.
  zuln::UnicodeString folded(u"t\u00FCBER");
  EXPECT_TRUE(System::TObject_ClassNameIs(c.ref(), folded.get()));
  zuln::UnicodeString other(u"Tuber");
  EXPECT_FALSE(System::TObject_ClassNameIs(c.ref(), other.get()));
}

TEST(ObjectNames, UnitNameScopeAndQualifiedName) {
  // Type information of kind tkClass: kind, name, then ClassType,
  // ParentInfo, PropCount and the unit name.
  struct __attribute__((packed)) ClassTypeInfo {
    uint8_t kind;
    // Exactly seven bytes, the length and six characters, because the fields that follow start
    // right behind the name. A class name of another length would need another array size.
    uint8_t name[7];  // "\x06TShape"
    void* class_type;
    void* parent_info;
    uint16_t prop_count;
    uint8_t unit[32];
  };
  struct Case {
    // From "@Geo.Plane:Shapes" the part between @ and the colon is the scope and the rest is the
    // unit name. A plain name serves as both, and an empty one leaves out the dot of the qualified
    // name.
    const char* unit;
    const char16_t *name, *scope, *qualified;
  } cases[] = {
      {"Shapes", u"Shapes", u"Shapes", u"Shapes.TShape"},
      {"@Geo.Plane:Shapes", u"Shapes", u"Geo.Plane", u"Geo.Plane.TShape"},
      {"", u"", u"", u"TShape"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.unit);
    kit::ClassRecord c;
    kit::derive_class(c, "TShape", 8, tobject());
    ClassTypeInfo info{};
    info.kind = 7;
    // Copies seven bytes and leaves out the terminator, which would not fit.
    std::memcpy(info.name, "\x06TShape", 7);
    info.class_type = const_cast<void*>(c.ref());
    info.unit[0] = static_cast<uint8_t>(std::strlen(k.unit));
    std::memcpy(info.unit + 1, k.unit, info.unit[0]);
    // The class record keeps just the address, so info has to live as long as the calls that
    // follow in this round.
    c.slot(System::vmtTypeInfo) = reinterpret_cast<uintptr_t>(&info);
    char16_t* r = nullptr;
    // The same variable takes all three results in turn; each call replaces the previous string,
    // and one clear at the end suffices.
    System::TObject_UnitName(c.ref(), r);
    EXPECT_EQ(text(r), k.name);
    System::TObject_UnitScope(c.ref(), r);
    EXPECT_EQ(text(r), k.scope);
    System::TObject_QualifiedClassName(c.ref(), r);
    EXPECT_EQ(text(r), k.qualified);
    System::_UStrClr(r);
  }
  char16_t* r = nullptr;
  // Without type information the unit name is nil, and the qualified name falls back to the class
  // name alone.
  kit::ClassRecord bare;  // a class without type information
  kit::derive_class(bare, "TBare", 8, tobject());
  System::TObject_UnitName(bare.ref(), r);
  EXPECT_EQ(r, nullptr);
  System::TObject_QualifiedClassName(bare.ref(), r);
  EXPECT_EQ(text(r), u"TBare");
  System::TObject_UnitName(tobject(), r);  // TObject's own tkClass record
  EXPECT_EQ(text(r), u"System");
  System::TObject_QualifiedClassName(tobject(), r);
  EXPECT_EQ(text(r), u"System.TObject");
  System::_UStrClr(r);
}

}  // namespace

namespace {

// An object that implements one interface by hand: its interface slot holds
// a method table whose QueryInterface answers ObjCastGUID with the object
// (as objects of this object model do) when `answers` is set.
struct WithIntf {
  // The interface slot lies at offset 4, directly behind the class. No constructor runs for this
  // object; the test fills the fields itself.
  TClass cls;
  void* intf_slot;  // the interface reference is the address of this word
  bool answers;
  void* monitor;
};
int32_t __attribute__((stdcall)) query(void* self, const System::TGUID* iid, void** obj) {
  // Self is the address of the slot, so the offset of intf_slot is subtracted to find the object.
  auto* o = reinterpret_cast<WithIntf*>(static_cast<char*>(self) - offsetof(WithIntf, intf_slot));
  if (o->answers && std::memcmp(iid, &System::ObjCastGUID, sizeof *iid) == 0) {
    *obj = o;
    return 0;
  }
  *obj = nullptr;
  return static_cast<int32_t>(0x80004002);  // E_NOINTERFACE
}
// The entries for _AddRef and _Release are nil, so a cast that counted references would call
// address 0. The casts must get by with the query alone.
void* intf_table[3] = {reinterpret_cast<void*>(query), nullptr, nullptr};

// The run-time error _IntfAsClass ends in, or -1.
int intf_as_class_error(void* intf, TClass parent) {
  // The cast is expected to end in a run-time error, so it runs inside the helper, which turns
  // that error into a value to compare.
  return testsupport::runtime_error_of([=] { System::_IntfAsClass(intf, parent); });
}

TEST(InterfaceCasts, AnInterfaceYieldsTheObjectBehindIt) {
  kit::ClassRecord c, other;
  kit::derive_class(c, "TWithIntf", sizeof(WithIntf), tobject());
  kit::derive_class(other, "TOther", 8, tobject());
  WithIntf o{c.ref(), intf_table, true, nullptr};
  void* intf = &o.intf_slot;
  EXPECT_EQ(System::_IntfAsClass(intf, tobject()), &o);
  EXPECT_EQ(System::_SafeIntfAsClass(intf, c.ref()), &o);
  EXPECT_TRUE(System::_IntfIsClass(intf, c.ref()));
  // The object is found but is not a TOther. This variant reports that as nil, while _IntfAsClass
  // raises reInvalidCast for the same pair.
  EXPECT_EQ(System::_SafeIntfAsClass(intf, other.ref()), nullptr);
  EXPECT_FALSE(System::_IntfIsClass(intf, other.ref()));
  EXPECT_EQ(System::_IntfAsClass(nullptr, c.ref()), nullptr);
  EXPECT_EQ(System::_SafeIntfAsClass(nullptr, c.ref()), nullptr);
  EXPECT_EQ(intf_as_class_error(intf, other.ref()), System::reInvalidCast);

  o.answers = false;  // an interface of some other object model
  EXPECT_EQ(System::_SafeIntfAsClass(intf, tobject()), nullptr);
  EXPECT_FALSE(System::_IntfIsClass(intf, tobject()));
  // Now the object itself cannot be obtained, which is a different error from finding one of the
  // wrong class. The class asked for is TObject, so the class check cannot be the cause.
  EXPECT_EQ(intf_as_class_error(intf, tobject()), System::reIntfCastError);
}

}  // namespace
