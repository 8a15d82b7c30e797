// Reference counts under contention: several threads share one string,
// assign and clear it, un-share copies of it; the count must come back
// exactly and the characters stay intact.

#include "fixture.h"

#include <vector>

namespace {

using namespace strtest;

struct Shared {
  char16_t* value;
  char* bytes;
  volatile LONG start;
  int rounds;
};

int32_t ZULN_CALL hammer(void* p) {
  auto* s = static_cast<Shared*>(p);
  while (s->start == 0) YieldProcessor();
  char16_t* locals[8] = {};
  char* alocals[4] = {};
  for (int i = 0; i < s->rounds; ++i) {
    for (char16_t*& l : locals) System::_UStrAsg(l, s->value);
    System::_UStrLAsg(locals[i % 8], s->value);
    for (char*& l : alocals) System::_LStrAsg(l, s->bytes);
    // Un-sharing takes a private copy, leaving the shared block alone.
    System::UniqueString(locals[3]);
    locals[3][0] = u'X';
    System::_UStrArrayClr(locals, 8);
    System::_LStrArrayClr(alocals, 4);
  }
  return 0;
}

TEST(Threads, ConcurrentAssignAndClearKeepTheCountRight) {
  Shared s{heap_u(u"the shared string"), heap_a("bytes", 1252), 0, 20000};
  std::vector<HANDLE> threads;
  // Threads of the run-time (BeginThread), so the allocator locks.
  for (int i = 0; i < 4; ++i) {
    uint32_t id;
    threads.push_back(reinterpret_cast<HANDLE>(System::BeginThread(nullptr, 0, hammer, &s, 0, id)));
  }
  InterlockedExchange(&s.start, 1);
  for (int i = 0; i < 200000; ++i) {
    char16_t* mine = nullptr;
    System::_UStrAsg(mine, s.value);
    System::_UStrClr(mine);
  }
  WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE);
  for (HANDLE h : threads) CloseHandle(h);
  EXPECT_EQ(header(s.value).refCnt, 1);
  EXPECT_EQ(header(s.bytes).refCnt, 1);
  EXPECT_EQ(u(s.value), u"the shared string");
  System::_UStrClr(s.value);
  System::_LStrClr(s.bytes);
}

}  // namespace
