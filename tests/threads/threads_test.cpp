// Threads started by the run-time, the hooks around them, the 64-bit
// atomics, and thread storage for a thread the package never saw attach.

#include <gtest/gtest.h>
#include <kit/kit.h>

#include <windows.h>

#include <cstring>

namespace {

int32_t ZULN_CALL returns_parameter(void* p) {
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(p));
}

DWORD wait_exit_code(uintptr_t handle) {
  HANDLE h = reinterpret_cast<HANDLE>(handle);
  WaitForSingleObject(h, INFINITE);
  DWORD code = 0;
  GetExitCodeThread(h, &code);
  CloseHandle(h);
  return code;
}

TEST(Threads, ThreadFunctionResultIsTheExitCodeAndIsMultiThreadIsSet) {
  uint32_t id = 0;
  uintptr_t h =
      System::BeginThread(nullptr, 0, returns_parameter, reinterpret_cast<void*>(42), 0, id);
  ASSERT_NE(h, 0u);
  EXPECT_NE(id, 0u);
  EXPECT_TRUE(System::IsMultiThread);
  EXPECT_EQ(wait_exit_code(h), 42u);
}

int32_t end_seen;
void ZULN_CALL note_end(int32_t code) { end_seen = code; }
int32_t ZULN_CALL ends_itself(void*) { System::EndThread(7); }

TEST(Threads, EndThreadCallsTheHookThenEndsWithTheCode) {
  end_seen = 0;
  System::SystemThreadEndProc = note_end;
  uint32_t id;
  uintptr_t h = System::BeginThread(nullptr, 0, ends_itself, nullptr, 0, id);
  EXPECT_EQ(wait_exit_code(h), 7u);
  System::SystemThreadEndProc = nullptr;
  EXPECT_EQ(end_seen, 7);
}

// ThreadWrapper frees the record it receives, so a hook's record comes from
// the memory manager too.
void* ZULN_CALL make_record(System::TThreadFunc f, void* p) {
  auto* rec = static_cast<System::TThreadRec*>(System::_GetMem(sizeof(System::TThreadRec)));
  rec->Func = f;
  rec->Parameter = static_cast<char*>(p) + 1;  // visibly the hook's record
  return rec;
}
int32_t ZULN_CALL report_parameter(void* p) {
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(p));
}

TEST(Threads, SystemThreadFuncProcRecordReachesTheThreadUnchanged) {
  System::SystemThreadFuncProc = make_record;
  uint32_t id;
  uintptr_t h =
      System::BeginThread(nullptr, 0, report_parameter, reinterpret_cast<void*>(100), 0, id);
  System::SystemThreadFuncProc = nullptr;
  EXPECT_EQ(wait_exit_code(h), 101u);
}

TEST(Threads, FailedCreationReturnsZero) {
  uint32_t id = 5;
  // A stack reservation no 32-bit process can have.
  uintptr_t h = System::BeginThread(nullptr, 0xF0000000u, returns_parameter, nullptr,
                                    STACK_SIZE_PARAM_IS_A_RESERVATION, id);
  EXPECT_EQ(h, 0u);
}

TEST(Atomics, IncrementAndExchangeOnSixtyFourBits) {
  struct Case {
    int64_t start, delta, after;
  } cases[] = {
      {0, 1, 1},
      {0xFFFFFFFFLL, 1, 0x100000000LL},   // carry into the high half
      {0x100000000LL, -1, 0xFFFFFFFFLL},  // borrow from it
      {5, -7, -2},
      {INT64_MAX, 1, INT64_MIN},
  };
  for (const Case& c : cases) {
    int64_t t = c.start;
    EXPECT_EQ(System::_AtomicIncInt64(t, c.delta), c.after);
    EXPECT_EQ(t, c.after);
    EXPECT_EQ(System::_AtomicXchgInt64(t, c.start), c.after);
    EXPECT_EQ(t, c.start);
  }
}

int64_t shared_counter = 0;
DWORD WINAPI add_many(void*) {
  for (int i = 0; i < 100000; ++i) System::_AtomicIncInt64(shared_counter, 0x100000001LL);
  return 0;
}

TEST(Atomics, ConcurrentIncrementsAreNotLost) {
  // Each step carries into both halves, so a torn update shows.
  HANDLE t[4];
  for (HANDLE& h : t) h = CreateThread(nullptr, 0, add_many, nullptr, 0, nullptr);
  for (HANDLE h : t) {
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }
  EXPECT_EQ(shared_counter, 400000LL * 0x100000001LL);
}

// What a thread started after the package was loaded finds, read before it
// makes any call into the package (the thread attach must have made its
// block) and then through _GetTls.
struct NewThreadView {
  void* slot_at_start;  // the TLS slot's value, through the OS alone
  void* block;          // SysInit::_GetTls()
  unsigned char bytes[16];
  int32_t io_result;
};
DWORD WINAPI look_at_own_block(void* p) {
  auto* v = static_cast<NewThreadView*>(p);
  v->slot_at_start = TlsGetValue(static_cast<DWORD>(SysInit::TlsIndex));
  v->block = SysInit::_GetTls();
  std::memcpy(v->bytes, v->block, sizeof v->bytes);
  v->io_result = System::IOResult();
  return 0;
}

TEST(ThreadStorage, AThreadStartedLaterHasItsOwnZeroedBlockFromItsAttach) {
  System::SetInOutRes(77);  // the main thread's block is not zero
  auto* main_block = static_cast<SysInit::TThreadVars*>(SysInit::_GetTls());
  ASSERT_EQ(main_block->InOutRes, 77);
  NewThreadView v{};
  std::memset(v.bytes, 0xEE, sizeof v.bytes);
  HANDLE t = CreateThread(nullptr, 0, look_at_own_block, &v, 0, nullptr);
  ASSERT_NE(t, nullptr);
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  EXPECT_NE(v.slot_at_start, nullptr) << "no block made at thread attach";
  EXPECT_EQ(v.block, v.slot_at_start);
  EXPECT_NE(v.block, static_cast<void*>(main_block));
  for (unsigned char b : v.bytes) EXPECT_EQ(b, 0);
  EXPECT_EQ(v.io_result, 0);
  EXPECT_EQ(System::IOResult(), 77) << "the main thread's result is its own";
}

TEST(ThreadStorage, ThreadThatPredatesThePackageGetsACleanBlock) {
  kit::RunResult r = kit::run("host_late_load.exe");
  EXPECT_EQ(r.exit_code, 0u) << r.output;
  EXPECT_EQ(r.output, "block clean 1\r\nIOResult 0\r\n");
}

}  // namespace
