// The memory manager: the installable table, the front end that compiled
// code calls, and the built-in allocator's records, constants and entry
// points (small, medium and large blocks).
#pragma once

#include "abi.h"

namespace System {

// ---- The installable table ------------------------------------------------

struct TMemoryManagerEx {
  // The position of an entry is part of the contract: callers reach it at a fixed offset, so new
  // entries can't go in between or change places. The offsets checked below pin AllocMem at 12 and
  // the last entry at 20.
  void*(ZULN_CALL* GetMem)(int32_t Size);
  int32_t(ZULN_CALL* FreeMem)(void* P);
  void*(ZULN_CALL* ReallocMem)(void* P, int32_t Size);
  void*(ZULN_CALL* AllocMem)(int32_t Size);
  bool(ZULN_CALL* RegisterExpectedMemoryLeak)(void* P);
  bool(ZULN_CALL* UnregisterExpectedMemoryLeak)(void* P);
};
using PMemoryManagerEx = TMemoryManagerEx*;
// Six function pointers make 24 bytes when a pointer takes 4, so this also stops a build for a
// 64-bit target.
static_assert(sizeof(TMemoryManagerEx) == 24 && offsetof(TMemoryManagerEx, AllocMem) == 12 &&
              offsetof(TMemoryManagerEx, UnregisterExpectedMemoryLeak) == 20);

// The older form: the first three entries only.
struct TMemoryManager {
  // These entries have the order and signatures of the start of TMemoryManagerEx, so both tables
  // agree over their first 12 bytes. A table of this form says nothing about AllocMem or the leak
  // entries.
  void*(ZULN_CALL* GetMem)(int32_t Size);
  int32_t(ZULN_CALL* FreeMem)(void* P);
  void*(ZULN_CALL* ReallocMem)(void* P, int32_t Size);
};
using PMemoryManager = TMemoryManager*;
static_assert(sizeof(TMemoryManager) == 12);

// The fixed underlying type keeps the value at one byte, where a plain enum could take four and
// change the layout seen across the binary interface.
enum TMinimumBlockAlignment : uint8_t { mba8Byte = 0, mba16Byte = 1 };
static_assert(sizeof(TMinimumBlockAlignment) == 1);

// ---- Block header word ------------------------------------------------------
// The 32-bit word in front of every block the built-in allocator hands out.

constexpr uint32_t BlockHeaderSize = 4;
constexpr uint32_t IsFreeBlockFlag = 1;
constexpr uint32_t IsMediumBlockFlag = 2;
// This shares the value 4 with IsLargeBlockFlag, so that bit alone doesn't tell a small block pool
// from a large block. The other flags have to be looked at too.
constexpr uint32_t IsSmallBlockPoolInUseFlag = 4;
constexpr uint32_t IsLargeBlockFlag = 4;
// Bit 3 also has two meanings, since LargeBlockIsSegmented has the same value. Find out whether
// the block is medium or large before testing it.
constexpr uint32_t PreviousMediumBlockIsFreeFlag = 8;
constexpr uint32_t LargeBlockIsSegmented = 8;
// The low three bits are free for flags as long as the rest of the word is a multiple of 8. For a
// word of 0x00401235, this mask gives flags 5 and DropSmallFlagsMask gives 0x00401230.
constexpr uint32_t ExtractSmallFlagsMask = 7;
constexpr uint32_t DropSmallFlagsMask = ~7u;
// Medium and large headers use four flag bits, so the sizes stored with them must be multiples of
// 16. A medium block of 2864 bytes with IsMediumBlockFlag is stored as 2866: this mask gives back
// 2 and the Drop mask gives back 2864.
constexpr uint32_t ExtractMediumAndLargeFlagsMask = 15;
constexpr uint32_t DropMediumAndLargeFlagsMask = ~15u;

// ---- Small blocks -------------------------------------------------------------

constexpr int32_t NumSmallBlockTypes = 55;
constexpr uint32_t MaximumSmallBlockSize = 2608;
constexpr uint32_t SmallBlockGranularity = 8;
constexpr uint32_t SmallBlockPoolHeaderSize = 32;
constexpr uint32_t MinimumSmallBlocksPerPool = 12;
// The larger types can't reach this target within the pool limits: 48 blocks of 2608 bytes need
// 125184 bytes, while a pool of 65328 has room for 25 after its header.
constexpr uint32_t TargetSmallBlocksPerPool = 48;
// Both limits have the form of a medium block size, 256 * n + 48, with n = 115 here and n = 255
// for the upper limit. Keep that form when changing them.
constexpr uint32_t OptimalSmallBlockPoolSizeLowerLimit = 29488;
constexpr uint32_t OptimalSmallBlockPoolSizeUpperLimit = 65328;
// Equals the upper limit plus MinimumMediumBlockSize (65328 + 2864), so these three constants must
// change together.
constexpr uint32_t MaximumSmallBlockPoolSize = 68192;
constexpr uint32_t SmallBlockDownsizeCheckAdder = 64;
constexpr uint32_t SmallBlockUpsizeAdder = 32;
constexpr uint32_t InitialSleepTime = 0;
constexpr uint32_t AdditionalSleepTime = 10;

// The copy routines of resizing: (ASource, ADest, ACount).
using TMoveProc = void(ZULN_CALL*)(const void* ASource, void* ADest, int32_t ACount);

// Declared ahead because the type record and the pool header point to one another.
struct TSmallBlockPoolHeader;

struct TSmallBlockType {
  // The lock flag belongs to one block type, so threads working on different sizes needn't wait
  // for one another. LockAllSmallBlockTypes is for work that spans the types.
  bool BlockTypeLocked;
  // Eight bits can name groups 0 to 7. That is just enough for the largest pool: (68192 - 2864) /
  // 256 gives bin 255, and 255 / 32 gives group 7. A larger MaximumSmallBlockPoolSize would need a
  // wider field.
  uint8_t AllowedGroupsForBlockPoolBitmap;
  uint16_t BlockSize;
  uint16_t MinimumBlockPoolSize;
  // The upper limit of 65328 fits in 16 bits, but MaximumSmallBlockPoolSize (68192) does not, so
  // the size of an actual pool must not be kept in a field of this width.
  uint16_t OptimalBlockPoolSize;
  // A walk of this list ends on reaching the type record's own address, not on nil. Seen as a pool
  // header, that record has valid links only: at the offset of BlocksInUse, for example, it holds
  // MaxSequentialFeedBlockAddress.
  TSmallBlockPoolHeader* NextPartiallyFreePool;
  TSmallBlockPoolHeader* PreviousPartiallyFreePool;
  // This address, the maximum after it and CurrentSequentialFeedPool describe one state, so a
  // change to one has to keep the others in step.
  void* NextSequentialFeedBlockAddress;
  void* MaxSequentialFeedBlockAddress;
  TSmallBlockPoolHeader* CurrentSequentialFeedPool;
  // Has the signature shared by the Move routines below, so a type can be given the one that suits
  // its block size.
  TMoveProc UpsizeMoveProcedure;
};
// At 32 bytes a record, the table of 55 types takes 1760 bytes, and the record with index i lies i
// * 32 bytes from its start.
static_assert(sizeof(TSmallBlockType) == 32 && offsetof(TSmallBlockType, BlockSize) == 2 &&
              offsetof(TSmallBlockType, OptimalBlockPoolSize) == 6 &&
              offsetof(TSmallBlockType, NextPartiallyFreePool) == 8 &&
              offsetof(TSmallBlockType, PreviousPartiallyFreePool) == 12 &&
              offsetof(TSmallBlockType, NextSequentialFeedBlockAddress) == 16 &&
              offsetof(TSmallBlockType, CurrentSequentialFeedPool) == 24 &&
              offsetof(TSmallBlockType, UpsizeMoveProcedure) == 28);

struct TSmallBlockPoolHeader {
  TSmallBlockType* BlockType;
  // Holds the links at offsets 8 and 12. Without it they would no longer line up with those of
  // TSmallBlockType, and the type record couldn't serve as the list's sentinel.
  uint32_t Reserved1;
  TSmallBlockPoolHeader* NextPartiallyFreePool;
  TSmallBlockPoolHeader* PreviousPartiallyFreePool;
  void* FirstFreeBlock;
  uint32_t BlocksInUse;
  uint32_t SmallBlockPoolSignature;
  // This last word of the pool header is also the header word of the first small block, which
  // starts at offset 32. The pool's address must be a multiple of 8 to leave the low three bits
  // for flags.
  uint32_t FirstBlockPoolPointerAndFlags;
};
// The links sit at the offsets of TSmallBlockType's, so a type record is the
// sentinel of its own partially-free list.
static_assert(sizeof(TSmallBlockPoolHeader) == SmallBlockPoolHeaderSize &&
              offsetof(TSmallBlockPoolHeader, NextPartiallyFreePool) ==
                  offsetof(TSmallBlockType, NextPartiallyFreePool) &&
              offsetof(TSmallBlockPoolHeader, PreviousPartiallyFreePool) ==
                  offsetof(TSmallBlockType, PreviousPartiallyFreePool) &&
              offsetof(TSmallBlockPoolHeader, FirstFreeBlock) == 16 &&
              offsetof(TSmallBlockPoolHeader, BlocksInUse) == 20 &&
              offsetof(TSmallBlockPoolHeader, FirstBlockPoolPointerAndFlags) == 28);

// ---- Medium blocks ------------------------------------------------------------

constexpr uint32_t MediumBlockPoolSize = 1310704;  // 20 * 65536 - 16
constexpr uint32_t MediumBlockPoolHeaderSize = 16;
constexpr uint32_t MediumBlockGranularity = 256;
// Medium sizes step by 256 from this offset, as 256 * n + 48: the minimum has n = 11, the maximum
// n = 1034. A need of 3000 bytes rounded up to this form gives 3120. As 48 is a multiple of 16,
// the four flag bits stay clear.
constexpr uint32_t MediumBlockSizeOffset = 48;
// The next size of the form 256 * n + 48 after MaximumSmallBlockSize, which has n = 10.
constexpr uint32_t MinimumMediumBlockSize = 2864;
constexpr uint32_t MaximumMediumBlockSize = 264752;
// With 32 bins in a group and 32 groups, one 32-bit word can mark the bins of a group and another
// the groups. Bin 255 is bit 31 of group 7.
constexpr uint32_t MediumBlockBinsPerGroup = 32;
constexpr uint32_t MediumBlockBinGroupCount = 32;
// One bin for each size step: (264752 - 2864) / 256 = 1023, so the indexes run from 0 to 1023.
// Changing the minimum, the maximum or the granularity changes this count.
constexpr uint32_t MediumBlockBinCount = 1024;
// A quarter of MinimumMediumBlockSize (2864 / 4).
constexpr uint32_t MediumInPlaceDownsizeLimit = 716;

struct TMediumBlockPoolHeader {
  TMediumBlockPoolHeader* PreviousMediumBlockPoolHeader;
  TMediumBlockPoolHeader* NextMediumBlockPoolHeader;
  // Pads the header so that the size word below is its last word, directly in front of the first
  // block at offset 16.
  uint32_t Reserved1;
  uint32_t FirstMediumBlockSizeAndFlags;
};
static_assert(sizeof(TMediumBlockPoolHeader) == MediumBlockPoolHeaderSize &&
              offsetof(TMediumBlockPoolHeader, FirstMediumBlockSizeAndFlags) == 12);

struct TMediumFreeBlock {
  // The links lie in the free block's own bytes and cost no extra memory. They lose their meaning
  // once the block is handed out and its user writes to it.
  TMediumFreeBlock* PreviousFreeBlock;
  TMediumFreeBlock* NextFreeBlock;
};
static_assert(sizeof(TMediumFreeBlock) == 8 && offsetof(TMediumFreeBlock, NextFreeBlock) == 4);

// ---- Large blocks ---------------------------------------------------------------

constexpr uint32_t LargeBlockGranularity = 65536;
constexpr uint32_t LargeBlockHeaderSize = 16;

struct TLargeBlockHeader {
  TLargeBlockHeader* PreviousLargeBlockHeader;
  TLargeBlockHeader* NextLargeBlockHeader;
  // The requested size is kept apart from the block's size because the latter goes in steps of 64
  // KiB: a request for 300000 bytes takes 327680.
  uint32_t UserAllocatedSize;
  // Being last in the 16-byte header, this word lies 4 bytes before the user's pointer, as the
  // header words of small and medium blocks do. Code that is given a bare pointer can therefore
  // read the flags there before it knows the kind of block.
  uint32_t BlockSizeAndFlags;
};
static_assert(sizeof(TLargeBlockHeader) == LargeBlockHeaderSize &&
              offsetof(TLargeBlockHeader, UserAllocatedSize) == 8 &&
              offsetof(TLargeBlockHeader, BlockSizeAndFlags) == 12);

// ---- Leaks, heap state and the memory map ----------------------------------------

// The expected-leak list: one committed 64 KiB OS allocation.
constexpr uint32_t ExpectedMemoryLeaksListSize = 65536;
// The array below has (65536 - 4) / 4 = 16383 slots, so a full list leaves one of them unused.
constexpr int32_t MaxExpectedMemoryLeaks = 16382;

struct TExpectedMemoryLeaks {
  int32_t NumExpectedLeaks;
  void* ExpectedLeaks[(ExpectedMemoryLeaksListSize - 4) / 4];
};
using PExpectedMemoryLeaks = TExpectedMemoryLeaks*;
static_assert(sizeof(TExpectedMemoryLeaks) == ExpectedMemoryLeaksListSize &&
              offsetof(TExpectedMemoryLeaks, ExpectedLeaks) == 4);

// One entry of a leak scan's per-type tally.
struct TLeakedClass {
  void* ClassPointer;  // a class reference
  uint32_t NumLeaks;
};
static_assert(sizeof(TLeakedClass) == 8 && offsetof(TLeakedClass, NumLeaks) == 4);

struct TSmallBlockTypeState {
  uint32_t InternalBlockSize;
  // The size that heap_totals multiplies by the block count. InternalBlockSize is kept separately,
  // so the two must not be mixed when adding up bytes.
  uint32_t UseableBlockSize;
  uint32_t AllocatedBlockCount;
  uint32_t ReservedAddressSpace;
};
static_assert(sizeof(TSmallBlockTypeState) == 16 &&
              offsetof(TSmallBlockTypeState, AllocatedBlockCount) == 8 &&
              offsetof(TSmallBlockTypeState, ReservedAddressSpace) == 12);

using TSmallBlockTypeStates = TSmallBlockTypeState[NumSmallBlockTypes];

struct TMemoryManagerState {
  TSmallBlockTypeStates SmallBlockTypeStates;
  uint32_t AllocatedMediumBlockCount;
  uint32_t TotalAllocatedMediumBlockSize;
  uint32_t ReservedMediumBlockAddressSpace;
  uint32_t AllocatedLargeBlockCount;
  uint32_t TotalAllocatedLargeBlockSize;
  uint32_t ReservedLargeBlockAddressSpace;
};
// The 55 small type records take 880 bytes and six 4-byte totals follow, which makes 904. A change
// to NumSmallBlockTypes moves every field after the array.
static_assert(sizeof(TMemoryManagerState) == 55 * 16 + 24 &&
              offsetof(TMemoryManagerState, AllocatedMediumBlockCount) == 880 &&
              offsetof(TMemoryManagerState, ReservedMediumBlockAddressSpace) == 888 &&
              offsetof(TMemoryManagerState, AllocatedLargeBlockCount) == 892 &&
              offsetof(TMemoryManagerState, ReservedLargeBlockAddressSpace) == 900);

// One byte per value matters here: it makes the map below 65536 bytes, with the upper 16 bits of
// an address as the index. Address 0x00401000 is in chunk 0x40, entry 64.
enum TChunkStatus : uint8_t {
  csUnallocated = 0,
  csAllocated = 1,
  csReserved = 2,
  csSysAllocated = 3,
  csSysReserved = 4,
};
static_assert(sizeof(TChunkStatus) == 1);

// One entry per 64 KiB chunk of the 4 GiB address space.
using TMemoryMap = TChunkStatus[65536];
static_assert(sizeof(TMemoryMap) == 65536);

struct THeapStatus {
  uint32_t TotalAddrSpace;
  uint32_t TotalUncommitted;
  uint32_t TotalCommitted;
  uint32_t TotalAllocated;
  uint32_t TotalFree;
  uint32_t FreeSmall;
  uint32_t FreeBig;
  uint32_t Unused;
  uint32_t Overhead;
  uint32_t HeapErrorCode;
};
static_assert(sizeof(THeapStatus) == 40 && offsetof(THeapStatus, TotalAllocated) == 12 &&
              offsetof(THeapStatus, Unused) == 28 && offsetof(THeapStatus, HeapErrorCode) == 36);

// ---- Exported variables ---------------------------------------------------------

extern int32_t AllocMemCount ZULN_LINK(System, AllocMemCount);
extern int32_t AllocMemSize ZULN_LINK(System, AllocMemSize);
extern uint16_t HeapAllocFlags ZULN_LINK(System, HeapAllocFlags);
extern bool ReportMemoryLeaksOnShutdown ZULN_LINK(System, ReportMemoryLeaksOnShutdown);
extern bool NeverSleepOnMMThreadContention ZULN_LINK(System, NeverSleepOnMMThreadContention);

// ---- Front end -------------------------------------------------------------------

void* ZULN_CALL _GetMem(int32_t Size) ZULN_LINK(System, _GetMem);
int32_t ZULN_CALL _FreeMem(void* P) ZULN_LINK(System, _FreeMem);
// P is the variable; answers its new value.
void* ZULN_CALL _ReallocMem(void** P, int32_t NewSize) ZULN_LINK(System, _ReallocMem);
void* ZULN_CALL AllocMem(int32_t Size) ZULN_LINK(System, AllocMem);
void* ZULN_CALL GetMemory(int32_t Size) ZULN_LINK(System, GetMemory);
int32_t ZULN_CALL FreeMemory(void* P) ZULN_LINK(System, FreeMemory);
// Takes the pointer by value, unlike _ReallocMem, so the caller has to store the result: the block
// may have moved and the old pointer may be dead.
void* ZULN_CALL ReallocMemory(void* P, int32_t Size) ZULN_LINK(System, ReallocMemory);
bool ZULN_CALL RegisterExpectedMemoryLeak(void* P) ZULN_LINK(System, RegisterExpectedMemoryLeak);
bool ZULN_CALL UnregisterExpectedMemoryLeak(void* P)
    ZULN_LINK(System, UnregisterExpectedMemoryLeak);

// ---- Installing and querying the table --------------------------------------------

void ZULN_CALL GetMemoryManager(TMemoryManagerEx* MemMgrEx)
    ZULN_LINK(System, GetMemoryManager$TMemoryManagerEx);
// A block must be freed by the manager that handed it out, so a table should be installed before
// blocks exist that the new manager would later be asked to free or resize.
void ZULN_CALL SetMemoryManager(const TMemoryManagerEx* MemMgrEx)
    ZULN_LINK(System, SetMemoryManager$TMemoryManagerEx);
void ZULN_CALL GetMemoryManager(TMemoryManager* MemMgr)
    ZULN_LINK(System, GetMemoryManager$TMemoryManager);
// The overloads differ only in the pointer's type, so a bare nullptr is ambiguous here. Their link
// names carry the type to keep them apart.
void ZULN_CALL SetMemoryManager(const TMemoryManager* MemMgr)
    ZULN_LINK(System, SetMemoryManager$TMemoryManager);
bool ZULN_CALL IsMemoryManagerSet() ZULN_LINK(System, IsMemoryManagerSet);
void* ZULN_CALL DefaultAllocMem(int32_t Size) ZULN_LINK(System, DefaultAllocMem);
// One routine with a signature that fits both leak entries of TMemoryManagerEx.
bool ZULN_CALL DefaultRegisterAndUnregisterExpectedMemoryLeak(void* P)
    ZULN_LINK(System, DefaultRegisterAndUnregisterExpectedMemoryLeak);
TMinimumBlockAlignment ZULN_CALL GetMinimumBlockAlignment()
    ZULN_LINK(System, GetMinimumBlockAlignment);
void ZULN_CALL SetMinimumBlockAlignment(TMinimumBlockAlignment AMinimumBlockAlignment)
    ZULN_LINK(System, SetMinimumBlockAlignment);

// ---- The built-in allocator --------------------------------------------------------

void* ZULN_CALL SysGetMem(int32_t Size) ZULN_LINK(System, SysGetMem);
// The Sys routines of this group match the entries of TMemoryManagerEx in signature and order, so
// their addresses can fill the table directly.
int32_t ZULN_CALL SysFreeMem(void* P) ZULN_LINK(System, SysFreeMem);
void* ZULN_CALL SysReallocMem(void* P, int32_t Size) ZULN_LINK(System, SysReallocMem);
void* ZULN_CALL SysAllocMem(int32_t Size) ZULN_LINK(System, SysAllocMem);
bool ZULN_CALL SysRegisterExpectedMemoryLeak(void* P)
    ZULN_LINK(System, SysRegisterExpectedMemoryLeak);
bool ZULN_CALL SysUnregisterExpectedMemoryLeak(void* P)
    ZULN_LINK(System, SysUnregisterExpectedMemoryLeak);

void ZULN_CALL InitializeMemoryManager() ZULN_LINK(System, InitializeMemoryManager);
void ZULN_CALL BuildBlockTypeLookupTable() ZULN_LINK(System, BuildBlockTypeLookupTable);

void ZULN_CALL LockAllSmallBlockTypes() ZULN_LINK(System, LockAllSmallBlockTypes);
// The counts run from 12 to 68 in steps of 8, and with the 4-byte block header each makes a
// multiple of SmallBlockGranularity: 12 + 4 = 16, 68 + 4 = 72.
void ZULN_CALL Move12(const void* ASource, void* ADest, int32_t ACount) ZULN_LINK(System, Move12);
void ZULN_CALL Move20(const void* ASource, void* ADest, int32_t ACount) ZULN_LINK(System, Move20);
void ZULN_CALL Move28(const void* ASource, void* ADest, int32_t ACount) ZULN_LINK(System, Move28);
void ZULN_CALL Move36(const void* ASource, void* ADest, int32_t ACount) ZULN_LINK(System, Move36);
void ZULN_CALL Move44(const void* ASource, void* ADest, int32_t ACount) ZULN_LINK(System, Move44);
void ZULN_CALL Move52(const void* ASource, void* ADest, int32_t ACount) ZULN_LINK(System, Move52);
void ZULN_CALL Move60(const void* ASource, void* ADest, int32_t ACount) ZULN_LINK(System, Move60);
void ZULN_CALL Move68(const void* ASource, void* ADest, int32_t ACount) ZULN_LINK(System, Move68);
void ZULN_CALL MoveX16LP(const void* ASource, void* ADest, int32_t ACount)
    ZULN_LINK(System, MoveX16LP);
void ZULN_CALL MoveX8LP(const void* ASource, void* ADest, int32_t ACount)
    ZULN_LINK(System, MoveX8LP);

void ZULN_CALL LockMediumBlocks() ZULN_LINK(System, LockMediumBlocks);
// The size decides the bin: 3120 gives (3120 - 2864) / 256 = 1, which is bit 1 of group 0.
void ZULN_CALL InsertMediumBlockIntoBin(TMediumFreeBlock* APMediumFreeBlock,
                                        uint32_t AMediumBlockSize)
    ZULN_LINK(System, InsertMediumBlockIntoBin);
// Needs no size or bin from the caller, as the block's own two links lead to both neighbours.
void ZULN_CALL RemoveMediumFreeBlock(TMediumFreeBlock* APMediumFreeBlock)
    ZULN_LINK(System, RemoveMediumFreeBlock);
void ZULN_CALL BinMediumSequentialFeedRemainder()
    ZULN_LINK(System, BinMediumSequentialFeedRemainder);
void* ZULN_CALL AllocNewSequentialFeedMediumPool(uint32_t AFirstBlockSize)
    ZULN_LINK(System, AllocNewSequentialFeedMediumPool);
// Pools keep no list of their blocks, so a walk goes by size: a block of 2864 (0xB30) bytes at
// 0x10010 is followed by one at 0x10B40.
void* ZULN_CALL NextMediumBlock(void* APMediumBlock) ZULN_LINK(System, NextMediumBlock);
void* ZULN_CALL GetFirstMediumBlockInPool(TMediumBlockPoolHeader* APMediumBlockPoolHeader)
    ZULN_LINK(System, GetFirstMediumBlockInPool);

void ZULN_CALL LockLargeBlocks() ZULN_LINK(System, LockLargeBlocks);
void* ZULN_CALL AllocateLargeBlock(uint32_t ASize) ZULN_LINK(System, AllocateLargeBlock);
int32_t ZULN_CALL FreeLargeBlock(void* APointer) ZULN_LINK(System, FreeLargeBlock);
void* ZULN_CALL ReallocateLargeBlock(void* APointer, uint32_t ANewSize)
    ZULN_LINK(System, ReallocateLargeBlock);

// ---- Leak tracking and reporting ----------------------------------------------------

bool ZULN_CALL LockExpectedMemoryLeaksList() ZULN_LINK(System, LockExpectedMemoryLeaksList);
void ZULN_CALL ScanForMemoryLeaks() ZULN_LINK(System, ScanForMemoryLeaks);
// The class of the object that would start at APointer, or nil.
void* ZULN_CALL GetObjectClass(void* APointer) ZULN_LINK(System, GetObjectClass);
void ZULN_CALL ShowMessage(const char* AMessage, const char* ATitle) ZULN_LINK(System, ShowMessage);
// This routine and the two Append routines take a buffer position and answer one, so calls can be
// chained. None is told how much room is left, so the caller must reserve enough: a 32-bit number
// alone can need 10 digits.
char* ZULN_CALL NativeUIntToStrBuf(uint32_t ANum, char* APBuffer)
    ZULN_LINK(System, NativeUIntToStrBuf);
char* ZULN_CALL AppendStringToBuffer(const char* ASource, char* ADestination, int32_t ACount)
    ZULN_LINK(System, AppendStringToBuffer);
char* ZULN_CALL AppendClassNameToBuffer(void* AClass, char* ADestination)
    ZULN_LINK(System, AppendClassNameToBuffer);
void ZULN_CALL GetFirstAndLastSmallBlockInPool(TSmallBlockPoolHeader* APSmallBlockPool,
                                               void** AFirstPtr, void** ALastPtr)
    ZULN_LINK(System, GetFirstAndLastSmallBlockInPool);

// ---- Heap state, memory map and shutdown ----------------------------------------------

void ZULN_CALL GetMemoryManagerState(TMemoryManagerState* AMemoryManagerState)
    ZULN_LINK(System, GetMemoryManagerState);
// The caller provides the full 65536 bytes, which is a lot for a local variable on a small stack.
void ZULN_CALL GetMemoryMap(TMemoryMap* AMemoryMap) ZULN_LINK(System, GetMemoryMap);
// The record comes back through a hidden result address (EAX).
THeapStatus ZULN_CALL GetHeapStatus() ZULN_LINK(System, GetHeapStatus);
void ZULN_CALL FreeAllMemory() ZULN_LINK(System, FreeAllMemory);
void ZULN_CALL FinalizeMemoryManager() ZULN_LINK(System, FinalizeMemoryManager);

// ---- Sharing the memory manager between modules ---------------------------------------

void ZULN_CALL BuildMappingObjectName() ZULN_LINK(System, BuildMappingObjectName);
const TMemoryManagerEx* ZULN_CALL FindSharedMemoryManager()
    ZULN_LINK(System, FindSharedMemoryManager);
bool ZULN_CALL ShareMemoryManager() ZULN_LINK(System, ShareMemoryManager);
bool ZULN_CALL AttemptToUseSharedMemoryManager() ZULN_LINK(System, AttemptToUseSharedMemoryManager);

// ---- obsolete heap routines: both end with reInvalidPtr -----------------------------

void ZULN_CALL Mark(void*& P) ZULN_LINK(System, Mark);
void ZULN_CALL Release(void*& P) ZULN_LINK(System, Release);

}  // namespace System

// ---- C++ binding ---------------------------------------------------------------------

namespace zuln {

// Live blocks and their usable bytes per class in the built-in allocator
// (whatever manager is installed), from GetMemoryManagerState: what a test
// compares before and after the code it checks for leaks.
struct HeapTotals {
  uint32_t small_blocks, small_bytes;
  uint32_t medium_blocks, medium_bytes;
  uint32_t large_blocks, large_bytes;
  uint32_t blocks() const { return small_blocks + medium_blocks + large_blocks; }
  // Compares all six numbers, so a change in bytes shows even when the block counts agree. Equal
  // totals don't prove that the same blocks are live: one block freed and another of the same type
  // allocated cancel out.
  bool operator==(const HeapTotals&) const = default;
};

// The state record is a local of 904 bytes and nothing here asks for heap memory, so taking a
// reading doesn't disturb the totals it reports.
inline HeapTotals heap_totals() {
  System::TMemoryManagerState s;
  System::GetMemoryManagerState(&s);
  // The braces zero the fields, which the loop needs because it adds to the small block sums.
  HeapTotals t{};
  for (const System::TSmallBlockTypeState& type : s.SmallBlockTypeStates) {
    t.small_blocks += type.AllocatedBlockCount;
    // Counts whole usable blocks, not the sizes asked for: 3 live blocks of a type with 12 usable
    // bytes add 36, even if their users requested less.
    t.small_bytes += type.AllocatedBlockCount * type.UseableBlockSize;
  }
  // Medium and large blocks come as ready totals for their kind, so they are copied without a
  // loop.
  t.medium_blocks = s.AllocatedMediumBlockCount;
  t.medium_bytes = s.TotalAllocatedMediumBlockSize;
  t.large_blocks = s.AllocatedLargeBlockCount;
  t.large_bytes = s.TotalAllocatedLargeBlockSize;
  return t;
}

// Declares the block at p a leak that the report at shutdown leaves out;
// answers p, so that it can wrap an allocation.
template <typename T>
inline T* expect_leak(T* p) {
  // The two casts let T be a const type. The address is passed as it stands, so p must be the
  // start of the allocation; a pointer to a second base class or into an array would register
  // another address. The result is dropped, so the caller gets p back even if the registration
  // fails.
  System::RegisterExpectedMemoryLeak(const_cast<void*>(static_cast<const void*>(p)));
  return p;
}

}  // namespace zuln
