// Expected leaks and the leak report at shutdown. See heap.cpp.
//
// Records: TExpectedMemoryLeaks (one committed 64 KiB OS allocation, made on
// first use, at most MaxExpectedMemoryLeaks unordered pointers, repeats
// allowed) and the scan's tallies: per small block type 256 TLeakedClass
// entries (0 unidentified, 1 AnsiString, 2 UnicodeString, 3..255 classes in
// the order met), up to 4096 medium and large sizes, and the text.
//
// The scan (ScanForMemoryLeaks), run once by FinalizeMemoryManager:
//   1. every cut block of every medium pool: a small-block pool is checked
//      block by block (classify_small_block), any other block in use lists
//      its usable size unless a registration consumes it;
//   2. every large block likewise;
//   3. nothing unexpected: nothing is shown;
//   4. the text: small lines by type, the class met last first, Unknown
//      last; then the medium and large sizes; cut once it passes 30719
//      bytes, the footer still appended; shown by ShowMessage.
//
// The tallies and the text (about 160 KiB) are static zero data, never on
// the stack: a process can end on a thread with a 64 KiB stack.
//
// Recognising a class reads only words whose 4 bytes lie in a committed,
// readable, non-guard region that VirtualQuery reports, so block contents
// of any kind cannot fault the scan or fire a guard page.
//
// Locks: the list's lock byte (locks.h, never held with another lock). The
// scan takes no allocator lock: no other thread runs any more.

#include "internal.h"

#include "bytes.h"

#include <zuln/classrec.h>

#include "../../WindowsAPIs.h"

namespace System {

constinit PExpectedMemoryLeaks ExpectedMemoryLeaks = nullptr;
constinit bool ExpectedMemoryLeaksListLocked = false;

namespace {

constexpr char LeakMessageHeader[] = "An unexpected memory leak has occurred. ";
constexpr char SmallLeakDetail[] = "The unexpected small block leaks are:\r\n";
constexpr char LargeLeakDetail[] = "The sizes of unexpected leaked medium and large blocks are: ";
constexpr char BytesMessage[] = " bytes: ";
constexpr char UnknownClassNameMsg[] = "Unknown";
constexpr char AnsiStringBlockMessage[] = "AnsiString";
constexpr char UnicodeStringBlockMessage[] = "UnicodeString";
constexpr char LeakMessageFooter[] = "\r\n";
constexpr char LeakMessageTitle[] = "Unexpected Memory Leak";

constexpr int32_t kMaxClassDepth = 1000;
constexpr uint32_t kMaxLeakedSizes = 4096;
constexpr uint32_t kTextSize = 32768;
constexpr uint32_t kTextCut = 30720;  // entries stop once the text is this long
// PAGE_READONLY, PAGE_READWRITE, PAGE_WRITECOPY, PAGE_EXECUTE,
// PAGE_EXECUTE_READ, PAGE_EXECUTE_READWRITE, PAGE_EXECUTE_WRITECOPY. Copy-on-
// write pages are readable too: a module's writable data, where compiled
// class records may live, is reported that way (docs/memory.md).
constexpr uint32_t kReadable = 0x02 | 0x04 | 0x08 | 0x10 | 0x20 | 0x40 | 0x80;
constexpr uint32_t kPageGuard = 0x100;

template <uint32_t N>
constexpr int32_t length_of(const char (&)[N]) {
  return static_cast<int32_t>(N - 1);
}

// The scan's working storage, cleared at the start of every scan.
struct LeakScan {
  TLeakedClass classes[NumSmallBlockTypes][256];
  uint32_t sizes[kMaxLeakedSizes];
  uint32_t size_count;
  bool expected_only;
  char text[kTextSize];
};
constinit LeakScan scan = {};

// The OS's answer for one region, shared by the checks of one lookup.
struct RegionCache {
  uintptr_t start = 0;
  uintptr_t size = 0;  // 0: nothing cached
  bool readable = false;
};

bool IsValidVMTAddress(uintptr_t a, RegionCache& cache) {
  if (a <= 65535 || (a & 3) != 0) return false;
  if (cache.size == 0 || a < cache.start || a - cache.start > cache.size - 4) {
    win::MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(reinterpret_cast<void*>(a), &info, sizeof info) == 0) {
      cache = {};
      return false;
    }
    cache.start = reinterpret_cast<uintptr_t>(info.BaseAddress);
    cache.size = info.RegionSize;
    cache.readable = info.RegionSize >= 4 && info.State == win::MEM_COMMIT &&
                     (info.Protect & kReadable) != 0 && (info.Protect & kPageGuard) == 0;
    if (a < cache.start || a - cache.start > cache.size - 4) return false;
  }
  return cache.readable;
}

// Followed as a loop: a parent chain 1000 deep must not need 1000 frames.
bool InternalIsValidClass(uintptr_t c, int32_t depth, RegionCache& cache) {
  for (;; ++depth) {
    if (depth >= kMaxClassDepth) return false;
    const uintptr_t self_slot = c + vmtSelfPtr;
    const uintptr_t parent_slot = c + vmtParent;
    if (c < 65536 || !IsValidVMTAddress(self_slot, cache) || !IsValidVMTAddress(parent_slot, cache))
      return false;
    if (*reinterpret_cast<const uintptr_t*>(self_slot) != c) return false;
    const uintptr_t cell = *reinterpret_cast<const uintptr_t*>(parent_slot);
    if (cell == 0) return true;
    if (!IsValidVMTAddress(cell, cache)) return false;
    c = *reinterpret_cast<const uintptr_t*>(cell);
  }
}

// True when the n bytes from p lie in readable committed pages.
bool bytes_readable(const void* p, uint32_t n) {
  auto a = reinterpret_cast<uintptr_t>(p);
  const uintptr_t end = a + n;
  if (end < a) return false;
  while (a < end) {
    win::MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(reinterpret_cast<void*>(a), &info, sizeof info) == 0 ||
        info.State != win::MEM_COMMIT || (info.Protect & kReadable) == 0 ||
        (info.Protect & kPageGuard) != 0)
      return false;
    a = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
  }
  return true;
}

// The string test: a StrRec at the block's start whose characters fit the
// block, are all printable and end with a zero.
template <typename Char>
bool looks_like_string(const uint8_t* block, int32_t length) {
  const Char* chars = reinterpret_cast<const Char*>(block + 12);
  for (int32_t i = 0; i < length; ++i)
    if (chars[i] < 32) return false;
  return chars[length] == 0;
}

// The tally entry of `table` (the block type's) for one in-use, unexpected
// small block of `block_size` bytes.
uint32_t classify_small_block(void* block, uint32_t block_size, TLeakedClass* table) {
  if (void* c = GetObjectClass(block)) {
    for (uint32_t entry = 3; entry < 256; ++entry) {
      if (table[entry].ClassPointer == c) return entry;
      if (table[entry].ClassPointer == nullptr) {
        table[entry].ClassPointer = c;
        return entry;
      }
    }
    return 0;  // 253 classes already named in this size
  }
  const auto* rec = static_cast<const uint8_t*>(block);
  const uint16_t elem_size = *reinterpret_cast<const uint16_t*>(rec + 2);
  const int32_t ref_cnt = *reinterpret_cast<const int32_t*>(rec + 4);
  const int32_t length = *reinterpret_cast<const int32_t*>(rec + 8);
  if (ref_cnt < 256 && (elem_size == 1 || elem_size == 2) && length > 0 &&
      length < static_cast<int32_t>((block_size - 4 - 12) / elem_size)) {
    if (elem_size == 1 ? looks_like_string<uint8_t>(rec, length)
                       : looks_like_string<uint16_t>(rec, length))
      return elem_size;
  }
  return 0;
}

void list_size(uint32_t usable, void* block) {
  if (SysUnregisterExpectedMemoryLeak(block)) return;
  scan.expected_only = false;
  scan.sizes[scan.size_count++] = usable;
}

// Appends to the report text; `at` is the write position.
struct Text {
  char* at;
  uint32_t length() const { return static_cast<uint32_t>(at - scan.text); }
  bool full() const { return length() >= kTextCut; }
  template <uint32_t N>
  void put(const char (&s)[N]) {
    at = AppendStringToBuffer(s, at, length_of(s));
  }
  void put(uint32_t n) { at = NativeUIntToStrBuf(n, at); }
};

// Step 4: the small-block lines.
void append_small_lines(Text& t) {
  bool any = false;
  uint32_t previous_block_size = 0;
  for (int32_t i = 0; i < NumSmallBlockTypes && !t.full(); ++i) {
    const uint32_t block_size = SmallBlockTypes[i].BlockSize;
    const uint32_t usable = block_size >= 4 ? block_size - 4 : 0;
    bool line = false;
    for (int32_t e = 255; e >= 0; --e) {
      const TLeakedClass& entry = scan.classes[i][e];
      if (entry.NumLeaks == 0) continue;
      if (t.full()) break;
      if (!any) t.put(SmallLeakDetail);
      any = true;
      if (!line) {
        t.put("\r\n");
        t.put(previous_block_size + 1);
        t.put(" - ");
        t.put(usable);
        t.put(BytesMessage);
      } else {
        t.put(", ");
      }
      line = true;
      if (e == 0)
        t.put(UnknownClassNameMsg);
      else if (e == 1)
        t.put(AnsiStringBlockMessage);
      else if (e == 2)
        t.put(UnicodeStringBlockMessage);
      else
        t.at = AppendClassNameToBuffer(entry.ClassPointer, t.at);
      t.put(" x ");
      t.put(entry.NumLeaks);
    }
    if (line || MinimumBlockAlignment != mba16Byte || (block_size & 15) == 0)
      previous_block_size = usable;
  }
}

}  // namespace

namespace {

// Takes the list's lock when `mt` and makes the list on first use; answers
// whether it exists.
bool lock_list(bool mt) {
  if (mt) detail::lock(&ExpectedMemoryLeaksListLocked, false);
  if (ExpectedMemoryLeaks == nullptr)
    ExpectedMemoryLeaks = static_cast<PExpectedMemoryLeaks>(
        VirtualAlloc(nullptr, ExpectedMemoryLeaksListSize, win::MEM_COMMIT, win::PAGE_READWRITE));
  return ExpectedMemoryLeaks != nullptr;
}

}  // namespace

bool ZULN_CALL LockExpectedMemoryLeaksList() { return lock_list(IsMultiThread); }

bool ZULN_CALL SysRegisterExpectedMemoryLeak(void* P) {
  // IsMultiThread read once: a thread attaching meanwhile must not make this
  // release a lock it never took.
  const bool mt = IsMultiThread;
  bool added = false;
  if (lock_list(mt) && ExpectedMemoryLeaks->NumExpectedLeaks < MaxExpectedMemoryLeaks) {
    ExpectedMemoryLeaks->ExpectedLeaks[ExpectedMemoryLeaks->NumExpectedLeaks++] = P;
    added = true;
  }
  if (mt) detail::unlock(&ExpectedMemoryLeaksListLocked);
  return added;
}

bool ZULN_CALL SysUnregisterExpectedMemoryLeak(void* P) {
  if (ExpectedMemoryLeaks == nullptr) return false;
  const bool mt = IsMultiThread;
  if (mt) detail::lock(&ExpectedMemoryLeaksListLocked, false);
  bool found = false;
  TExpectedMemoryLeaks* list = ExpectedMemoryLeaks;
  const int32_t count = list->NumExpectedLeaks;
  for (int32_t i = 0; i < count; ++i) {
    if (list->ExpectedLeaks[i] == P) {
      list->ExpectedLeaks[i] = list->ExpectedLeaks[count - 1];
      list->NumExpectedLeaks = count - 1;
      found = true;
      break;
    }
  }
  if (mt) detail::unlock(&ExpectedMemoryLeaksListLocked);
  return found;
}

void* ZULN_CALL GetObjectClass(void* APointer) {
  RegionCache cache;
  const uintptr_t c = *static_cast<const uintptr_t*>(APointer);
  return InternalIsValidClass(c, 0, cache) ? reinterpret_cast<void*>(c) : nullptr;
}

char* ZULN_CALL NativeUIntToStrBuf(uint32_t ANum, char* APBuffer) {
  char digits[10];
  int32_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + ANum % 10);
    ANum /= 10;
  } while (ANum != 0);
  while (n > 0) *APBuffer++ = digits[--n];
  return APBuffer;
}

char* ZULN_CALL AppendStringToBuffer(const char* ASource, char* ADestination, int32_t ACount) {
  for (int32_t i = 0; i < ACount; ++i) ADestination[i] = ASource[i];
  return ADestination + (ACount > 0 ? ACount : 0);
}

char* ZULN_CALL AppendClassNameToBuffer(void* AClass, char* ADestination) {
  // The class passed the class test, but its name slot is one more pointer
  // of unknown origin: read the name only where the OS says it can be read.
  const uint8_t* name = nullptr;
  if (AClass != nullptr && bytes_readable(static_cast<char*>(AClass) + vmtClassName, 4)) {
    name = class_name(AClass);
    if (!bytes_readable(name, 1) || !bytes_readable(name, 1u + name[0])) name = nullptr;
  }
  if (name == nullptr)
    return AppendStringToBuffer(UnknownClassNameMsg, ADestination, length_of(UnknownClassNameMsg));
  return AppendStringToBuffer(reinterpret_cast<const char*>(name + 1), ADestination, name[0]);
}

void ZULN_CALL ShowMessage(const char* AMessage, const char* ATitle) {
  if (IsConsole) {
    win::HANDLE err = GetStdHandle(win::STD_ERROR_HANDLE);
    win::DWORD written = 0;
    auto write = [&](const char* s) {
      win::DWORD n = 0;
      while (s[n] != 0) ++n;
      WriteFile(err, s, n, &written, nullptr);
    };
    write(ATitle);
    write("\r\n");
    write(AMessage);
    return;
  }
  zuln_delayed_MessageBoxA(nullptr, AMessage, ATitle, win::MB_TASKMODAL | win::MB_ICONERROR);
}

void ZULN_CALL GetFirstAndLastSmallBlockInPool(TSmallBlockPoolHeader* APSmallBlockPool,
                                               void** AFirstPtr, void** ALastPtr) {
  TSmallBlockType* t = APSmallBlockPool->BlockType;
  char* pool = reinterpret_cast<char*>(APSmallBlockPool);
  *AFirstPtr = pool + SmallBlockPoolHeaderSize;
  if (t->CurrentSequentialFeedPool == APSmallBlockPool &&
      t->NextSequentialFeedBlockAddress <= t->MaxSequentialFeedBlockAddress)
    *ALastPtr = static_cast<char*>(t->NextSequentialFeedBlockAddress) - 1;
  else
    *ALastPtr = pool + detail::medium_size_of(pool) - t->BlockSize;
}

void ZULN_CALL CheckSmallBlockPoolForLeaks(TSmallBlockPoolHeader* APSmallBlockPool) {
  TSmallBlockType* t = APSmallBlockPool->BlockType;
  const uint32_t b = t->BlockSize;
  TLeakedClass* table = scan.classes[t - SmallBlockTypes];
  void* first;
  void* last;
  GetFirstAndLastSmallBlockInPool(APSmallBlockPool, &first, &last);
  for (char* block = static_cast<char*>(first); block <= last; block += b) {
    if (detail::header_of(block) & IsFreeBlockFlag) continue;
    if (SysUnregisterExpectedMemoryLeak(block)) continue;
    scan.expected_only = false;
    ++table[classify_small_block(block, b, table)].NumLeaks;
  }
}

void ZULN_CALL ScanForMemoryLeaks() {
  detail::zero_bytes(&scan, sizeof scan);
  scan.expected_only = true;
  for (TMediumBlockPoolHeader* pool = MediumBlockPoolsCircularList.NextMediumBlockPoolHeader;
       pool != &MediumBlockPoolsCircularList; pool = pool->NextMediumBlockPoolHeader) {
    for (void* block = GetFirstMediumBlockInPool(pool); block != nullptr;
         block = NextMediumBlock(block)) {
      const uint32_t h = detail::header_of(block);
      if (h & IsFreeBlockFlag) continue;
      if (h & IsSmallBlockPoolInUseFlag)
        CheckSmallBlockPoolForLeaks(static_cast<TSmallBlockPoolHeader*>(block));
      else if (scan.size_count < kMaxLeakedSizes)
        list_size((h & DropMediumAndLargeFlagsMask) - BlockHeaderSize, block);
    }
  }
  for (TLargeBlockHeader* large = LargeBlocksCircularList.NextLargeBlockHeader;
       large != &LargeBlocksCircularList && scan.size_count < kMaxLeakedSizes;
       large = large->NextLargeBlockHeader)
    list_size((large->BlockSizeAndFlags & DropMediumAndLargeFlagsMask) - LargeBlockHeaderSize - 4,
              large + 1);
  if (scan.expected_only) return;

  Text t{scan.text};
  t.put(LeakMessageHeader);
  append_small_lines(t);
  if (scan.size_count != 0 && !t.full()) {
    t.put("\r\n\r\n");
    t.put(LargeLeakDetail);
    for (uint32_t i = 0; i < scan.size_count && !t.full(); ++i) {
      if (i != 0) t.put(", ");
      t.put(scan.sizes[i]);
    }
  }
  t.put(LeakMessageFooter);
  *t.at = 0;
  ShowMessage(scan.text, LeakMessageTitle);
}

}  // namespace System
