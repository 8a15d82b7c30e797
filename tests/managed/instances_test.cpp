// The managed fields of class instances through their init tables: custom
// record initialisers on creation (root-most class first, only for tables
// that ask for them) and finalisation when the object is freed.

#include "fixture.h"

#include <kit/monitor_support.h>

#include <cstring>

namespace {

using namespace System;
using mtest::log;

const kit::CommonTypes& T() { return kit::common_types(); }

// TBase(TObject): s: string @4; b: TTagged @8
// TDerived(TBase): a: TArray<string> @12; d: TTagged @16; monitor @20
struct Instance {
  TClass cls;
  char16_t* s;
  const char* b;
  void* a;
  const char* d;
  void* monitor;
};
const char* next_tag;
const char* raising_tag = nullptr;       // the tag whose finaliser raises
const char* raising_init_tag = nullptr;  // the tag whose initialiser raises
void ZULN_CALL tagged_init(void* p) {
  *static_cast<const char**>(p) = next_tag;
  log.push_back(std::string("init ") + next_tag);
  const char* tag = next_tag;
  next_tag = "derived";
  if (raising_init_tag != nullptr && std::strcmp(tag, raising_init_tag) == 0) mtest::raise_boom(4);
}
void ZULN_CALL tagged_fin(void* p) {
  const char* tag = *static_cast<const char**>(p);
  log.push_back(std::string("fin ") + (tag ? tag : "(never initialised)"));
  if (tag != nullptr && raising_tag != nullptr && std::strcmp(tag, raising_tag) == 0)
    mtest::raise_boom(3);
}

struct Instances : mtest::Counted {
  kit::ClassRecord base, derived;
  void make(kit::TypeArena& arena, uint8_t table_count, uint32_t flags) {
    kit::RecordOperators tagged_ops{2, tagged_init, tagged_fin, nullptr, 0};
    PTypeInfo tagged = arena.record("TTagged", 4, {}, &tagged_ops);
    // Init tables: the fields each class declares, offsets in the instance.
    kit::RecordOperators table_ops{table_count, nullptr, nullptr, nullptr, flags};
    PTypeInfo base_table = arena.record("TBase", 12, {{T().ustring, 4}, {tagged, 8}}, &table_ops);
    PTypeInfo derived_table =
        arena.record("TDerived", 20, {{T().ustring_array, 12}, {tagged, 16}}, &table_ops);
    arena.seal();
    kit::derive_class(base, "TBase", 16, &System::TObject);
    kit::set_init_table(base, base_table);
    kit::derive_class(derived, "TDerived", sizeof(Instance), base.ref());
    kit::set_init_table(derived, derived_table);
  }
  void SetUp() override {
    Counted::SetUp();
    log.clear();
    next_tag = "base";
    raising_tag = nullptr;
    raising_init_tag = nullptr;
  }
};

TEST_F(Instances, InitialisersRunRootMostFirstAndFreeReleasesEveryField) {
  kit::TypeArena arena;
  make(arena, 4, 1);
  auto* obj = static_cast<Instance*>(kit::construct(
      derived.ref(), [](void*, void*) {}, nullptr));
  EXPECT_EQ(mtest::joined(), "init base, init derived");
  EXPECT_STREQ(obj->b, "base");
  EXPECT_STREQ(obj->d, "derived");
  obj->s = mtest::heap_u(u"owned");
  int32_t n = 2;
  DynArraySetLength(obj->a, T().ustring_array, 1, &n);
  static_cast<char16_t**>(obj->a)[1] = mtest::heap_u(u"element");
  log.clear();
  TObject_Free(obj);
  EXPECT_EQ(mtest::joined(), "fin derived, fin base");
}

TEST_F(Instances, AFieldFinaliserRaisingInFreeStillReleasesTheRestAndTheInstance) {
  kit::ScopedMonitorSupport support(kit::event_monitor_support());
  kit::TypeArena arena;
  make(arena, 4, 1);
  auto* obj = static_cast<Instance*>(kit::construct(
      derived.ref(), [](void*, void*) {}, nullptr));
  obj->s = mtest::heap_u(u"base's string");
  TMonitor_GetEvent(TMonitor_GetMonitor(obj));  // a monitor with its lock event
  long sync = kit::monitor_support_counts().live_sync_objects;
  raising_tag = "derived";
  log.clear();
  EXPECT_EQ(mtest::boom_caught([&] { TObject_Free(obj); }), 3);
  // The base class's fields are still finalised after the derived one
  // raised, the monitor goes, and the block goes back; the fixture checks
  // that no block (instance or string) is left.
  EXPECT_EQ(mtest::joined(), "fin derived, raise 3, fin base, free 3");
  EXPECT_EQ(kit::monitor_support_counts().live_sync_objects, sync - 1)
      << "the monitor is destroyed";
}

TEST_F(Instances, AnInitialiserRaisingInALaterClassUndoesTheEarlierOnesAndFreesTheBlock) {
  kit::TypeArena arena;
  make(arena, 4, 1);
  raising_init_tag = "derived";
  EXPECT_EQ(mtest::boom_caught([&] {
              kit::construct(
                  derived.ref(), [](void*, void*) {}, nullptr);
            }),
            4);
  // The base class's record was initialised, so it is finalised; the
  // fixture checks that the instance's block went back.
  EXPECT_EQ(mtest::joined(), "init base, init derived, raise 4, fin base, free 4");
}

TEST_F(Instances, TablesWithoutTheFlagOrWithoutTheEntryRunNoInitialiser) {
  // RecFlags bit 0 clear; and a table of three entries, where the word at
  // RecFlags' place is junk with bit 0 set.
  for (auto [count, flags] : {std::pair<uint8_t, uint32_t>{4, 0}, {3, 1}}) {
    SCOPED_TRACE("operator count " + std::to_string(count));
    kit::TypeArena arena;
    make(arena, count, flags);
    log.clear();
    auto* obj = static_cast<Instance*>(kit::construct(
        derived.ref(), [](void*, void*) {}, nullptr));
    EXPECT_EQ(mtest::joined(), "");
    EXPECT_EQ(obj->b, nullptr);
    obj->s = mtest::heap_u(u"still freed");
    TObject_Free(obj);
  }
}

}  // namespace

namespace {

// The package's type table: SysInit's run (empty), then System's TObject
// and TBoundArray, each run closed by the value 1.
TEST(PackageTypes, TheTypeTableListsTObjectAndTBoundArray) {
  using namespace System;
  PackageInfoTable* t = Zuln::_GetPackageInfoTable();
  ASSERT_EQ(t->TypeInfo.TypeCount, 4);
  void*** table = t->TypeInfo.TypeTable;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(table[0]), 1u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(table[3]), 1u);

  auto* tobject = static_cast<const uint8_t*>(*table[1]);
  EXPECT_EQ(tobject[0], tkClass);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(tobject + 1), 8), "\x07TObject");
  const uint8_t* data = tobject + 9;
  TClass class_type;
  std::memcpy(&class_type, data, 4);
  EXPECT_EQ(class_type, &System::TObject);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data + 10), 7), "\x06System");
  EXPECT_EQ(TObject_ClassInfo(&System::TObject), tobject);

  auto* bound = static_cast<PTypeInfo>(*table[2]);
  EXPECT_EQ(bound, &System::TBoundArray);
  EXPECT_EQ(bound->Kind, tkDynArray);
  EXPECT_EQ(DynArrayElTypeInfo(bound), nullptr);
  EXPECT_EQ(reinterpret_cast<PDynArrayTypeInfo>(type_data(bound))->elSize, 4);
  EXPECT_EQ(DynArrayDim(bound), 1);
}

}  // namespace
