// _IntfClear, _IntfCopy and _IntfAddRef against a hand-made interface whose
// _AddRef and _Release log what they see.

#include <gtest/gtest.h>
#include <zuln/zuln.h>

#include <string>

namespace {

struct Fake;
std::string log_text;
void** watched;  // the variable _Release inspects

struct Fake {
  // Must come first: a reference points at a word holding the method table, so &a itself serves as
  // an interface reference.
  void** vtable;
  int count;
  char name;
};

int32_t ZULN_STDCALL fake_query(void*, const System::TGUID*, void** obj) {
  *obj = nullptr;
  return static_cast<int32_t>(0x80004002);
}
int32_t ZULN_STDCALL fake_addref(void* self) {
  auto* f = static_cast<Fake*>(self);
  log_text += std::string("+") + f->name;
  return ++f->count;
}
// Logs the state of the watched variable at the moment of the call, and frees nothing at 0, so
// tests can still read the count.
int32_t ZULN_STDCALL fake_release(void* self) {
  auto* f = static_cast<Fake*>(self);
  log_text += std::string("-") + f->name;
  if (watched != nullptr) log_text += *watched == nullptr ? "(nil)" : "(set)";
  return --f->count;
}
void* fake_vtable[3] = {reinterpret_cast<void*>(fake_query), reinterpret_cast<void*>(fake_addref),
                        reinterpret_cast<void*>(fake_release)};

struct IntfRef : testing::Test {
  // The initial count of 1 stands for the reference that a test's variable holds from the start.
  Fake a{fake_vtable, 1, 'a'};
  Fake b{fake_vtable, 1, 'b'};
  void SetUp() override {
    log_text.clear();
    watched = nullptr;
  }
};

TEST_F(IntfRef, ClearReleasesAfterTheVariableIsNil) {
  void* v = &a;
  watched = &v;
  EXPECT_EQ(System::_IntfClear(v), &v);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(log_text, "-a(nil)");
  EXPECT_EQ(a.count, 0);
}

TEST_F(IntfRef, ClearOfNilCallsNothing) {
  void* v = nullptr;
  EXPECT_EQ(System::_IntfClear(v), &v);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(log_text, "");
}

// The log shows the order: b is counted, the variable is set, and only then is a released.
TEST_F(IntfRef, CopyCountsTheNewBeforeReleasingTheOld) {
  void* v = &a;
  watched = &v;
  System::_IntfCopy(v, &b);
  EXPECT_EQ(v, &b);
  EXPECT_EQ(log_text, "+b-a(set)");
  EXPECT_EQ(a.count, 0);
  EXPECT_EQ(b.count, 2);
}

// Counting first takes a from 1 to 2 and back to 1. Releasing first would pass through 0 and
// destroy a real object that is still in use.
TEST_F(IntfRef, CopyOntoItselfKeepsTheCount) {
  void* v = &a;
  System::_IntfCopy(v, v);
  EXPECT_EQ(v, &a);
  EXPECT_EQ(log_text, "+a-a");
  EXPECT_EQ(a.count, 1);
}

TEST_F(IntfRef, CopyWithNilOnEitherSide) {
  void* v = nullptr;
  System::_IntfCopy(v, &a);
  EXPECT_EQ(v, &a);
  System::_IntfCopy(v, nullptr);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(log_text, "+a-a");
  EXPECT_EQ(a.count, 1);
}

// The nil call logs nothing, so the single "+a" comes from the second call.
TEST_F(IntfRef, AddRefCountsOnlyWhenSet) {
  System::_IntfAddRef(nullptr);
  System::_IntfAddRef(&a);
  EXPECT_EQ(log_text, "+a");
  EXPECT_EQ(a.count, 2);
}

}  // namespace
