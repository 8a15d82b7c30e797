// zuln-mt in its static form, linked into this test program and installed
// by the tests themselves: the size classes it hands out, blocks of the
// package allocated before it was installed, a thread's cache returned at
// its detach, the bounds of a cache, and the shutdown through its child
// program (prog_mt.exe, the DLL form) with the leak report.

#include <gtest/gtest.h>
#include <kit/kit.h>
#include <kit/rng.h>
#include <zuln/mt.h>

#include <windows.h>

#include <string>
#include <vector>

#include "../memory/memory_support.h"

namespace {

// Blocks the package counts as allocated, in all three classes.
struct Counts {
  uint32_t small = 0, medium = 0, large = 0;
  bool operator==(const Counts&) const = default;
};
Counts package_counts() {
  static System::TMemoryManagerState s;
  System::GetMemoryManagerState(&s);
  Counts c;
  for (const System::TSmallBlockTypeState& t : s.SmallBlockTypeStates)
    c.small += t.AllocatedBlockCount;
  c.medium = s.AllocatedMediumBlockCount;
  c.large = s.AllocatedLargeBlockCount;
  return c;
}
std::ostream& operator<<(std::ostream& o, const Counts& c) {
  return o << "{small " << c.small << ", medium " << c.medium << ", large " << c.large << "}";
}

ZulnMt::CacheTotals totals() {
  ZulnMt::CacheTotals t;
  ZulnMt::GetCacheTotals(&t);
  return t;
}

// Every test starts and ends with the module installed and this thread's
// cache empty.
class Module : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ZulnMt::Install());
    ZulnMt::Flush();
  }
  void TearDown() override {
    ZulnMt::Flush();
    memtest::expect_consistent("after the test");
  }
};

// ---- installing ----------------------------------------------------------------

TEST_F(Module, InstallsItsTableAndRestoresThePackagesOnUninstall) {
  EXPECT_TRUE(ZulnMt::Installed());
  EXPECT_TRUE(System::IsMemoryManagerSet());
  System::TMemoryManagerEx t;
  System::GetMemoryManager(&t);
  EXPECT_NE(t.GetMem, memtest::exported<decltype(t.GetMem)>("System::SysGetMem"));
  // The expected-leak entries are the package's own list.
  void* leak = System::_GetMem(60);
  EXPECT_TRUE(System::RegisterExpectedMemoryLeak(leak));
  EXPECT_TRUE(System::SysUnregisterExpectedMemoryLeak(leak));
  EXPECT_FALSE(System::UnregisterExpectedMemoryLeak(leak));
  System::_FreeMem(leak);

  void* kept = System::_GetMem(40);
  System::_FreeMem(System::_GetMem(24));  // one block in this thread's cache
  EXPECT_GE(totals().blocks, 1u);
  ZulnMt::Uninstall();
  EXPECT_FALSE(ZulnMt::Installed());
  EXPECT_FALSE(System::IsMemoryManagerSet());
  EXPECT_EQ(totals().blocks, 0u) << "uninstalling returns every cached block";
  EXPECT_EQ(totals().depot_blocks, 0u);
  System::_FreeMem(kept);  // a block of the module freed by the package alone
  memtest::expect_consistent("uninstalled");
  ASSERT_TRUE(ZulnMt::Install());
}

TEST_F(Module, RefusesToSitOnAnotherManager) {
  ZulnMt::Uninstall();
  System::TMemoryManagerEx builtin;
  System::GetMemoryManager(&builtin);
  System::TMemoryManagerEx other = builtin;
  other.AllocMem = System::DefaultAllocMem;  // any entry changed: another manager
  System::SetMemoryManager(&other);
  EXPECT_FALSE(ZulnMt::Install());
  EXPECT_FALSE(ZulnMt::Installed());
  System::SetMemoryManager(&builtin);
  EXPECT_TRUE(ZulnMt::Install());
  EXPECT_TRUE(ZulnMt::Install()) << "a second install is a no-op";
}

// Blocks of every class allocated by the package before the module was
// installed are freed and resized through it.
TEST_F(Module, FreesBlocksAllocatedBeforeItWasInstalled) {
  ZulnMt::Uninstall();
  const Counts before = package_counts();
  const int32_t sizes[] = {1, 12, 13, 100, 2604, 2605, 100000, 264748, 264749, 1000000};
  std::vector<void*> early;
  for (int32_t s : sizes) early.push_back(System::_GetMem(s));
  for (int32_t s : sizes) early.push_back(System::_GetMem(s));
  ASSERT_TRUE(ZulnMt::Install());
  for (size_t i = 0; i < early.size(); ++i) {
    if (i % 2 == 0) {
      EXPECT_EQ(System::FreeMemory(early[i]), 0) << "size " << sizes[i % 10];
    } else {
      void* p = System::ReallocMemory(early[i], sizes[i % 10] + 50);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(System::FreeMemory(p), 0);
    }
  }
  ZulnMt::Flush();
  EXPECT_EQ(package_counts(), before);
}

// ---- what it hands out -----------------------------------------------------------

// Every small request gets the block type the package alone gives it; a
// switch to 16-byte alignment holds at once for every block handed out,
// blocks cached before it included, and the package's choice of type is
// followed from the next refill on; medium and large go straight through.
TEST_F(Module, HandsOutThePackagesBlockTypeForEverySize) {
  const System::TMinimumBlockAlignment alignments[] = {System::mba8Byte, System::mba16Byte,
                                                       System::mba8Byte};
  for (System::TMinimumBlockAlignment a : alignments) {
    // Blocks of every type wait in this thread's cache across the switch.
    std::vector<void*> warm;
    for (int32_t size = 0; size <= 2604; size += 8) warm.push_back(System::GetMemory(size));
    for (void* p : warm) System::FreeMemory(p);
    System::SetMinimumBlockAlignment(a);
    for (int32_t size = 0; size <= 2604; ++size) {
      void* ours = System::GetMemory(size);
      ASSERT_NE(ours, nullptr);
      ASSERT_GE(memtest::info_of(ours).block_size, static_cast<uint32_t>(size) + 4)
          << "size " << size;
      if (a == System::mba16Byte)
        ASSERT_EQ(reinterpret_cast<uintptr_t>(ours) % 16, 0u) << "size " << size;
      System::FreeMemory(ours);
    }
    ZulnMt::Flush();
    for (int32_t size = 0; size <= 2604; ++size) {
      void* ours = System::GetMemory(size);
      void* package = System::SysGetMem(size);
      memtest::BlockInfo o = memtest::info_of(ours), p = memtest::info_of(package);
      ASSERT_EQ(o.cls, memtest::Class::small) << "size " << size;
      ASSERT_EQ(o.block_size, p.block_size) << "size " << size << " alignment " << int(a);
      System::FreeMemory(ours);
      System::SysFreeMem(package);
    }
  }
  System::SetMinimumBlockAlignment(System::mba8Byte);
  struct Case {
    int32_t size;
    memtest::Class cls;
  } cases[] = {{2605, memtest::Class::medium},
               {264748, memtest::Class::medium},
               {264749, memtest::Class::large},
               {3000000, memtest::Class::large}};
  for (const Case& c : cases) {
    void* p = System::GetMemory(c.size);
    EXPECT_EQ(memtest::info_of(p).cls, c.cls) << c.size;
    EXPECT_EQ(System::FreeMemory(p), 0);
  }
  EXPECT_EQ(System::GetMemory(-1), nullptr);
}

TEST_F(Module, AllocMemZeroesAReusedBlock) {
  const int32_t sizes[] = {1, 12, 100, 2604, 5000, 300000};
  for (int32_t s : sizes) {
    auto* dirty = static_cast<uint8_t*>(System::GetMemory(s));
    memset(dirty, 0xAB, s);
    System::FreeMemory(dirty);  // small ones wait in this thread's cache
    auto* p = static_cast<uint8_t*>(System::AllocMem(s));
    for (int32_t i = 0; i < s; ++i) ASSERT_EQ(p[i], 0) << "size " << s << " byte " << i;
    System::FreeMemory(p);
  }
}

TEST_F(Module, ASecondFreeOfACachedBlockIsRefused) {
  void* p = System::GetMemory(40);
  EXPECT_EQ(System::FreeMemory(p), 0);
  EXPECT_EQ(System::FreeMemory(p), -1);
  EXPECT_EQ(memtest::runtime_error_of([&] { System::_FreeMem(p); }), System::reInvalidPtr);
  // A live block whose second word happens to hold the module's mark is
  // still freed (and handed out next, the bin being a stack).
  auto* q = static_cast<uint32_t*>(System::GetMemory(40));
  auto* r = static_cast<uint32_t*>(System::GetMemory(40));
  System::FreeMemory(r);
  const uint32_t key = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(r)) ^ r[1];
  q[1] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(q)) ^ key;
  EXPECT_EQ(System::FreeMemory(q), 0);
  EXPECT_EQ(System::GetMemory(40), q);
  EXPECT_EQ(System::GetMemory(40), r);
  System::FreeMemory(q);
  System::FreeMemory(r);
}

// ---- bounds ----------------------------------------------------------------------

// A thread that frees far more than it allocates keeps a bounded cache (at
// most 128 blocks a type and about 256 KiB in all); the depot keeps at most
// four chains of half a bin each per type; nothing else is held back.
TEST_F(Module, AThreadsCacheAndTheDepotAreBounded) {
  const Counts before = package_counts();
  std::vector<void*> blocks;
  kit::Rng rng{99};
  for (int i = 0; i < 20000; ++i)
    blocks.push_back(System::GetMemory(static_cast<int32_t>(rng.below(2605))));
  for (void* p : blocks) System::FreeMemory(p);
  ZulnMt::CacheTotals t = totals();
  EXPECT_LE(t.bytes, 256u * 1024 + 2608);
  EXPECT_LE(t.blocks, 55u * 128);
  EXPECT_LE(t.depot_blocks, 55u * 4 * 64);
  EXPECT_LE(t.depot_bytes, 55u * 4 * 8192 + 4 * 4 * 2608);  // a chain of the large types: 4 blocks
  EXPECT_GT(t.depot_blocks, 0u) << "20,000 frees on one thread spill chains into the depot";
  EXPECT_EQ(package_counts().small - before.small, t.blocks + t.depot_blocks)
      << "every block the package still counts is in the cache or the depot";
  blocks.clear();
  for (int i = 0; i < 5000; ++i) System::FreeMemory(System::GetMemory(16));
  EXPECT_LE(totals().blocks, t.blocks + 128);
}

// ---- threads ---------------------------------------------------------------------

struct Job {
  int blocks;
  bool free_them;
  std::vector<void*> left;
};

int32_t ZULN_CALL churn(void* arg) {
  auto* job = static_cast<Job*>(arg);
  kit::Rng rng{static_cast<uint32_t>(job->blocks) | 1};
  std::vector<void*> mine;
  for (int i = 0; i < job->blocks; ++i)
    mine.push_back(System::_GetMem(static_cast<int32_t>(1 + rng.below(2604))));
  if (job->free_them)
    for (void* p : mine) System::_FreeMem(p);
  else
    job->left = mine;
  return 0;
}
DWORD WINAPI os_churn(void* arg) { return static_cast<DWORD>(churn(arg)); }

// A thread's cache goes back to the package when the thread ends, whether
// BeginThread or the OS made it.
TEST_F(Module, AThreadsCacheGoesBackAtItsDetach) {
  for (bool os : {false, true}) {
    const Counts before = package_counts();
    const uint32_t caches = totals().caches;
    Job job{3000, true, {}};
    uint32_t id;
    HANDLE t = os ? CreateThread(nullptr, 0, os_churn, &job, 0, nullptr)
                  : reinterpret_cast<HANDLE>(System::BeginThread(nullptr, 0, churn, &job, 0, id));
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    ZulnMt::Flush();  // BeginThread's record came from this thread's cache
    EXPECT_EQ(totals().caches, caches) << (os ? "CreateThread" : "BeginThread");
    EXPECT_EQ(package_counts(), before) << (os ? "CreateThread" : "BeginThread");
  }
}

// A thread allocates and ends without freeing; the main thread frees its
// blocks later, and they come back into the main thread's cache.
TEST_F(Module, BlocksOfAThreadThatEndedAreFreedByAnother) {
  const Counts before = package_counts();
  Job job{3000, false, {}};
  uint32_t id;
  HANDLE t = reinterpret_cast<HANDLE>(System::BeginThread(nullptr, 0, churn, &job, 0, id));
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  ZulnMt::Flush();
  ASSERT_EQ(job.left.size(), 3000u);
  EXPECT_EQ(package_counts().small - before.small, 3000u) << "the ended thread's cache went back";
  for (void* p : job.left) EXPECT_EQ(System::FreeMemory(p), 0);
  memtest::expect_consistent("after the foreign frees");
  ZulnMt::Flush();
  EXPECT_EQ(package_counts(), before);
}

// ---- the DLL form and the shutdown ---------------------------------------------------

const std::string kTitle = "Unexpected Memory Leak\r\n";
const std::string kHeader = "An unexpected memory leak has occurred. ";
const std::string kSmall = "The unexpected small block leaks are:\r\n";
const std::string kLarge = "The sizes of unexpected leaked medium and large blocks are: ";

// The leak report at the program's end lists exactly what the scene
// leaked on purpose: the module's caches went back before the scan.
TEST(ModuleDll, TheLeakReportListsOnlyTheBlocksLeftOnPurpose) {
  struct Case {
    const char* scene;
    const char* output;
    std::string report;
  } cases[] = {
      {"stress", "stress installed 1 multithread 0 faults 0 walk 0\n",
       kTitle + kHeader + kSmall + "\r\n1 - 12 bytes: Unknown x 2\r\n\r\n" + kLarge + "2860\r\n"},
      {"single", "single installed 1 multithread 0 faults 0 walk 0\n", ""},
      {"osthreads", "osthreads installed 1 multithread 0 faults 0 walk 0\n", ""},
  };
  for (const Case& c : cases) {
    kit::RunResult r = kit::run("prog_mt.exe", c.scene, false, true);
    EXPECT_EQ(r.exit_code, 0) << c.scene;
    EXPECT_EQ(r.text(), c.output) << c.scene;
    EXPECT_EQ(r.errors, c.report) << c.scene;
  }
}

}  // namespace
