// Processor identification: whether the identification instruction exists,
// and its answers for leaves 0 to 7, read once at start-up into CPUIDTable.
// Leaves above the highest one the processor reports are read anyway; the
// processor answers them with the data of its highest basic leaf, and the
// table keeps whatever it says.

#include "internal.h"

namespace System {

constinit bool IsCPUIDAvailableFlag = false;
constinit TCPUIDRec CPUIDTable[8] = {};

void ZULN_CALL InitializeCPUIDAvailable() {
  uint32_t before, after;
  // Try to toggle the ID flag (bit 21 of EFLAGS); restore the flags after.
  __asm__ volatile(
      "pushfl\n\t"
      "pushfl\n\t"
      "popl %0\n\t"
      "movl %0, %1\n\t"
      "xorl $0x200000, %1\n\t"
      "pushl %1\n\t"
      "popfl\n\t"
      "pushfl\n\t"
      "popl %1\n\t"
      "popfl"
      : "=&r"(before), "=&r"(after)
      :
      : "cc");
  IsCPUIDAvailableFlag = ((before ^ after) & 0x200000) != 0;
}

TCPUIDRec ZULN_CALL _GetCPUID(uint32_t FunctionID, uint32_t SubFunctionID) {
  TCPUIDRec r;
  __asm__ volatile("cpuid"
                   : "=a"(r.EAX), "=b"(r.EBX), "=c"(r.ECX), "=d"(r.EDX)
                   : "a"(FunctionID), "c"(SubFunctionID));
  return r;
}

TCPUIDRec ZULN_CALL GetCPUID(uint32_t FunctionID, uint32_t SubFunctionID) {
  if (!IsCPUIDAvailableFlag) return TCPUIDRec{};
  return _GetCPUID(FunctionID, SubFunctionID);
}

void ZULN_CALL InitializeCPUID() {
  InitializeCPUIDAvailable();
  for (uint32_t i = 0; i < 8; ++i) CPUIDTable[i] = GetCPUID(i, 0);
  detail::move_plan = detail::choose_move_plan(CPUIDTable);
}

uint32_t ZULN_CALL GetBriefSSEType() {
  uint32_t edx = CPUIDTable[1].EDX;
  uint32_t t = 0;
  if (edx & (1u << 25)) t |= 1;
  if (edx & (1u << 26)) t |= 2;
  return t;
}

}  // namespace System
