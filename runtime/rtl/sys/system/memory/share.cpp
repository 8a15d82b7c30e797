// Sharing one built-in manager between the modules of a process. See
// heap.cpp.
//
// A publisher creates a 4-byte page-file mapping object named
// "Local\Kolvex_PID_" + its process id in 8 upper-case hex digits, holding
// the address of its ThisMemoryManager table, and keeps the object's handle
// open; a module that has not allocated yet finds the object, reads the
// address and installs that table. Every call of the joined module then runs
// the publisher's code on the publisher's heap.
//
// When the OS refuses to create, open or map the object, the routines answer
// False or nil, close what they opened and write through no view;
// MappingObjectHandle stays 0.
//
// No locks: these run during module start-up, before other threads
// allocate, and at shutdown.

#include "internal.h"

#include "../../WindowsAPIs.h"

namespace System {

constinit char MappingObjectName[26] = "Local\\Kolvex_PID_????????";
constinit const char HexTable[17] = "0123456789ABCDEF";
constinit void* MappingObjectHandle = nullptr;

namespace {

constexpr win::DWORD kErrorAlreadyExists = 183;
constexpr uint32_t kDigitsAt = 17;  // the first '?'
const auto kInvalidHandle = reinterpret_cast<win::HANDLE>(-1);

constexpr char kSwitchMessage[] = "The memory manager cannot be changed after it has been used.";
constexpr char kSwitchTitle[] = "Cannot Switch Memory Manager";

// True while this module's built-in allocator holds memory that someone may
// still use: a large block, a second medium pool, or a block in use in the
// one pool. A module that freed everything it allocated keeps one pool, the
// feed, with at most one free block beside its uncut space.
bool holds_memory() {
  if (LargeBlocksCircularList.NextLargeBlockHeader != &LargeBlocksCircularList) return true;
  TMediumBlockPoolHeader* pool = MediumBlockPoolsCircularList.NextMediumBlockPoolHeader;
  if (pool == &MediumBlockPoolsCircularList) return false;
  if (pool->NextMediumBlockPoolHeader != &MediumBlockPoolsCircularList) return true;
  for (void* block = GetFirstMediumBlockInPool(pool); block != nullptr;
       block = NextMediumBlock(block))
    if (!(detail::header_of(block) & IsFreeBlockFlag)) return true;
  return false;
}

}  // namespace

void ZULN_CALL BuildMappingObjectName() {
  uint32_t id = GetCurrentProcessId();
  for (int32_t i = 7; i >= 0; --i, id >>= 4) MappingObjectName[kDigitsAt + i] = HexTable[id & 15];
}

const TMemoryManagerEx* ZULN_CALL FindSharedMemoryManager() {
  BuildMappingObjectName();
  win::HANDLE h = OpenFileMappingA(win::FILE_MAP_READ, 0, MappingObjectName);
  if (h == nullptr) return nullptr;
  const TMemoryManagerEx* found = nullptr;
  if (void* view = MapViewOfFile(h, win::FILE_MAP_READ, 0, 0, 0)) {
    found = *static_cast<const TMemoryManagerEx* const*>(view);
    UnmapViewOfFile(view);
  }
  CloseHandle(h);
  return found;
}

bool ZULN_CALL ShareMemoryManager() {
  if (IsMemoryManagerSet() || MappingObjectHandle != nullptr ||
      FindSharedMemoryManager() != nullptr)
    return false;
  win::HANDLE h =
      CreateFileMappingA(kInvalidHandle, nullptr, win::PAGE_READWRITE, 0, 4, MappingObjectName);
  if (h == nullptr) return false;
  // An object of that name that could not be read above belongs to someone
  // else: never overwrite it.
  if (GetLastError() == kErrorAlreadyExists) {
    CloseHandle(h);
    return false;
  }
  void* view = MapViewOfFile(h, win::FILE_MAP_WRITE, 0, 0, 0);
  if (view == nullptr) {
    CloseHandle(h);
    return false;
  }
  *static_cast<const TMemoryManagerEx**>(view) = &ThisMemoryManager;
  UnmapViewOfFile(view);
  MappingObjectHandle = h;
  return true;
}

bool ZULN_CALL AttemptToUseSharedMemoryManager() {
  if (IsMemoryManagerSet()) return false;
  if (MappingObjectHandle != nullptr) return true;
  if (holds_memory()) {
    ShowMessage(kSwitchMessage, kSwitchTitle);
    return false;
  }
  const TMemoryManagerEx* shared = FindSharedMemoryManager();
  if (shared == nullptr) return false;
  SetMemoryManager(shared);
  return true;
}

}  // namespace System

namespace System::detail {

bool close_published_mapping() {
  if (MappingObjectHandle == nullptr) return false;
  CloseHandle(MappingObjectHandle);
  MappingObjectHandle = nullptr;
  return true;
}

}  // namespace System::detail
