// The leak report, the heap statistics, the memory map and the shutdown:
// whole reports as golden texts from child programs (prog_heap), the
// statistics of a fresh allocator, and in-process checks of GetObjectClass
// and the memory map.

#include <gtest/gtest.h>

#include <kit/classes.h>
#include <kit/kit.h>

#include <windows.h>

#include <string>
#include <vector>

#include "walk.h"

using namespace System;

namespace {

// Checks the heap from two sides: child programs run one scene each and have their exit code,
// output and error text compared with literals, while other tests call the heap functions inside
// this process. Reports and the figures of a fresh allocator need a process of their own, since
// they describe its whole heap. Tests in this process therefore compare before with after, or
// compare the reported figures with an independent count. The constants below are the fixed pieces
// from which expected reports are put together, in the order title, header, small blocks, large
// blocks.
const std::string kHeader = "An unexpected memory leak has occurred. ";
const std::string kSmall = "The unexpected small block leaks are:\r\n";
const std::string kLarge = "The sizes of unexpected leaked medium and large blocks are: ";
const std::string kTitle = "Unexpected Memory Leak\r\n";

struct ReportCase {
  const char* scene;
  std::string report;  // what reaches standard error; empty: nothing
};

// A size range covers the requests that land in one block type, each block giving 4 bytes to its
// header. The 24-byte type holds 20, and the 16-byte type below it holds 12, hence "13 - 20". In
// the mba16 scene the range runs on to 28, which is a 32-byte block following directly on the
// 16-byte one. Without small leaks the small heading is absent, but the blank lines before the
// large list stay.
const ReportCase kReports[] = {
    {"nothing", ""},
    {"ustring10", kTitle + kHeader + kSmall + "\r\n29 - 36 bytes: UnicodeString x 1\r\n"},
    {"ansictl", kTitle + kHeader + kSmall + "\r\n13 - 20 bytes: Unknown x 1\r\n"},
    {"objects",
     kTitle + kHeader + kSmall + "\r\n13 - 20 bytes: TLeakB x 1, TLeakA x 2, Unknown x 1\r\n"},
    {"boundary",
     kTitle + kHeader + kSmall + "\r\n29 - 36 bytes: UnicodeString x 1, Unknown x 1\r\n"},
    {"medium", kTitle + kHeader + "\r\n\r\n" + kLarge + "2860\r\n"},
    {"large", kTitle + kHeader + "\r\n\r\n" + kLarge + "327660\r\n"},
    {"example", kTitle + kHeader + kSmall +
                    "\r\n1 - 12 bytes: Unknown x 1\r\n13 - 20 bytes: UnicodeString x 2" +
                    "\r\n\r\n" + kLarge + "2860\r\n"},
    {"registered", ""},
    {"twice", ""},
    {"mba16", kTitle + kHeader + kSmall + "\r\n13 - 28 bytes: Unknown x 1\r\n"},
};

TEST(LeakReport, WholeReportsAsGoldenTexts) {
  for (const ReportCase& c : kReports) {
    kit::RunResult r = kit::run("prog_heap.exe", c.scene, false, true);
    // A leak changes only the report, so leaking scenes are expected to exit with 0 as well.
    EXPECT_EQ(r.exit_code, 0u) << c.scene;
    EXPECT_EQ(r.errors, c.report) << c.scene;
    EXPECT_EQ(r.output, "") << c.scene;
  }
}

// Here the title becomes the caption, so the text starts at the header, and the report's closing
// line break lands before the bracket.
TEST(LeakReport, OutsideAConsoleATaskModalErrorBox) {
  kit::RunResult r = kit::run("prog_heap.exe", "ustring10 box", false, true);
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(r.errors, "");
  // MB_TASKMODAL | MB_ICONERROR, no owner window.
  EXPECT_EQ(r.output, "box style 00002010 title [Unexpected Memory Leak]\ntext [" + kHeader +
                          kSmall + "\r\n29 - 36 bytes: UnicodeString x 1\r\n]\n");
}

TEST(LeakReport, At253ClassesTheRestCountAsUnknown) {
  kit::RunResult r = kit::run("prog_heap.exe", "classes300", false, true);
  std::string line = "\r\n13 - 20 bytes: ";
  // Classes are expected from the highest number down to TC001. Of the scene's 300 objects, 300 -
  // 253 = 47 are left for the Unknown entry that ends the line.
  for (int i = 253; i >= 1; --i) {
    char name[32];
    std::snprintf(name, sizeof name, "TC%03d x 1, ", i);
    line += name;
  }
  line += "Unknown x 47";
  EXPECT_EQ(r.errors, kTitle + kHeader + kSmall + line + "\r\n");
}

TEST(LeakReport, At4096MediumAndLargeLeaksTheListStops) {
  kit::RunResult r = kit::run("prog_heap.exe", "medium5000", false, true);
  std::string sizes = "2860";
  // The first size stands outside the loop so that separators come only between entries: 1 + 4095
  // = 4096 sizes.
  for (int i = 1; i < 4096; ++i) sizes += ", 2860";
  EXPECT_EQ(r.errors, kTitle + kHeader + "\r\n\r\n" + kLarge + sizes + "\r\n");
}

TEST(LeakReport, TheTextStopsPast30719BytesAndKeepsItsFooter) {
  kit::RunResult r = kit::run("prog_heap.exe", "cut", false, true);
  // Has to stop the test on failure: substr below throws if the error text is shorter than the
  // title.
  ASSERT_EQ(r.errors.compare(0, kTitle.size(), kTitle), 0);
  const std::string text = r.errors.substr(kTitle.size());
  // Keeps size() - 2 from wrapping around on an empty or one-character text.
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  const std::string body = text.substr(0, text.size() - 2);
  // Entries are added while the text is shorter than 30720 bytes: the body
  // reaches that length, and without its last entry it was shorter.
  EXPECT_GE(body.size(), 30720u);
  // The offset of the last separator is the length the body had before its final entry, so it
  // tells whether that entry was still allowed.
  const size_t last = body.rfind(", ");
  ASSERT_NE(last, std::string::npos);
  EXPECT_LT(last, 30720u);
  // The limit is tested before an entry is added, so the body may overshoot it, but by no more
  // than one entry; 100 bytes leaves room for that.
  EXPECT_LT(body.size(), 30720u + 100u);
  EXPECT_EQ(body.find("Unknown"), std::string::npos) << "the cut comes before Unknown";
}

TEST(ExpectedLeaks, TheListHolds16382Entries) {
  kit::RunResult r = kit::run("prog_heap.exe", "listfull", false, true);
  // Registration 16383 is refused; removing one entry makes room, and the next registration
  // succeeds again.
  EXPECT_EQ(r.output, "registered 16382, then 0\nunregistered 1\nagain 1\n");
  EXPECT_EQ(r.errors, "");
  EXPECT_EQ(r.exit_code, 0u);
}

TEST(ExpectedLeaks, NoAddressSpaceForTheListAnswersFalseBothWays) {
  kit::RunResult r = kit::run("prog_heap.exe", "listrefused", false, true);
  // Unregistering is tried both before and after the refused registration, so a list that was
  // never created has to answer 0 at either point.
  EXPECT_EQ(r.output, "unregister before 0\nregister 0\nunregister 0\n");
  EXPECT_EQ(r.exit_code, 0u);
}

// ---- statistics of a fresh allocator --------------------------------------------------

struct StateCase {
  const char* scene;
  // The text before the map line. On a heap line, total free is the sum of the three figures after
  // it, and overhead is what remains of the address space. For one100, 29380 + 0 + 1281200 =
  // 1310580 and 1310720 - 100 - 1310580 = 40. For large264749, 327680 - 264749 = 62931.
  const char* expected;
};

// The type-104 pool: 283 blocks of 104 bytes need 29432 + 32 bytes, rounded
// to the medium size 29488; the medium pool's feed keeps 1310688 - 29488.
const StateCase kStates[] = {
    {"fresh",
     "medium 0/0/0 large 0/0/0\n"
     "heap 0 0 0 0 0 0 0 0 0 0\n"},
    {"one100",
     "type 104/100: 1 blocks, 29488 reserved\n"
     "medium 0/0/1281216 large 0/0/0\n"
     "heap 1310720 0 1310720 100 1310580 29380 0 1281200 40 0\n"},
    {"large264749",
     "medium 0/0/0 large 1/264749/327680\n"
     "heap 327680 0 327680 264749 0 0 0 0 62931 0\n"},
};

// The map line: counts of csUnallocated .. csSysReserved; ours (csAllocated)
// and csReserved are checked, the OS's own counts vary.
void split_map_line(const std::string& out, std::string& rest, unsigned counts[5]) {
  // The ASSERT macros work only in functions returning void, which is why the results are handed
  // back through the parameters.
  const size_t at = out.find("map ");
  ASSERT_NE(at, std::string::npos) << out;
  // Everything before the map line, including the line break that ends the heap line, so it can be
  // compared whole with the expected text.
  rest = out.substr(0, at);
  ASSERT_EQ(std::sscanf(out.c_str() + at, "map %u %u %u %u %u", &counts[0], &counts[1], &counts[2],
                        &counts[3], &counts[4]),
            5);
}

TEST(HeapState, EdgeValuesOfAFreshAllocator) {
  // Indexed in step with kStates, so a new scene needs an entry at the same position. The counts
  // are reserved bytes divided by 65536: 1310720 / 65536 = 20 and 327680 / 65536 = 5.
  const unsigned kOurChunks[] = {0, 20, 5};  // fresh, one medium pool, one 5-chunk large block
  for (size_t i = 0; i < std::size(kStates); ++i) {
    kit::RunResult r = kit::run("prog_heap.exe", kStates[i].scene);
    std::string rest;
    unsigned counts[5];
    split_map_line(r.output, rest, counts);
    EXPECT_EQ(rest, kStates[i].expected) << kStates[i].scene;
    EXPECT_EQ(counts[1], kOurChunks[i]) << kStates[i].scene;
    EXPECT_EQ(counts[2], 0u) << "csReserved is never produced";
    EXPECT_GT(counts[3], 0u) << "the program's own image is committed";
    // The map has one entry per 64 KB chunk of a 4 GB address space. counts[2] may be left out of
    // the sum because it was just checked to be 0.
    EXPECT_EQ(counts[0] + counts[1] + counts[3] + counts[4], 65536u);
    EXPECT_EQ(r.exit_code, 0u);
  }
}

TEST(HeapState, FreeAllMemoryLeavesAnAllocatorThatServesAgain) {
  kit::RunResult r = kit::run("prog_heap.exe", "freeall");
  // Twice the empty state around the three allocations; the last medium
  // free keeps its emptied pool as the feed.
  const std::string empty = "medium 0/0/0 large 0/0/0\nheap 0 0 0 0 0 0 0 0 0 0\n";
  // Marks where the allocator starts serving again. The feed line is searched for from here on, so
  // an equal line printed earlier cannot satisfy that check.
  const size_t serves = r.output.find("serves 1, walk 0\n");
  ASSERT_NE(serves, std::string::npos) << r.output;
  const std::string regions = "segmented 1, every region released 1\n";
  // Comparing from offset 0 ties the empty state to the start of the output, directly after the
  // line about the regions.
  EXPECT_EQ(r.output.compare(0, regions.size() + empty.size(), regions + empty), 0) << r.output;
  EXPECT_NE(r.output.find("medium 0/0/1310704 large 0/0/0\n", serves), std::string::npos)
      << r.output;
  EXPECT_EQ(r.exit_code, 0u);
}

// ---- GetObjectClass --------------------------------------------------------------------

// A block whose first word is `word`.
void* ZULN_CALL class_of_word(uintptr_t word) {
  // The block can live on the stack because the answer is the class found through the first word,
  // not a pointer into the block.
  uintptr_t block[4] = {word, 0, 0, 0};
  return GetObjectClass(block);
}

TEST(ObjectClass, RecognisesClassesAndRejectsEverythingElse) {
  static kit::ClassRecord root, child;
  kit::make_class(root, "TRoot", 12, nullptr, nullptr);
  kit::derive_class(child, "TChild", 12, root.ref());
  EXPECT_EQ(class_of_word(reinterpret_cast<uintptr_t>(root.ref())), root.ref());
  EXPECT_EQ(class_of_word(reinterpret_cast<uintptr_t>(child.ref())), child.ref());
  EXPECT_EQ(class_of_word(reinterpret_cast<uintptr_t>(&TObject)), &TObject);

  // Not a class: small numbers, misaligned words, a wrong self pointer.
  EXPECT_EQ(class_of_word(0), nullptr);
  // 65535 & ~3 is 65532, which is aligned, so the refusal has to come from the value being too low
  // rather than from its alignment.
  EXPECT_EQ(class_of_word(65535 & ~3u), nullptr);
  EXPECT_EQ(class_of_word(reinterpret_cast<uintptr_t>(root.ref()) + 2), nullptr);
  static kit::ClassRecord forged;
  kit::make_class(forged, "TForged", 12, nullptr, nullptr);
  // The record is otherwise complete and the address stored is that of a real class, so only a
  // comparison of the self pointer with the record's own reference can reject it.
  forged.slot(vmtSelfPtr) = reinterpret_cast<uintptr_t>(root.ref());
  EXPECT_EQ(class_of_word(reinterpret_cast<uintptr_t>(forged.ref())), nullptr);
}

TEST(ObjectClass, NeverTouchesPagesTheOSReportsInaccessible) {
  // Reservations start on a 64 KB boundary, so each multiple of 65536 from here begins a new chunk
  // and can be given its own protection.
  char* pages = static_cast<char*>(VirtualAlloc(nullptr, 4 * 65536, MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(pages, nullptr);
  VirtualAlloc(pages, 65536, MEM_COMMIT, PAGE_NOACCESS);
  VirtualAlloc(pages + 65536, 65536, MEM_COMMIT, PAGE_READWRITE | PAGE_GUARD);
  // Chunk 2 stays reserved; chunk 3 is readable and its first page holds a
  // class record whose header slots begin 88 bytes before the class
  // reference, so they start in the reserved chunk below.
  VirtualAlloc(pages + 3 * 65536, 65536, MEM_COMMIT, PAGE_READWRITE);
  // The first three words lie 88 bytes above a chunk's start, which puts the first header slot
  // exactly on that chunk. The last lies 40 bytes above chunk 3, so its slots begin 48 bytes below
  // it, in chunk 2: checking only the page the word points at would not be enough.
  const uintptr_t kWords[] = {
      reinterpret_cast<uintptr_t>(pages) + 88,              // into no-access pages
      reinterpret_cast<uintptr_t>(pages) + 65536 + 88,      // into guard pages
      reinterpret_cast<uintptr_t>(pages) + 2 * 65536 + 88,  // into reserved pages
      reinterpret_cast<uintptr_t>(pages) + 3 * 65536 + 40,  // slots straddle the region's start
  };
  for (uintptr_t w : kWords) EXPECT_EQ(class_of_word(w), nullptr) << std::hex << w;
  // The guard page is still armed: touching it raises a guard-page fault.
  MEMORY_BASIC_INFORMATION info{};
  // Windows removes PAGE_GUARD on the first access to a page, so finding the flag still set proves
  // that the page was not read, even if the fault had been swallowed.
  VirtualQuery(pages + 65536, &info, sizeof info);
  EXPECT_TRUE(info.Protect & PAGE_GUARD);
  VirtualFree(pages, 0, MEM_RELEASE);
}

TEST(ObjectClass, ParentChainsLoopingOrTooDeepAreNoClasses) {
  static kit::ClassRecord a, b;
  kit::make_class(a, "TA", 12, nullptr, nullptr);
  kit::make_class(b, "TB", 12, &a, nullptr);
  // The parent slot takes the address of the parent's cell, not its class reference. The loop can
  // be closed only now, because b had to exist first.
  a.slot(vmtParent) = reinterpret_cast<uintptr_t>(&b.cell);  // a -> b -> a
  EXPECT_EQ(class_of_word(reinterpret_cast<uintptr_t>(a.ref())), nullptr);

  // A chain of n classes: valid up to depth 999, refused from 1000.
  static std::vector<kit::ClassRecord> chain(1001);
  kit::make_class(chain[0], "T0", 12, nullptr, nullptr);
  for (size_t i = 1; i < chain.size(); ++i)
    kit::make_class(chain[i], "T", 12, &chain[i - 1], nullptr);
  // The index equals the number of ancestors: chain[999] has 999 above it and is the deepest class
  // accepted, and one more link is refused.
  EXPECT_EQ(class_of_word(reinterpret_cast<uintptr_t>(chain[999].ref())), chain[999].ref());
  EXPECT_EQ(class_of_word(reinterpret_cast<uintptr_t>(chain[1000].ref())), nullptr);
}

// ---- the memory map ----------------------------------------------------------------------

TEST(MemoryMap, EqualsTheChunkByChunkWalk) {
  // Both blocks must stay allocated until the checks at the end, so that the map is sure to
  // contain a medium pool and a large block. 700000 bytes exceed ten chunks (655360), so the large
  // block takes eleven.
  void* medium = _GetMem(5000);
  void* large = _GetMem(700000);
  // Static because 65536 entries are a heavy load for the stack.
  static TMemoryMap map;
  GetMemoryMap(&map);
  // The chunk-by-chunk form: the chunks of our pools and large blocks from
  // the allocator's lists, every other chunk asked of the OS on its own.
  int ours = 0;
  for (uint32_t i = 0; i < 65536; ++i) {
    // The OS sees the allocator's memory as ordinary committed or reserved pages and cannot
    // confirm this status. Such chunks are only counted here and checked through known pointers
    // below.
    if (map[i] == csAllocated) {
      ++ours;
      continue;
    }
    MEMORY_BASIC_INFORMATION info{};
    TChunkStatus expected = csUnallocated;
    // VirtualQuery answers 0 for addresses it cannot describe, such as those above the user range;
    // expected then remains csUnallocated. Only the state at the chunk's first byte is asked for.
    if (VirtualQuery(reinterpret_cast<void*>(static_cast<uintptr_t>(i) << 16), &info,
                     sizeof info) != 0) {
      if (info.State == MEM_COMMIT) expected = csSysAllocated;
      if (info.State == MEM_RESERVE) expected = csSysReserved;
    }
    // Stops at the first difference, since one shifted entry could otherwise produce thousands of
    // failures.
    ASSERT_EQ(map[i], expected) << "chunk " << i;
  }
  // Dropping the low 16 bits of an address gives its index in the map, the reverse of the shift in
  // the loop.
  const uint32_t large_chunk = reinterpret_cast<uintptr_t>(large) >> 16;
  const uint32_t medium_chunk = reinterpret_cast<uintptr_t>(medium) >> 16;
  EXPECT_EQ(map[large_chunk], csAllocated);
  EXPECT_EQ(map[medium_chunk], csAllocated);
  EXPECT_GE(ours, 20 + 11);  // at least one medium pool and the 11-chunk large block
  _FreeMem(medium);
  _FreeMem(large);
}

}  // namespace

namespace {

// ---- sharing one manager between two copies of the package ------------------------------

TEST(Sharing, TwoCopiesInOneProcess) {
  kit::RunResult r = kit::run("host_share.exe", "share", false, true);
  EXPECT_EQ(r.text(),
            "two modules 1\n"
            "published before 0\n"
            "A shares 1, again 0\n"
            "name holds A's table 1\n"
            "A joins itself 1, A set 0\n"
            "B joins holding a block 0\n"
            "B holds 0\n"
            "B joins after freeing 1, B set 1\n"
            "B's block in A's heap 1, B's own heap 0\n"
            "freed by A 0\n"
            "resized by B 1, freed by A 0\n"
            "string 1\n"
            "walk of A 0\n"
            "published after A's finalisation 0\n"
            "B frees after A's finalisation 0\n"
            "B allocates after A's finalisation 1, frees 0\n"
            "walk of A 0, walk of B 0\n");
  // Comes from B's attempt to join while it holds a block. It goes to standard error because the
  // host sets B's IsConsole, and the exact comparison also shows that the other calls report
  // nothing.
  EXPECT_EQ(r.errors,
            "Cannot Switch Memory Manager\r\nThe memory manager cannot be changed after it has "
            "been used.");
  EXPECT_EQ(r.exit_code, 0u);
}

TEST(Sharing, TheNameHeldByAnotherObjectPublishesNothing) {
  kit::RunResult r = kit::run("host_share.exe", "event", false, true);
  // An event and a file mapping share one namespace for names, so creating the mapping fails. The
  // joining attempt then answers 0 too, which shows that A does not regard itself as the
  // publisher.
  EXPECT_EQ(r.text(), "event 1\nshares 0, joins 0, set 0\n");
  EXPECT_EQ(r.exit_code, 0u);
}

}  // namespace

namespace {

// ---- threads the package did not start ------------------------------------------------------

TEST(OSThreads, TheFirstThreadAttachTurnsTheLocksOn) {
  kit::RunResult r = kit::run("prog_heap.exe", "osthread");
  EXPECT_EQ(r.text(), "before 0\nafter 1\npatterns 0, walk 0\n");
  EXPECT_EQ(r.exit_code, 0u);
}

}  // namespace

namespace {

// ---- the C++ binding ------------------------------------------------------------------------

TEST(Binding, HeapTotalsCountLiveBlocksPerClass) {
  // Taken first because this process may already hold blocks; only the differences are checked.
  const zuln::HeapTotals before = zuln::heap_totals();
  void* small = _GetMem(100);    // 104-byte type: 100 usable
  void* medium = _GetMem(5000);  // medium size 5168: 5164 usable
  void* large = _GetMem(400000);
  const zuln::HeapTotals during = zuln::heap_totals();
  EXPECT_EQ(during.small_blocks - before.small_blocks, 1u);
  EXPECT_EQ(during.small_bytes - before.small_bytes, 100u);
  EXPECT_EQ(during.medium_blocks - before.medium_blocks, 1u);
  EXPECT_EQ(during.medium_bytes - before.medium_bytes, 5164u);
  EXPECT_EQ(during.large_blocks - before.large_blocks, 1u);
  // Large blocks count the bytes asked for, while small and medium blocks count what the block can
  // hold: 104 - 4 = 100 and 5168 - 4 = 5164.
  EXPECT_EQ(during.large_bytes - before.large_bytes, 400000u);
  _FreeMem(small);
  _FreeMem(medium);
  _FreeMem(large);
  EXPECT_EQ(zuln::heap_totals(), before);
}

TEST(Binding, ExpectLeakRegistersAndAnswersThePointer) {
  // A local variable is enough: the list records the address, which need not belong to a heap
  // block.
  int cell;
  EXPECT_EQ(zuln::expect_leak(&cell), &cell);
  EXPECT_TRUE(UnregisterExpectedMemoryLeak(&cell)) << "one registration was made";
  // The second removal has to fail, which rules out that expect_leak registered the pointer twice.
  EXPECT_FALSE(UnregisterExpectedMemoryLeak(&cell));
}

}  // namespace

namespace {

TEST(Sharing, AKitProgramAndALibraryOnTheOtherCopy) {
  kit::RunResult r = kit::run("prog_share.exe", {}, false, true);
  EXPECT_EQ(r.text(),
            "published 1\n"
            "library joined 1\n"
            "answer 1\n"
            "objects crossed\n"
            "library freed its string\n");
  EXPECT_EQ(r.errors, "") << "the library's kept string was registered as an expected leak";
  EXPECT_EQ(r.exit_code, 0u);
}

}  // namespace

namespace {

// ---- the package leaks nothing ----------------------------------------------------------------

TEST(NoLeaks, KitProgramsAndTheDemoReportNothing) {
  // Some of these runs end through Halt or an exception, so the loop neither requires exit code 0
  // nor an empty error text; it looks only for the report's title.
  const struct {
    const char* program;
    const char* args;
  } kRuns[] = {
      {"demo.exe", ""},
      {"demo.exe", "heap"},
      {"demo.exe", "halt 3"},
      {"prog_heap.exe", "nothing"},
      {"prog_heap.exe", "osthread"},
      {"prog_share.exe", ""},
      {"prog_lifecycle.exe", "normal"},
      {"prog_exceptions.exe", "unhandled-no-proc"},
  };
  // Asked before and after setting the variable. This proves that children see it and that
  // reporting is on; without it the loop below could pass because nothing was reported at all.
  EXPECT_EQ(kit::run("prog_heap.exe", "flag").output, "flag 0\n");
  SetEnvironmentVariableA("ZULN_REPORT_LEAKS", "1");
  EXPECT_EQ(kit::run("prog_heap.exe", "flag").output, "flag 1\n");
  for (const auto& run : kRuns) {
    kit::RunResult r = kit::run(run.program, run.args, false, true);
    EXPECT_EQ(r.errors.find("Unexpected Memory Leak"), std::string::npos)
        << run.program << " " << run.args << ":\n"
        << r.errors;
    EXPECT_NE(r.exit_code, 0xFFFFFFFFu) << run.program << " did not start";
  }
  // A null value deletes the variable, so children started by later tests run with reporting off
  // again.
  SetEnvironmentVariableA("ZULN_REPORT_LEAKS", nullptr);
}

}  // namespace

namespace {

// ---- statistics against a walk of the test's own ------------------------------------------

// Counts what the allocator holds by reading its blocks' header words: a
// small block is in use when its header names its pool.
struct OwnCount {
  // Indexed by block type, in the order of the allocator's own type table.
  uint32_t small_blocks[NumSmallBlockTypes] = {};
  uint32_t small_reserved[NumSmallBlockTypes] = {};
  // medium_reserved covers whole pools less the blocks that serve as small block pools;
  // medium_free includes the header bytes of the free blocks.
  uint32_t medium_blocks = 0, medium_bytes = 0, medium_reserved = 0, medium_free = 0;
  uint32_t large_blocks = 0, large_bytes = 0, large_reserved = 0;
};

// Follows the circular lists of medium pools and large blocks, each ending when it returns to its
// head, which is no element itself. A medium block is free, in use by a caller, or a pool of small
// blocks that is searched in turn. Nothing may allocate or free during the walk.
OwnCount count_by_headers(const System::detail::TestHooks* h) {
  OwnCount c;
  for (TMediumBlockPoolHeader* pool = h->medium_pools->NextMediumBlockPoolHeader;
       pool != h->medium_pools; pool = pool->NextMediumBlockPoolHeader) {
    c.medium_reserved += MediumBlockPoolSize;
    for (void* b = GetFirstMediumBlockInPool(pool); b != nullptr; b = NextMediumBlock(b)) {
      // The header word lies directly below the block's address. Sizes are multiples of 16, so the
      // low four bits are free to carry flags and are masked off for the size.
      const uint32_t word = static_cast<uint32_t*>(b)[-1];
      const uint32_t size = word & ~15u;
      if (word & IsFreeBlockFlag) {
        c.medium_free += size;
        continue;
      }
      if (!(word & IsSmallBlockPoolInUseFlag)) {
        ++c.medium_blocks;
        c.medium_bytes += size - 4;
        continue;
      }
      auto* sp = static_cast<TSmallBlockPoolHeader*>(b);
      // The difference of the two pointers is the index of the type in the table.
      const int t = static_cast<int>(sp->BlockType - h->small_block_types);
      const uint32_t bs = sp->BlockType->BlockSize;
      // The space moves from the medium to the small account, so that no byte is reserved in both.
      c.medium_reserved -= size;
      c.small_reserved[t] += size;
      char* end = static_cast<char*>(b) + size;
      // In the pool being fed sequentially, blocks from the next feed address on have not been
      // handed out, and their header words hold no meaning yet, so the search ends there. Once the
      // next address has passed the maximum, the feed is used up and the whole pool is searched.
      if (sp == sp->BlockType->CurrentSequentialFeedPool &&
          sp->BlockType->NextSequentialFeedBlockAddress <=
              sp->BlockType->MaxSequentialFeedBlockAddress)
        end = static_cast<char*>(sp->BlockType->NextSequentialFeedBlockAddress);
      // Blocks start behind the 32-byte pool header. With 104-byte blocks in 29488 bytes, 283 fit:
      // 32 + 283 * 104 = 29464, and one more would reach 29568.
      for (char* blk = static_cast<char*>(b) + 32;
           blk + bs <= static_cast<char*>(b) + size && blk < end; blk += bs)
        if (reinterpret_cast<uint32_t*>(blk)[-1] == reinterpret_cast<uint32_t>(sp))
          ++c.small_blocks[t];
    }
  }
  for (TLargeBlockHeader* l = h->large_blocks->NextLargeBlockHeader; l != h->large_blocks;
       l = l->NextLargeBlockHeader) {
    ++c.large_blocks;
    c.large_bytes += l->UserAllocatedSize;
    c.large_reserved += l->BlockSizeAndFlags & ~15u;
  }
  return c;
}

TEST(HeapState, StatisticsMatchAWalkOfTheBlocks) {
  const System::detail::TestHooks* h = hooks_of(GetModuleHandleA("zuln.dll"));
  if (h == nullptr) GTEST_SKIP() << "built without ZULN_TEST_HOOKS";
  // A live set of every class with holes in it: partly used pools, free
  // medium blocks, a feed part cut.
  std::vector<void*> live;
  // A fixed start value gives the same sequence of requests on each run, so a failure can be
  // repeated.
  uint32_t x = 99991;
  for (int i = 0; i < 6000; ++i) {
    x = x * 1103515245 + 12345;
    const uint32_t r = x >> 16;
    // r is at most 65535. Multiples of 8 ask for 3000 + r bytes, up to 68528; the others ask for 1
    // to 2500. For example, r = 8 gives 3008 and r = 2499 gives 2500.
    live.push_back(_GetMem(static_cast<int32_t>(r % 8 == 0 ? 3000 + r % 90000 : r % 2500 + 1)));
  }
  for (int i = 0; i < 5; ++i) live.push_back(_GetMem(300000 + i * 77777));
  for (size_t i = 0; i < live.size(); i += 3) {
    _FreeMem(live[i]);
    // Cleared so that the loop at the end does not free the same block twice.
    live[i] = nullptr;
  }
  // Both statistics and the walk have to see the same heap, so no block may be allocated or freed
  // between here and the count.
  static TMemoryManagerState s;
  GetMemoryManagerState(&s);
  const THeapStatus hs = GetHeapStatus();
  const OwnCount c = count_by_headers(h);
  uint32_t small_bytes = 0, small_blocks = 0;
  for (int t = 0; t < NumSmallBlockTypes; ++t) {
    EXPECT_EQ(s.SmallBlockTypeStates[t].InternalBlockSize, h->small_block_types[t].BlockSize);
    EXPECT_EQ(s.SmallBlockTypeStates[t].AllocatedBlockCount, c.small_blocks[t]) << "type " << t;
    EXPECT_EQ(s.SmallBlockTypeStates[t].ReservedAddressSpace, c.small_reserved[t]) << "type " << t;
    small_blocks += c.small_blocks[t];
    // Counts what each block can hold rather than what was asked for, as TotalAllocated does for
    // small blocks.
    small_bytes += c.small_blocks[t] * (h->small_block_types[t].BlockSize - 4);
  }
  EXPECT_EQ(s.AllocatedMediumBlockCount, c.medium_blocks);
  EXPECT_EQ(s.TotalAllocatedMediumBlockSize, c.medium_bytes);
  EXPECT_EQ(s.ReservedMediumBlockAddressSpace, c.medium_reserved);
  EXPECT_EQ(s.AllocatedLargeBlockCount, c.large_blocks);
  EXPECT_EQ(s.TotalAllocatedLargeBlockSize, c.large_bytes);
  EXPECT_EQ(s.ReservedLargeBlockAddressSpace, c.large_reserved);
  EXPECT_EQ(hs.TotalAllocated, small_bytes + c.medium_bytes + c.large_bytes);
  EXPECT_EQ(hs.FreeBig, c.medium_free);
  EXPECT_EQ(hs.TotalFree, hs.FreeSmall + hs.FreeBig + hs.Unused);
  EXPECT_EQ(hs.Unused, *h->medium_sequential_feed_bytes_left);
  // Guards against agreement on an almost empty heap. About seven eighths of the 6000 requests are
  // small and a third of the blocks are freed, which leaves roughly 3500.
  EXPECT_GT(small_blocks, 3000u);
  for (void* p : live) _FreeMem(p);
}

}  // namespace

namespace {

// ---- the expected-leak list under threads ---------------------------------------------------

struct Registrar {
  // Only the addresses matter, as distinct pointers to register. Four threads register at most 4 *
  // 3000 = 12000 at a time, which stays under the list's limit of 16382.
  int cells[3000];
  int failures = 0;
};

int32_t ZULN_CALL register_and_unregister(void* p) {
  auto* r = static_cast<Registrar*>(p);
  for (int round = 0; round < 5; ++round) {
    // The whole array is registered before any of it is removed, so the list grows long while the
    // other threads change it. A refused call adds 1 to failures.
    for (int& c : r->cells) r->failures += !RegisterExpectedMemoryLeak(&c);
    for (int& c : r->cells) r->failures += !UnregisterExpectedMemoryLeak(&c);
  }
  return 0;
}

TEST(ExpectedLeaks, FourThreadsRegisterAndUnregisterAtOnce) {
  static Registrar registrars[4];
  HANDLE threads[4];
  for (int i = 0; i < 4; ++i) {
    uint32_t id;
    threads[i] = reinterpret_cast<HANDLE>(
        BeginThread(nullptr, 0, register_and_unregister, &registrars[i], 0, id));
  }
  // Each thread writes only its own registrar, so the plain counters can be read without a lock
  // once all four threads have ended.
  WaitForMultipleObjects(4, threads, TRUE, INFINITE);
  for (int i = 0; i < 4; ++i) {
    CloseHandle(threads[i]);
    EXPECT_EQ(registrars[i].failures, 0) << "thread " << i;
    EXPECT_FALSE(UnregisterExpectedMemoryLeak(&registrars[i].cells[0])) << "nothing left over";
  }
}

}  // namespace

namespace {

// ---- the report's text routines --------------------------------------------------------------

TEST(ReportText, NumbersInDecimalWithoutLeadingZeros) {
  // Covers both sides of a change in length, such as 99 and 100, and the top of the range:
  // 2147483648 would come out wrong if the value were treated as signed.
  const struct {
    uint32_t n;
    const char* text;
  } kCases[] = {{0, "0"},
                {9, "9"},
                {10, "10"},
                {99, "99"},
                {100, "100"},
                {2860, "2860"},
                {2147483648u, "2147483648"},
                {4294967295u, "4294967295"}};
  for (const auto& c : kCases) {
    char buffer[16] = {};
    // The routine returns the position after the last digit. The buffer starts out zeroed, so a
    // nonzero byte there would show a write too far.
    char* end = NativeUIntToStrBuf(c.n, buffer);
    EXPECT_EQ(std::string(buffer, end), c.text) << c.n;
    EXPECT_EQ(end[0], 0) << "nothing written past the digits";
  }
}

TEST(ReportText, AppendsBytesAndClassNames) {
  char buffer[64] = {};
  char* at = AppendStringToBuffer("abc", buffer, 3);
  EXPECT_EQ(at, buffer + 3);
  // A length of 0 has to leave the position unchanged, although the source text is not empty.
  at = AppendStringToBuffer("xyz", at, 0);
  EXPECT_EQ(at, buffer + 3);
  static kit::ClassRecord named;
  kit::make_class(named, "TNamed", 12, nullptr, nullptr);
  at = AppendClassNameToBuffer(const_cast<void*>(named.ref()), at);
  // Each call continues where the one before ended; without a class the routine writes "Unknown"
  // in place of a name.
  at = AppendClassNameToBuffer(nullptr, at);
  EXPECT_EQ(std::string(buffer, at), "abcTNamedUnknown");
}

}  // namespace
