// The thread's chain of exception registrations.
//
// The OS keeps the head of each thread's chain in the word at %fs:0; every
// record starts with {next, handler}, and the chain ends in 0xFFFFFFFF. The
// handler is called with the OS handler signature (cdecl: the exception
// record, the registration, the context, the dispatcher's data). Records live
// on the stack of the routine that links them and must be unlinked, in the
// reverse order of linking, before that routine returns.
//
// This is the one place that reads and writes %fs:0 from C++; assembly does
// it directly and takes the record layout from <zuln/abi_asm.h>.
#pragma once

#include "abi.h"

namespace Zuln::seh {

struct Registration {
  Registration* next;
  void* handler;
};
static_assert(sizeof(Registration) == 8 && offsetof(Registration, handler) == 4);

// The record a module entry or a thread start links for the top-level
// handler: the registration and the frame (EBP) of the routine it protects.
struct FrameRegistration {
  Registration link;
  void* frame;
};
static_assert(sizeof(FrameRegistration) == 12 && offsetof(FrameRegistration, frame) == 8);

// The top-level record of a module entry routine lies this many bytes below
// the routine's saved EBP (docs/abi.md, "The entry-routine frame").
constexpr int kEntryRegistrationOffset = 12;

// The last record's next.
constexpr uintptr_t kChainEnd = 0xFFFFFFFF;

inline Registration* chain_head() {
  Registration* head;
  __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}

inline void set_chain_head(Registration* head) {
  __asm__ volatile("movl %0, %%fs:0" ::"r"(head) : "memory");
}

// Makes record the head, with the current head as its successor.
inline void link(Registration* record) {
  record->next = chain_head();
  set_chain_head(record);
}

// Removes record, which must be the head.
inline void unlink(Registration* record) { set_chain_head(record->next); }

}  // namespace Zuln::seh
