// The module list and unload notifications.
#pragma once

#include "abi.h"
#include "lifecycle.h"

namespace System {

// One registered unload routine; records come from _GetMem and are freed
// when the routine is removed.
struct TModuleUnloadRec;
using TModuleUnloadProc = void(ZULN_CALL*)(intptr_t HInstance);
using TModuleUnloadProcLW = void(ZULN_CALL*)(uintptr_t HInstance);
struct TModuleUnloadRec {
  TModuleUnloadRec* Next;
  TModuleUnloadProcLW Proc;
};
static_assert(sizeof(TModuleUnloadRec) == 8 && offsetof(TModuleUnloadRec, Proc) == 4);

// True to go on with the next module.
using TEnumModuleFunc = bool(ZULN_CALL*)(intptr_t HInstance, void* Data);
using TEnumModuleFuncLW = bool(ZULN_CALL*)(uintptr_t HInstance, void* Data);

extern TModuleUnloadRec* ModuleUnloadList ZULN_LINK(System, ModuleUnloadList);

void ZULN_CALL EnumModules(TEnumModuleFunc Func, void* Data)
    ZULN_LINK(System, EnumModules$TEnumModuleFunc$Pointer);
void ZULN_CALL EnumModules(TEnumModuleFuncLW Func, void* Data)
    ZULN_LINK(System, EnumModules$TEnumModuleFuncLW$Pointer);
void ZULN_CALL EnumResourceModules(TEnumModuleFunc Func, void* Data)
    ZULN_LINK(System, EnumResourceModules$TEnumModuleFunc$Pointer);
void ZULN_CALL EnumResourceModules(TEnumModuleFuncLW Func, void* Data)
    ZULN_LINK(System, EnumResourceModules$TEnumModuleFuncLW$Pointer);
void ZULN_CALL AddModuleUnloadProc(TModuleUnloadProc Proc)
    ZULN_LINK(System, AddModuleUnloadProc$TModuleUnloadProc);
void ZULN_CALL AddModuleUnloadProc(TModuleUnloadProcLW Proc)
    ZULN_LINK(System, AddModuleUnloadProc$TModuleUnloadProcLW);
void ZULN_CALL RemoveModuleUnloadProc(TModuleUnloadProc Proc)
    ZULN_LINK(System, RemoveModuleUnloadProc$TModuleUnloadProc);
void ZULN_CALL RemoveModuleUnloadProc(TModuleUnloadProcLW Proc)
    ZULN_LINK(System, RemoveModuleUnloadProc$TModuleUnloadProcLW);
// The base of the allocation holding Address when that memory is committed
// (a module's handle for its code and data); 0 otherwise.
uintptr_t ZULN_CALL FindHInstance(const void* Address) ZULN_LINK(System, FindHInstance);
uintptr_t ZULN_CALL FindClassHInstance(const void* ClassType) ZULN_LINK(System, FindClassHInstance);

}  // namespace System

// The debugger entry points of SysInit are exported under the plain names
// "__dbk_fcall_wrapper" and "dbkFCallWrapperAddr" only: a debugger finds them
// in the export table by name.
