// Variants and late-bound calls: the package holds only the hooks; a
// variant-support unit outside it installs the operations. Until then every
// variant operation is run-time error reVarInvalidOp and every dispatch call
// reVarDispatch.

#include "internal.h"

namespace System {

constinit TVarClearProc VarClearProc = nullptr;
constinit TVarAddRefProc VarAddRefProc = nullptr;
constinit TVarCopyProc VarCopyProc = nullptr;
constinit TVarToLStrProc VarToLStrProc = nullptr;
constinit TVarToWStrProc VarToWStrProc = nullptr;
constinit TVarToUStrProc VarToUStrProc = nullptr;
// Set to _DispCallByIDError when System starts (lifecycle/startup.cpp).
constinit void* DispCallByIDProc = nullptr;

void ZULN_CALL _VarClr(TVarData& v) {
  if (VarClearProc == nullptr) Error(reVarInvalidOp);
  VarClearProc(v);
}

void ZULN_CALL _VarAddRef(TVarData& v) {
  if (VarAddRefProc == nullptr) Error(reVarInvalidOp);
  VarAddRefProc(v);
}

void ZULN_CALL _VarCopy(TVarData& Dest, const TVarData& Src) {
  if (VarCopyProc == nullptr) Error(reVarInvalidOp);
  VarCopyProc(Dest, Src);
}

void ZULN_CALL _DispCallByIDError() { Error(reVarDispatch); }

void ZULN_CALL _IntfVarCall() {}

void ZULN_CALL GetVariantManager(TVariantManager& VarMgr) {
  for (Zuln::TProcedure& slot : VarMgr.Slots) slot = nullptr;
}

void ZULN_CALL SetVariantManager(const TVariantManager&) {}

bool ZULN_CALL IsVariantManagerSet() { return false; }

}  // namespace System
