// Object monitors: a re-entrant lock and a FIFO condition queue attached to
// any object through its hidden monitor field. The blocking objects come
// from MonitorSupport, which another module installs.
#pragma once

#include "abi.h"

// A timeout without limit (the same value as the OS headers' macro).
#ifndef INFINITE
#define INFINITE 0xFFFFFFFFu
#endif

namespace System {

// The callbacks behind every blocking wait. A sync object is what threads
// block on for the lock (signalled once per release with blocked threads);
// a wait object is what one thread in Wait blocks on until it is pulsed.
struct TMonitorSupport {
  void*(ZULN_CALL* NewSyncObject)();  // nil: the caller sleeps and retries
  void(ZULN_CALL* FreeSyncObject)(void* SyncObject);
  void*(ZULN_CALL* NewWaitObject)();
  void(ZULN_CALL* FreeWaitObject)(void* WaitObject);
  // Signals SignalObject (when not nil), then waits on WaitObject (when not
  // nil) at most Timeout ms (INFINITE: no limit). 0: the wait ended signalled.
  uint32_t(ZULN_CALL* WaitOrSignalObject)(void* SignalObject, void* WaitObject, uint32_t Timeout);
};
static_assert(sizeof(TMonitorSupport) == 20);

extern TMonitorSupport* MonitorSupport ZULN_LINK(System, MonitorSupport);

struct TMonitor {
  struct TWaitingThread {
    TWaitingThread* Next;
    uint32_t Thread;
    void* WaitEvent;
  };
  struct TSpinLock {
    int32_t FLock;  // 0 free, 1 held
  };
  struct TSpinWait {
    int32_t FCount;  // spin cycles done so far
  };

  // Bit 0: held. Bits 1..31: threads blocked on FLockEvent, 2 each.
  int32_t FLockCount;
  int32_t FRecursionCount;  // written by the owner only
  uint32_t FOwningThread;   // written by the owner only; 0 when free
  void* FLockEvent;         // sync object, made on first contention
  int32_t FSpinCount;
  TWaitingThread* FWaitQueue;  // newest waiter; its Next is the oldest
  TSpinLock FQueueLock;        // guards FWaitQueue
};
static_assert(sizeof(TMonitor) == 28);
static_assert(offsetof(TMonitor, FRecursionCount) == 4 && offsetof(TMonitor, FOwningThread) == 8);
static_assert(offsetof(TMonitor, FLockEvent) == 12 && offsetof(TMonitor, FSpinCount) == 16);
static_assert(offsetof(TMonitor, FWaitQueue) == 20 && offsetof(TMonitor, FQueueLock) == 24);
static_assert(sizeof(TMonitor::TWaitingThread) == 12 &&
              offsetof(TMonitor::TWaitingThread, Thread) == 4 &&
              offsetof(TMonitor::TWaitingThread, WaitEvent) == 8);
static_assert(sizeof(TMonitor::TSpinLock) == 4 && sizeof(TMonitor::TSpinWait) == 4);
using PMonitor = TMonitor*;

// Class variables of TMonitor.
extern int32_t TMonitor_CacheLineSize ZULN_LINK(System, TMonitor$CacheLineSize);
extern int32_t TMonitor_FDefaultSpinCount ZULN_LINK(System, TMonitor$FDefaultSpinCount);

// ---- Class level: AObject is any object ----
void ZULN_CALL TMonitor_Enter(void* AObject) ZULN_LINK(System, TMonitor$Enter$TObject);
bool ZULN_CALL TMonitor_Enter(void* AObject, uint32_t Timeout)
    ZULN_LINK(System, TMonitor$Enter$TObject$Cardinal);
bool ZULN_CALL TMonitor_TryEnter(void* AObject) ZULN_LINK(System, TMonitor$TryEnter$TObject);
void ZULN_CALL TMonitor_Exit(void* AObject) ZULN_LINK(System, TMonitor$Exit$TObject);
bool ZULN_CALL TMonitor_Wait(void* AObject, uint32_t Timeout)
    ZULN_LINK(System, TMonitor$Wait$TObject$Cardinal);
bool ZULN_CALL TMonitor_Wait(void* AObject, void* ALock, uint32_t Timeout)
    ZULN_LINK(System, TMonitor$Wait$TObject$TObject$Cardinal);
void ZULN_CALL TMonitor_Pulse(void* AObject) ZULN_LINK(System, TMonitor$Pulse$TObject);
void ZULN_CALL TMonitor_PulseAll(void* AObject) ZULN_LINK(System, TMonitor$PulseAll$TObject);
void ZULN_CALL TMonitor_Destroy(void* AObject) ZULN_LINK(System, TMonitor$Destroy$TObject);
void ZULN_CALL TMonitor_SetSpinCount(void* AObject, int32_t ASpinCount)
    ZULN_LINK(System, TMonitor$SetSpinCount);
void ZULN_CALL TMonitor_SetDefaultSpinCount(int32_t AValue)
    ZULN_LINK(System, TMonitor$SetDefaultSpinCount);
void** ZULN_CALL TMonitor_GetFieldAddress(void* AObject)
    ZULN_LINK(System, TMonitor$GetFieldAddress);
PMonitor ZULN_CALL TMonitor_GetMonitor(void* AObject) ZULN_LINK(System, TMonitor$GetMonitor);
void ZULN_CALL TMonitor_CheckMonitorSupport() ZULN_LINK(System, TMonitor$CheckMonitorSupport);
void ZULN_CALL TMonitor_Spin(int32_t Iterations) ZULN_LINK(System, TMonitor$Spin);
int32_t ZULN_CALL TMonitor_GetCacheLineSize() ZULN_LINK(System, TMonitor$GetCacheLineSize);

// ---- Instance level: Self is a monitor record ----
PMonitor ZULN_CALL TMonitor_Create() ZULN_LINK(System, TMonitor$Create);
void ZULN_CALL TMonitor_Destroy(PMonitor Self) ZULN_LINK(System, TMonitor$Destroy$);
bool ZULN_CALL TMonitor_Enter(PMonitor Self, uint32_t Timeout)
    ZULN_LINK(System, TMonitor$Enter$Cardinal);
bool ZULN_CALL TMonitor_TryEnter(PMonitor Self) ZULN_LINK(System, TMonitor$TryEnter$);
void ZULN_CALL TMonitor_Exit(PMonitor Self) ZULN_LINK(System, TMonitor$Exit$);
bool ZULN_CALL TMonitor_Wait(PMonitor Self, PMonitor ALock, uint32_t Timeout)
    ZULN_LINK(System, TMonitor$Wait$PMonitor$Cardinal);
void ZULN_CALL TMonitor_Pulse(PMonitor Self) ZULN_LINK(System, TMonitor$Pulse$);
void ZULN_CALL TMonitor_PulseAll(PMonitor Self) ZULN_LINK(System, TMonitor$PulseAll$);
void* ZULN_CALL TMonitor_GetEvent(PMonitor Self) ZULN_LINK(System, TMonitor$GetEvent);
uint32_t ZULN_CALL TMonitor_CheckOwningThread(PMonitor Self)
    ZULN_LINK(System, TMonitor$CheckOwningThread);
void ZULN_CALL TMonitor_QueueWaiter(PMonitor Self, TMonitor::TWaitingThread& WaitingThread)
    ZULN_LINK(System, TMonitor$QueueWaiter);
TMonitor::TWaitingThread* ZULN_CALL TMonitor_DequeueWaiter(PMonitor Self)
    ZULN_LINK(System, TMonitor$DequeueWaiter);
void ZULN_CALL TMonitor_RemoveWaiter(PMonitor Self, TMonitor::TWaitingThread& WaitingThread)
    ZULN_LINK(System, TMonitor$RemoveWaiter);

void ZULN_CALL TSpinWait_Reset(TMonitor::TSpinWait* Self)
    ZULN_LINK(System, TMonitor$TSpinWait$Reset);
void ZULN_CALL TSpinWait_SpinCycle(TMonitor::TSpinWait* Self)
    ZULN_LINK(System, TMonitor$TSpinWait$SpinCycle);
void ZULN_CALL TSpinLock_Enter(TMonitor::TSpinLock* Self)
    ZULN_LINK(System, TMonitor$TSpinLock$Enter);
void ZULN_CALL TSpinLock_Exit(TMonitor::TSpinLock* Self) ZULN_LINK(System, TMonitor$TSpinLock$Exit);

// ---- Procedural forms ----
bool ZULN_CALL MonitorEnter(void* AObject, uint32_t Timeout = INFINITE)
    ZULN_LINK(System, MonitorEnter);
bool ZULN_CALL MonitorTryEnter(void* AObject) ZULN_LINK(System, MonitorTryEnter);
void ZULN_CALL MonitorExit(void* AObject) ZULN_LINK(System, MonitorExit);
bool ZULN_CALL MonitorWait(void* AObject, uint32_t Timeout)
    ZULN_LINK(System, MonitorWait$TObject$Cardinal);
bool ZULN_CALL MonitorWait(void* AObject, void* ALock, uint32_t Timeout)
    ZULN_LINK(System, MonitorWait$TObject$TObject$Cardinal);
void ZULN_CALL MonitorPulse(void* AObject) ZULN_LINK(System, MonitorPulse);
void ZULN_CALL MonitorPulseAll(void* AObject) ZULN_LINK(System, MonitorPulseAll);
void** ZULN_CALL GetMonitorFieldAddress(void* AObject) ZULN_LINK(System, GetMonitorFieldAddress);

}  // namespace System
