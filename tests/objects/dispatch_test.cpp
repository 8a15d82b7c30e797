// Dynamic methods, message dispatch and the published tables over a small
// hierarchy TBase -> TMid -> TLeaf built as a compiler lays it out, calls
// through _CallDynaInst/_CallDynaClass with register and stack arguments,
// and TMethod's order.

#include <gtest/gtest.h>
#include <kit/classes.h>
#include <kit/kit.h>
#include <kit/tables.h>
#include <support/run_error.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using System::TClass;

std::vector<std::string> events;

// Handlers: each logs its name and the message number it saw.
struct Message {
  uint16_t MsgID;
  uint16_t pad;
  int32_t result;
};
#define HANDLER(name)                                                              \
  void ZULN_CALL name(void*, void* m) {                                            \
    events.push_back(#name " " + std::to_string(static_cast<Message*>(m)->MsgID)); \
  }
HANDLER(base_paint)
HANDLER(base_zero)
HANDLER(base_high)
HANDLER(mid_paint)
HANDLER(leaf_key)
HANDLER(default_handler)
#undef HANDLER

// Two register arguments besides Self, two on the stack: all must arrive.
struct Seen {
  void* self;
  uint32_t a, b, c, d;
  void* esi;
} seen;
uint64_t ZULN_CALL five_args(void* self, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  seen = {self, a, b, c, d, nullptr};
  return (uint64_t{0xABCD} << 32) | (a + b + c + d);
}

struct Instance {
  TClass cls;
  int32_t alpha;
  int32_t beta;
  int32_t gamma;
  void* monitor;
};

kit::ClassRecord base, mid, leaf;

// Fixtures living as long as the classes that point at them.
kit::DynamicTable* base_dyn;
kit::DynamicTable* mid_dyn;
kit::DynamicTable* leaf_dyn;
kit::MethodTable base_methods, leaf_methods;
kit::FieldTable* base_fields;
kit::FieldTable* leaf_fields;

void ZULN_CALL m_run() {}
void ZULN_CALL m_stop() {}
void ZULN_CALL m_accent() {}
void ZULN_CALL m_leaf_run() {}

struct Dispatch : testing::Test {
  static void SetUpTestSuite() {
    kit::derive_class(base, "TBase", sizeof(Instance), &System::TObject);
    kit::derive_class(mid, "TMid", sizeof(Instance), base.ref());
    kit::derive_class(leaf, "TLeaf", sizeof(Instance), mid.ref());
    for (kit::ClassRecord* c : {&base, &mid, &leaf})
      c->slot(System::vmtDefaultHandler) = reinterpret_cast<uintptr_t>(default_handler);
    base_dyn = new kit::DynamicTable{{0x0F, reinterpret_cast<void*>(base_paint)},
                                     {0, reinterpret_cast<void*>(base_zero)},
                                     {0xC000, reinterpret_cast<void*>(base_high)},
                                     {0x0100, reinterpret_cast<void*>(base_paint)},
                                     {0x0123, reinterpret_cast<void*>(five_args)}};
    mid_dyn = new kit::DynamicTable{{0x0F, reinterpret_cast<void*>(mid_paint)}};
    leaf_dyn = new kit::DynamicTable{{0xBFFF, reinterpret_cast<void*>(leaf_key)}};
    base.slot(System::vmtDynamicTable) = reinterpret_cast<uintptr_t>(base_dyn->data());
    mid.slot(System::vmtDynamicTable) = reinterpret_cast<uintptr_t>(mid_dyn->data());
    leaf.slot(System::vmtDynamicTable) = reinterpret_cast<uintptr_t>(leaf_dyn->data());

    base_methods.add("Run", reinterpret_cast<void*>(m_run), 5);  // extra bytes after the name
    base_methods.add("Stop", reinterpret_cast<void*>(m_stop));
    base_methods.add("\xC3\x84rger", reinterpret_cast<void*>(m_accent), 3);
    base_methods.add_extended(0, 0, -32768);
    base.slot(System::vmtMethodTable) = reinterpret_cast<uintptr_t>(base_methods.data());
    leaf_methods.add("RUN", reinterpret_cast<void*>(m_leaf_run));  // hides the base's
    leaf.slot(System::vmtMethodTable) = reinterpret_cast<uintptr_t>(leaf_methods.data());

    base_fields = new kit::FieldTable{{offsetof(Instance, alpha), 0, "Alpha"},
                                      {offsetof(Instance, beta), 0, "Beta"}};
    leaf_fields = new kit::FieldTable{{offsetof(Instance, gamma), 0, "Gamma"},
                                      {offsetof(Instance, beta), 0, "bETA"}};
    base.slot(System::vmtFieldTable) = reinterpret_cast<uintptr_t>(base_fields->data());
    leaf.slot(System::vmtFieldTable) = reinterpret_cast<uintptr_t>(leaf_fields->data());
  }
  void SetUp() override { events.clear(); }
  Instance obj_of(kit::ClassRecord& c) { return Instance{c.ref(), 0, 0, 0, nullptr}; }
};

TEST_F(Dispatch, GetDynaMethodFirstClassUpTheChainWins) {
  EXPECT_EQ(System::GetDynaMethod(leaf.ref(), 0x0F), reinterpret_cast<void*>(mid_paint));
  EXPECT_EQ(System::GetDynaMethod(mid.ref(), 0x0F), reinterpret_cast<void*>(mid_paint));
  EXPECT_EQ(System::GetDynaMethod(base.ref(), 0x0F), reinterpret_cast<void*>(base_paint));
  EXPECT_EQ(System::GetDynaMethod(leaf.ref(), 0x0100), reinterpret_cast<void*>(base_paint));
  EXPECT_EQ(System::GetDynaMethod(leaf.ref(), 0x0BAD), nullptr);
  EXPECT_EQ(System::GetDynaMethod(&System::TObject, 0x0F), nullptr);
}

// Tables of 1 to 20 entries, every position searched; the addresses hold
// the searched selector in both of their halves, so a search that looks
// past the selectors (into the addresses) finds a false match.
TEST_F(Dispatch, GetDynaMethodEveryTableSizeAndPosition) {
  for (uint16_t n = 1; n <= 20; ++n) {
    for (uint16_t k = 0; k < n; ++k) {
      SCOPED_TRACE(testing::Message() << n << " entries, position " << k);
      std::vector<uint8_t> table(2 + 6 * n);
      std::memcpy(table.data(), &n, 2);
      for (uint16_t i = 0; i < n; ++i) {
        uint16_t sel = static_cast<uint16_t>(0x1000 + i);
        std::memcpy(table.data() + 2 + 2 * i, &sel, 2);
        uint32_t address = 0x77770000u + i;
        std::memcpy(table.data() + 2 + 2 * n + 4 * i, &address, 4);
      }
      kit::ClassRecord c;
      kit::derive_class(c, "TSized", 8, &System::TObject);
      c.slot(System::vmtDynamicTable) = reinterpret_cast<uintptr_t>(table.data());
      EXPECT_EQ(reinterpret_cast<uintptr_t>(System::GetDynaMethod(c.ref(), 0x1000 + k)),
                0x77770000u + k);
      EXPECT_EQ(System::GetDynaMethod(c.ref(), 0x7777), nullptr);  // the addresses' high halves
      EXPECT_EQ(System::GetDynaMethod(c.ref(), static_cast<uint16_t>(n)),
                nullptr);  // their low halves
    }
  }
}

TEST_F(Dispatch, CallDynaDeliversRegisterAndStackArguments) {
  Instance o = obj_of(leaf);
  uint64_t r = kit::CallDynaInst(&o, 11, 22, 33, 44, 0x0123);
  EXPECT_EQ(seen.self, &o);
  EXPECT_EQ(seen.a, 11u);
  EXPECT_EQ(seen.b, 22u);
  EXPECT_EQ(seen.c, 33u);
  EXPECT_EQ(seen.d, 44u);
  EXPECT_EQ(r, (uint64_t{0xABCD} << 32) | 110u);  // EDX:EAX come back as the method left them
  r = kit::CallDynaClass(leaf.ref(), 1, 2, 3, 4, 0x0123);
  EXPECT_EQ(seen.self, leaf.ref());  // a class method: Self is the class
  EXPECT_EQ(r & 0xFFFFFFFF, 10u);
  EXPECT_EQ(System::_FindDynaInst(&o, 0x0123), reinterpret_cast<void*>(five_args));
  EXPECT_EQ(System::_FindDynaClass(mid.ref(), 0x0F), reinterpret_cast<void*>(mid_paint));
}

// A selector no class provides: _AbstractError, which calls the hook first
// (here it raises, so the test can go on) and would then end with 210.
constexpr DWORD kAbstractException = 0xE0AB5700;
void ZULN_CALL abstract_hook() { RaiseException(kAbstractException, 0, 0, nullptr); }

TEST_F(Dispatch, MissingSelectorGoesToTheAbstractError) {
  Zuln::TProcedure saved = System::AbstractErrorProc;
  System::AbstractErrorProc = abstract_hook;
  static Instance o;
  o = obj_of(leaf);
  struct Case {
    const char* what;
    void (*call)(void*);
  } cases[] = {
      {"_CallDynaInst", [](void*) { kit::CallDynaInst(&o, 0, 0, 0, 0, 0x0BAD); }},
      {"_CallDynaClass", [](void*) { kit::CallDynaClass(leaf.ref(), 0, 0, 0, 0, 0x0BAD); }},
      {"_FindDynaInst", [](void*) { System::_FindDynaInst(&o, 0x0BAD); }},
      {"_FindDynaClass", [](void*) { System::_FindDynaClass(leaf.ref(), 0x0BAD); }},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kit::seh_try(c.call, nullptr), kAbstractException) << c.what;
  System::AbstractErrorProc = saved;
}

// With no hook and no ErrorProc the run-time errors end the program.
TEST(DispatchPrograms, MissingSelectorMarshalCreateAndRefusedOleString) {
  struct Case {
    const char* scene;
    unsigned long code;
  } cases[] = {{"dyna", 210}, {"marshal", 204}, {"widestring", 203}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scene);
    kit::RunResult r = kit::run("prog_errors.exe", c.scene);
    EXPECT_TRUE(testsupport::ended_with_run_error(r, c.code));
    EXPECT_EQ(r.output.find("main\n"), 0u) << r.output;
    EXPECT_EQ(r.output.find("not reached"), std::string::npos) << r.output;
  }
}

TEST_F(Dispatch, MessagesGoUpTheChainOrToDefaultHandler) {
  Instance o = obj_of(leaf);
  struct Case {
    uint16_t id;
    const char* expected;
  } cases[] = {
      {0x0F, "mid_paint 15"},             // the override in TMid, not TBase's
      {0x0100, "base_paint 256"},         // two classes up
      {0xBFFF, "leaf_key 49151"},         // the last number looked up
      {0, "default_handler 0"},           // never looked up, although TBase has 0
      {0xC000, "default_handler 49152"},  // nor from 0xC000 on
      {0xFFFF, "default_handler 65535"},
      {0x0BAD, "default_handler 2989"},  // nobody has it
  };
  for (const Case& c : cases) {
    events.clear();
    Message m{c.id, 0, 0};
    System::TObject_Dispatch(&o, &m);
    EXPECT_EQ(events, std::vector<std::string>{c.expected}) << c.id;
  }
  // TObject's own DefaultHandler does nothing.
  void* plain = System::TObject_Create(const_cast<System::TObjectClass*>(&System::TObject), 1);
  Message m{0x0F, 0, 0};
  System::TObject_Dispatch(plain, &m);
  EXPECT_TRUE(events.size() == 1);  // only the last case's line
  System::TObject_Free(plain);
}

std::vector<uint8_t> ss(const std::string& s) {
  std::vector<uint8_t> r(1 + s.size());
  r[0] = static_cast<uint8_t>(s.size());
  std::memcpy(r.data() + 1, s.data(), s.size());
  return r;
}

TEST_F(Dispatch, MethodAddressAndMethodName) {
  struct Case {
    TClass cls;
    const char* name;
    Zuln::TProcedure expected;
  } cases[] = {
      {base.ref(), "Run", m_run},
      {base.ref(), "rUN", m_run},
      {base.ref(), "stop", m_stop},
      {mid.ref(), "STOP", m_stop},
      {leaf.ref(), "run", m_leaf_run},
      {leaf.ref(), "Stop", m_stop},
      {base.ref(), "\xC3\xA4RGER", m_accent},  // non-ASCII: the identifier comparison decides
      {base.ref(), "Runs", nullptr},
      {base.ref(), "Ru", nullptr},
      {base.ref(), "Rum", nullptr},
      {base.ref(), "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto name = ss(c.name);
    EXPECT_EQ(System::TObject_MethodAddress(c.cls, name.data()),
              reinterpret_cast<void*>(c.expected));
    char16_t* text = nullptr;
    System::UTF8ToUnicodeString(reinterpret_cast<const System::Utf8Text*>(c.name), text);
    EXPECT_EQ(System::TObject_MethodAddress(c.cls, static_cast<const char16_t*>(text)),
              reinterpret_cast<void*>(c.expected));
    System::_UStrClr(text);
  }
  char16_t* name = nullptr;
  System::TObject_MethodName(leaf.ref(), reinterpret_cast<void*>(m_stop), name);
  EXPECT_EQ(std::u16string(name, System::_UStrLen(name)), u"Stop");
  System::TObject_MethodName(base.ref(), reinterpret_cast<void*>(m_accent), name);
  EXPECT_EQ(std::u16string(name, System::_UStrLen(name)), u"\u00C4rger");
  System::TObject_MethodName(base.ref(), reinterpret_cast<void*>(m_leaf_run), name);
  EXPECT_EQ(name, nullptr);
}

TEST_F(Dispatch, TObjectPublishesNothingInTheFirstPart) {
  for (const char* n : {"Create", "Free", "ClassName", "Destroy", "Dispatch", "MethodAddress"}) {
    auto name = ss(n);
    EXPECT_EQ(System::TObject_MethodAddress(&System::TObject, name.data()), nullptr) << n;
  }
  char16_t* name = nullptr;
  System::TObject_MethodName(&System::TObject, reinterpret_cast<void*>(System::TObject_Free), name);
  EXPECT_EQ(name, nullptr);
}

// The extended part: 34 entries, each a method entry with its name, a
// flags word and a virtual index (-11 .. -1 for the eleven virtual slots).
TEST_F(Dispatch, TObjectMethodTableExtendedPart) {
  auto* table = reinterpret_cast<const uint8_t*>(
      System::class_slot(&System::TObject, System::vmtMethodTable));
  ASSERT_NE(table, nullptr);
  uint16_t count, extended;
  std::memcpy(&count, table, 2);
  std::memcpy(&extended, table + 2, 2);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(extended, 34);
  std::vector<std::string> names;
  int virtuals = 0;
  for (int i = 0; i < 34; ++i) {
    const uint8_t* x = table + 4 + 8 * i;
    const uint8_t* entry;
    int16_t vindex;
    std::memcpy(&entry, x, 4);
    std::memcpy(&vindex, x + 6, 2);
    uint16_t rec_size;
    void* address;
    std::memcpy(&rec_size, entry, 2);
    std::memcpy(&address, entry + 2, 4);
    std::string n(reinterpret_cast<const char*>(entry + 7), entry[6]);
    EXPECT_EQ(rec_size, 7 + n.size()) << n;
    EXPECT_NE(address, nullptr) << n;
    names.push_back(n);
    if (vindex != -32768) {
      ++virtuals;
      // The virtual ones hold exactly what TObject's slot holds.
      EXPECT_EQ(reinterpret_cast<uintptr_t>(address),
                System::class_slot(&System::TObject, vindex * 4))
          << n;
    }
  }
  EXPECT_EQ(virtuals, 11);
  EXPECT_EQ(names.front(), "Create");
  EXPECT_EQ(names.back(), "Destroy");
  uint16_t final_count;
  std::memcpy(&final_count, table + 4 + 8 * 34, 2);
  EXPECT_EQ(final_count, 0);
}

TEST_F(Dispatch, FieldAddressUpTheChain) {
  Instance o = obj_of(leaf);
  struct Case {
    const char* name;
    void* expected;
  } cases[] = {{"Gamma", &o.gamma}, {"gamma", &o.gamma}, {"ALPHA", &o.alpha}, {"beta", &o.beta},
               {"Delta", nullptr},  {"Gamm", nullptr},   {"", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto name = ss(c.name);
    EXPECT_EQ(System::TObject_FieldAddress(&o, name.data()), c.expected);
    char16_t* text = nullptr;
    System::UTF8ToUnicodeString(reinterpret_cast<const System::Utf8Text*>(c.name), text);
    EXPECT_EQ(System::TObject_FieldAddress(&o, static_cast<const char16_t*>(text)), c.expected);
    System::_UStrClr(text);
  }
  Instance m = obj_of(mid);  // TMid has no table of its own: TBase's answers
  auto alpha = ss("alpha");
  EXPECT_EQ(System::TObject_FieldAddress(&m, alpha.data()), &m.alpha);
  auto gamma = ss("gamma");
  EXPECT_EQ(System::TObject_FieldAddress(&m, gamma.data()), nullptr);
  // A table whose count is 0 has no class-table pointer after it.
  kit::FieldTable empty({});
  kit::ClassRecord c;
  kit::derive_class(c, "TNone", sizeof(Instance), base.ref());
  c.slot(System::vmtFieldTable) = reinterpret_cast<uintptr_t>(empty.data());
  Instance n = obj_of(c);
  EXPECT_EQ(System::TObject_FieldAddress(&n, alpha.data()), &n.alpha);
}

TEST(TMethodOrder, DataFirstThenCodeUnsigned) {
  auto p = [](uintptr_t v) { return reinterpret_cast<void*>(v); };
  // {Code, Data}
  struct Case {
    System::TMethod l, r;
    int order;
  } cases[] = {
      {{p(1), p(0x100)}, {p(1), p(0x100)}, 0},
      {{p(2), p(0x100)}, {p(1), p(0x100)}, 1},        // equal Data: Code decides
      {{p(1), p(0x100)}, {p(1), p(0x80000000)}, -1},  // Data above 2^31 sorts high
      {{p(0x90000000), p(7)}, {p(1), p(7)}, 1},       // Code above 2^31 sorts high
      {{p(5), nullptr}, {p(1), p(0x10)}, -1},         // nil Data before any object
      {{p(0xFFFFFFFF), p(0x80000001)}, {p(0xFFFFFFFF), p(0x80000000)}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    EXPECT_EQ(System::TMethod_Equal(c.l, c.r), c.order == 0);
    EXPECT_EQ(System::TMethod_NotEqual(c.l, c.r), c.order != 0);
    EXPECT_EQ(System::TMethod_LessThan(c.l, c.r), c.order < 0);
    EXPECT_EQ(System::TMethod_LessThanOrEqual(c.l, c.r), c.order <= 0);
    EXPECT_EQ(System::TMethod_GreaterThan(c.l, c.r), c.order > 0);
    EXPECT_EQ(System::TMethod_GreaterThanOrEqual(c.l, c.r), c.order >= 0);
    EXPECT_EQ(System::TMethod_LessThan(c.r, c.l), c.order > 0);
  }
}

}  // namespace
