// zuln-mt: per-thread caches of small blocks in front of the package's
// allocator, so that threads allocating and freeing small blocks rarely
// meet on the package's per-type locks.
//
// Glossary:
//   type    one of the package's 55 small block types (its index in the
//           package's type table; a block's type is read from its pool)
//   bin     one thread's stack of free-to-reuse blocks of one type, linked
//           through their first word
//   cache   one thread's 55 bins, reached through an OS thread slot
//   batch   a run of package calls made at once to refill an empty bin or
//           drain a full one (half its capacity)
//
// Records: Cache (below); the package's own TSmallBlockPoolHeader and
// TSmallBlockType, read only. Every block the module hands out is a block
// of the package, never changed: its header word stays the package's, so
// the package's walks, statistics and leak scan see a cached block as a
// block in use, and any block, whoever allocated it and whenever (before
// the module was installed too), can be freed through the package.
//
// GetMem(size):
//   1. size above the largest small request: the package (SysGetMem).
//   2. the type from the module's size table; the calling thread's cache
//      (one read of the thread's slot in the OS thread block);
//   3. pop the bin's first block, clear its tag word, return it.
//   Slow path: no cache yet (make one), or an empty bin (a batch of
//   SysGetMem calls, each block filed in the bin of the type it came in).
// FreeMem(p):
//   1. the header word: not a small block in use (flag bits set): the
//      package (SysFreeMem), which frees medium and large blocks and
//      answers -1 for anything else;
//   2. its pool's type record gives the type; a type record that is not
//      the package's table (a block of another copy of the package): the
//      package answers;
//   3. push onto the calling thread's bin of that type. The freeing thread
//      need not be the allocating one: blocks belong to the package, not to
//      a thread, so a free on another thread is the same local push.
//   Slow path: a full bin drains half of it to the package; a cache over
//   its byte bound drains every bin to half.
// ReallocMem: the package (in place where it can; a move is its own
//   allocate, copy and free).
// Thread detach: the ending thread's cache goes back to the package and its
//   record to the process heap. Process end: before the package's leak scan
//   (an exit procedure in the program's shutdown, or the DLL's process
//   detach for hosts that are not package programs) every cache goes back
//   and the previous table is restored.
//
// Invariants, per cache and type t:
//   bins[t].count = the length of bins[t]'s chain <= capacity(t) + 2 batches
//   bytes = sum over t of bins[t].count * size(t)
//   every block in a chain is a small block the package counts as in use;
//   its second word is tag_of(block) (cleared when handed out).
//
// Locks: a cache is touched only by its thread, except by the drain at
// uninstall and process end, which runs when no other thread allocates.
// The list of caches is guarded by caches_lock (an SRW lock, never held
// while calling the package). The package's type locks are taken inside its
// own calls, one block per call; a batch makes those calls back to back.
//
// Not done: a cached block is not detected as freed twice unless it is
// still in the freeing thread's cache (answered -1 there); the package's
// own checks answer for every other case they can see.

#include <zuln/mt.h>
#include <zuln/zuln.h>

#include <windows.h>

#include "internal.h"

namespace ZulnMt::detail {

namespace {

// ---- The package's small block types, as the module reads them ----------

constexpr uint32_t kTypes = System::NumSmallBlockTypes;
constexpr uint32_t kMaxSmallRequest = System::MaximumSmallBlockSize - System::BlockHeaderSize;
constexpr uint32_t kLookupSize = (kMaxSmallRequest + 3) / 8 + 1;  // 326

// The package's type table, found at install from a probe block's pool.
alignas(64) constinit const System::TSmallBlockType* types_base = nullptr;
// Request (size + 3) / 8 -> type index, as the package chooses it.
alignas(64) constinit uint8_t type_of_request[kLookupSize] = {};
constinit System::TMinimumBlockAlignment lookup_alignment = System::mba8Byte;
constinit uint32_t type_size[kTypes] = {};      // block size, header included
constinit uint32_t type_capacity[kTypes] = {};  // blocks a bin keeps at most

// A bin keeps about this many bytes, between kMinBlocks and kMaxBlocks
// blocks; a cache about kCacheBytes in all.
constexpr uint32_t kBinBytes = 16384;
constexpr uint32_t kMinBlocks = 8;
constexpr uint32_t kMaxBlocks = 128;
constexpr uint32_t kCacheBytes = 256 * 1024;

struct Bin {
  void* head;
  uint32_t count;
};

// Aligned to and padded to whole cache lines: each thread writes its own
// record on every call, and a neighbour's record on the same line would
// make the threads' caches fight over it.
struct alignas(64) Cache {
  uint32_t bytes;
  Bin bins[kTypes];
  Cache* next;  // the list of caches, under caches_lock
  Cache* prev;
  void* allocation;  // what HeapAlloc gave, for HeapFree
};

alignas(64) constinit SRWLOCK caches_lock = SRWLOCK_INIT;
constinit Cache* caches = nullptr;
alignas(64) constinit DWORD slot = TLS_OUT_OF_INDEXES;
constinit bool installed = false;
constinit bool exit_proc_linked = false;
constinit Zuln::TProcedure saved_exit_proc = nullptr;
constinit System::TMemoryManagerEx previous = {};

// Marks a block held in a cache (its second word): freeing it again on the
// same thread is then found by a scan of the bin.
constexpr uintptr_t kTagKey = 0x5A17C0DEu;
inline uintptr_t tag_of(void* p) { return reinterpret_cast<uintptr_t>(p) ^ kTagKey; }
inline void*& link_of(void* p) { return *static_cast<void**>(p); }
inline uintptr_t& tag_word(void* p) { return static_cast<uintptr_t*>(p)[1]; }

inline uint32_t header_of(const void* p) { return static_cast<const uint32_t*>(p)[-1]; }

// The type index of a small block in use, or kTypes when the header names
// no pool of this package's type table.
inline uint32_t type_index_of(uint32_t header) {
  auto* pool = reinterpret_cast<const System::TSmallBlockPoolHeader*>(header);
  uint32_t offset = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pool->BlockType) -
                                          reinterpret_cast<uintptr_t>(types_base));
  uint32_t t = offset / sizeof(System::TSmallBlockType);
  return (offset % sizeof(System::TSmallBlockType)) == 0 && t < kTypes ? t : kTypes;
}

// The calling thread's cache: one read of the OS thread block's slot array
// for the first 64 slots (what TlsGetValue reads), the OS call otherwise.
inline Cache* current_cache() {
  if (slot < 64) [[likely]] {
    Cache* c;
    __asm__("movl %%fs:0xE10(,%1,4), %0" : "=r"(c) : "r"(slot));
    return c;
  }
  return static_cast<Cache*>(TlsGetValue(slot));
}

// ---- The size table ------------------------------------------------------

// The package's choice for a request, rebuilt when the alignment changed:
// the smallest permitted type whose block holds size + 4 bytes.
void build_lookup(const System::TSmallBlockType* base, System::TMinimumBlockAlignment alignment) {
  uint32_t next = 0;
  for (uint32_t t = 0; t < kTypes; ++t) {
    uint32_t size = base[t].BlockSize;
    if (alignment == System::mba16Byte && (size & 15) != 0) continue;
    for (; next < size / 8 && next < kLookupSize; ++next)
      type_of_request[next] = static_cast<uint8_t>(t);
  }
  lookup_alignment = alignment;
}

void follow_alignment() {
  System::TMinimumBlockAlignment a = System::GetMinimumBlockAlignment();
  if (a != lookup_alignment) build_lookup(types_base, a);
}

// Finds the package's type table from the pool of a block of the smallest
// type (16 bytes in both alignments). Under contention the package may hand
// out the next type up; such probes are kept aside until one is right.
bool find_types() {
  void* kept[16];
  uint32_t n = 0;
  const System::TSmallBlockType* base = nullptr;
  while (n < 16) {
    void* p = System::SysGetMem(1);
    if (p == nullptr) break;
    kept[n++] = p;
    uint32_t h = header_of(p);
    if ((h & System::ExtractSmallFlagsMask) != 0) break;
    const System::TSmallBlockType* t =
        reinterpret_cast<const System::TSmallBlockPoolHeader*>(h)->BlockType;
    if (t->BlockSize == 16) {
      base = t;
      break;
    }
  }
  for (uint32_t i = 0; i < n; ++i) System::SysFreeMem(kept[i]);
  if (base == nullptr) return false;
  for (uint32_t t = 0; t < kTypes; ++t) {
    uint32_t size = base[t].BlockSize;
    type_size[t] = size;
    uint32_t cap = kBinBytes / size;
    type_capacity[t] = cap < kMinBlocks ? kMinBlocks : cap > kMaxBlocks ? kMaxBlocks : cap;
  }
  build_lookup(base, System::GetMinimumBlockAlignment());
  // Published last: a thread that sees the base sees the tables.
  __atomic_store_n(&types_base, base, __ATOMIC_RELEASE);
  return true;
}

// Once, whichever thread calls first; the others wait on the list lock.
bool find_types_once() {
  AcquireSRWLockExclusive(&caches_lock);
  bool ok = types_base != nullptr || find_types();
  ReleaseSRWLockExclusive(&caches_lock);
  return ok;
}

// ---- Caches --------------------------------------------------------------

Cache* make_cache() {
  void* raw = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Cache) + 64);
  if (raw == nullptr) return nullptr;
  auto* c = reinterpret_cast<Cache*>((reinterpret_cast<uintptr_t>(raw) + 63) & ~uintptr_t{63});
  c->allocation = raw;
  if (!TlsSetValue(slot, c)) {
    HeapFree(GetProcessHeap(), 0, raw);
    return nullptr;
  }
  AcquireSRWLockExclusive(&caches_lock);
  c->next = caches;
  if (caches != nullptr) caches->prev = c;
  caches = c;
  ReleaseSRWLockExclusive(&caches_lock);
  return c;
}

// ---- The depot: whole chains traded between threads ----------------------

// Per type, up to kDepotChains chains of a batch each, under the type's
// lock. A full bin leaves a chain here and an empty bin takes one, so blocks
// freed on one thread reach another that allocates them with one lock taken
// per batch and no package call. The lock also covers every package call
// the module makes for the type (refills from the package, chains that find
// the depot full, returned caches), so two threads of the module never meet
// on the package's own type lock and its waiting.
constexpr uint32_t kDepotChains = 4;
struct Chain {
  void* head;
  uint32_t count;
};
struct alignas(64) Depot {  // a line of its own: threads write it
  SRWLOCK lock;
  uint32_t chains;
  Chain chain[kDepotChains];
};
constinit Depot depots[kTypes] = {};

void free_chain_locked(Chain chain) {
  for (void* p = chain.head; chain.count > 0; --chain.count) {
    void* next = link_of(p);
    System::SysFreeMem(p);
    p = next;
  }
}

// The first n blocks of bin t, cut off as a chain.
Chain take_from_bin(Cache* c, uint32_t t, uint32_t n) {
  Bin& b = c->bins[t];
  if (n > b.count) n = b.count;
  Chain chain{b.head, n};
  if (n == 0) return chain;
  void* last = b.head;
  for (uint32_t i = 1; i < n; ++i) last = link_of(last);
  b.head = link_of(last);
  link_of(last) = nullptr;
  b.count -= n;
  c->bytes -= n * type_size[t];
  return chain;
}

// n blocks of bin t into the depot, or to the package when the depot is
// full or `to_package` (a cache that goes back).
void drain_bin(Cache* c, uint32_t t, uint32_t n, bool to_package) {
  Chain chain = take_from_bin(c, t, n);
  if (chain.count == 0) return;
  Depot& d = depots[t];
  AcquireSRWLockExclusive(&d.lock);
  if (!to_package && d.chains < kDepotChains)
    d.chain[d.chains++] = chain;
  else
    free_chain_locked(chain);
  ReleaseSRWLockExclusive(&d.lock);
}

// Threads ending together would walk the types in step and queue on each
// type's lock in turn; each starts at a type of its own.
void drain_cache(Cache* c) {
  uint32_t start = (GetCurrentThreadId() >> 2) % kTypes;
  for (uint32_t i = 0; i < kTypes; ++i) {
    uint32_t t = (start + i) % kTypes;
    drain_bin(c, t, c->bins[t].count, true);
  }
}

void drain_depots() {
  for (Depot& d : depots) {
    AcquireSRWLockExclusive(&d.lock);
    while (d.chains > 0) free_chain_locked(d.chain[--d.chains]);
    ReleaseSRWLockExclusive(&d.lock);
  }
}

// Every bin down to half: the cache held more bytes than its bound.
void trim_cache(Cache* c) {
  for (uint32_t t = 0; t < kTypes; ++t)
    drain_bin(c, t, c->bins[t].count - c->bins[t].count / 2, false);
}

inline void push(Cache* c, uint32_t t, void* p) {
  Bin& b = c->bins[t];
  link_of(p) = b.head;
  tag_word(p) = tag_of(p);
  b.head = p;
  ++b.count;
  c->bytes += type_size[t];
}

void unlink_cache(Cache* c) {
  AcquireSRWLockExclusive(&caches_lock);
  if (c->prev != nullptr)
    c->prev->next = c->next;
  else
    caches = c->next;
  if (c->next != nullptr) c->next->prev = c->prev;
  ReleaseSRWLockExclusive(&caches_lock);
}

// ---- The table's routines ------------------------------------------------

void* ZULN_CALL mt_get_mem(int32_t size);
int32_t ZULN_CALL mt_free_mem(void* p);

// The empty-bin path: a batch of package blocks for type t, each filed in
// the bin of the type the package gave (a bigger one under its contention
// fallback); the first goes to the caller.
__attribute__((noinline)) void* get_slow(int32_t size) {
  // The module's first call finds the package's types (not at install: the
  // DLL form is installed before the package's allocator has started).
  if (types_base == nullptr && !find_types_once()) return System::SysGetMem(size);
  Cache* c = current_cache();
  if (c == nullptr) c = make_cache();
  if (c == nullptr) return System::SysGetMem(size);
  follow_alignment();
  uint32_t t = type_of_request[(static_cast<uint32_t>(size) + 3) / 8];
  int32_t request = static_cast<int32_t>(type_size[t] - System::BlockHeaderSize);
  Bin& b = c->bins[t];
  if (b.head != nullptr) {  // made just now, or the size table moved on
    void* p = b.head;
    b.head = link_of(p);
    --b.count;
    c->bytes -= type_size[t];
    tag_word(p) = 0;
    return p;
  }
  Depot& d = depots[t];
  AcquireSRWLockExclusive(&d.lock);
  if (d.chains > 0) {  // a chain another thread left
    Chain chain = d.chain[--d.chains];
    ReleaseSRWLockExclusive(&d.lock);
    void* first = chain.head;
    b.head = link_of(first);
    b.count = chain.count - 1;
    c->bytes += b.count * type_size[t];
    tag_word(first) = 0;
    return first;
  }
  void* first = System::SysGetMem(request);
  uint32_t batch = first == nullptr ? 0 : type_capacity[t] / 2;
  for (uint32_t i = 1; i < batch; ++i) {
    void* p = System::SysGetMem(request);
    if (p == nullptr) break;
    uint32_t got = type_index_of(header_of(p));
    push(c, got < kTypes ? got : t, p);
  }
  ReleaseSRWLockExclusive(&d.lock);
  return first;
}

inline void* pop(Cache* c, uint32_t t, void* p) {
  Bin& b = c->bins[t];
  b.head = link_of(p);
  --b.count;
  c->bytes -= type_size[t];
  tag_word(p) = 0;
  return p;
}

// A cached block that is not 16-byte aligned is about to be handed out: if
// the package's alignment became 16 bytes, the size table follows it and
// the request goes to a type of 16-byte steps.
__attribute__((noinline)) void* get_unaligned(int32_t size) {
  follow_alignment();
  uint32_t t = type_of_request[(static_cast<uint32_t>(size) + 3) / 8];
  Cache* c = current_cache();
  void* p = c->bins[t].head;
  if (p == nullptr) return get_slow(size);
  return pop(c, t, p);
}

// Budget: a compare, a table byte, the slot read, a load, a test of the
// block's alignment bit, four stores.
void* ZULN_CALL mt_get_mem(int32_t size) {
  if (static_cast<uint32_t>(size) > kMaxSmallRequest) return System::SysGetMem(size);
  uint32_t t = type_of_request[(static_cast<uint32_t>(size) + 3) / 8];
  Cache* c = current_cache();
  if (c == nullptr) [[unlikely]]
    return get_slow(size);
  void* p = c->bins[t].head;
  if (p == nullptr || (reinterpret_cast<uintptr_t>(p) & 8) != 0) [[unlikely]]
    return p == nullptr ? get_slow(size) : get_unaligned(size);
  return pop(c, t, p);
}

bool in_bin(const Bin& b, const void* p) {
  for (void* q = b.head; q != nullptr; q = link_of(q))
    if (q == p) return true;
  return false;
}

// The full-bin, over-bound, second-free and no-cache paths of a free.
__attribute__((noinline)) int32_t free_slow(void* p, uint32_t t) {
  Cache* c = current_cache();
  if (c == nullptr) c = make_cache();
  if (c == nullptr) return System::SysFreeMem(p);
  Bin& b = c->bins[t];
  if (tag_word(p) == tag_of(p) && in_bin(b, p)) return -1;  // freed twice
  if (b.count >= type_capacity[t]) drain_bin(c, t, b.count - type_capacity[t] / 2, false);
  push(c, t, p);
  if (c->bytes > kCacheBytes) trim_cache(c);
  return 0;
}

int32_t ZULN_CALL mt_free_mem(void* p) {
  uint32_t h = header_of(p);
  if ((h & System::ExtractSmallFlagsMask) != 0) return System::SysFreeMem(p);
  uint32_t t = type_index_of(h);
  if (t >= kTypes) [[unlikely]]
    return System::SysFreeMem(p);
  Cache* c = current_cache();
  if (c == nullptr || c->bins[t].count >= type_capacity[t] || tag_word(p) == tag_of(p) ||
      c->bytes > kCacheBytes) [[unlikely]]
    return free_slow(p, t);
  push(c, t, p);
  return 0;
}

void* ZULN_CALL mt_alloc_mem(int32_t size) {
  if (size <= 0 || static_cast<uint32_t>(size) > kMaxSmallRequest) return System::SysAllocMem(size);
  void* p = mt_get_mem(size);
  if (p != nullptr) System::_FillChar(p, size, 0);
  return p;
}

void* ZULN_CALL mt_realloc_mem(void* p, int32_t size) { return System::SysReallocMem(p, size); }

// The package's exit procedure variable, through its import cell: a data
// reference that needs no run-time relocation in a freestanding DLL.
extern Zuln::TProcedure* const exit_proc_cell __asm__("__imp__System$ExitProc");

constexpr System::TMemoryManagerEx kTable = {mt_get_mem,
                                             mt_free_mem,
                                             mt_realloc_mem,
                                             mt_alloc_mem,
                                             System::SysRegisterExpectedMemoryLeak,
                                             System::SysUnregisterExpectedMemoryLeak};

// The program's shutdown runs exit procedures before it finalises its
// units, the package's memory manager (and its leak scan) among them.
void ZULN_CALL exit_procedure() {
  *exit_proc_cell = saved_exit_proc;
  exit_proc_linked = false;
  uninstall();
}

}  // namespace

bool install() {
  if (installed) return true;
  if (System::IsMemoryManagerSet()) return false;
  if (slot == TLS_OUT_OF_INDEXES) {
    slot = TlsAlloc();
    if (slot == TLS_OUT_OF_INDEXES) return false;
  }
  System::GetMemoryManager(&previous);
  System::SetMemoryManager(&kTable);
  installed = true;
  if (!exit_proc_linked) {
    saved_exit_proc = *exit_proc_cell;
    *exit_proc_cell = exit_procedure;
    exit_proc_linked = true;
  }
  return true;
}

void uninstall() {
  if (!installed) return;
  System::SetMemoryManager(&previous);
  installed = false;
  AcquireSRWLockExclusive(&caches_lock);
  Cache* list = caches;
  ReleaseSRWLockExclusive(&caches_lock);
  // No thread allocates any more (the rule of uninstalling), so the list
  // holds still; the records stay for their threads' slots.
  for (Cache* c = list; c != nullptr; c = c->next) drain_cache(c);
  drain_depots();
}

void release_thread_cache() {
  if (slot == TLS_OUT_OF_INDEXES) return;
  auto* c = static_cast<Cache*>(TlsGetValue(slot));
  if (c == nullptr) return;
  drain_cache(c);
  unlink_cache(c);
  TlsSetValue(slot, nullptr);
  HeapFree(GetProcessHeap(), 0, c->allocation);
}

void flush() {
  if (slot == TLS_OUT_OF_INDEXES) return;
  auto* c = static_cast<Cache*>(TlsGetValue(slot));
  if (c != nullptr) drain_cache(c);
  drain_depots();
}

void unlink_exit_procedure() {
  if (exit_proc_linked && *exit_proc_cell == exit_procedure) {
    *exit_proc_cell = saved_exit_proc;
    exit_proc_linked = false;
  }
}

bool is_installed() { return installed; }

void cache_totals(CacheTotals* totals) {
  *totals = {};
  AcquireSRWLockShared(&caches_lock);
  for (Cache* c = caches; c != nullptr; c = c->next) {
    ++totals->caches;
    for (const Bin& b : c->bins) totals->blocks += b.count;
    totals->bytes += c->bytes;
  }
  ReleaseSRWLockShared(&caches_lock);
  for (uint32_t t = 0; t < kTypes; ++t) {
    Depot& d = depots[t];
    AcquireSRWLockShared(&d.lock);
    for (uint32_t i = 0; i < d.chains; ++i) {
      totals->depot_blocks += d.chain[i].count;
      totals->depot_bytes += d.chain[i].count * type_size[t];
    }
    ReleaseSRWLockShared(&d.lock);
  }
}

}  // namespace ZulnMt::detail
