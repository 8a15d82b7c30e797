// The package unit Zuln: the DLL's OS entry point and the three routines
// through which a loader reaches the package's unit table.
//
// The unit table lists SysInit, System and Zuln itself (which has no unit
// routines). Its type table closes each unit's run of type entries with the
// value 1; docs/abi.md lists the entries.

#include <zuln/zuln.h>

namespace Zuln {

namespace {

constinit System::PackageUnitEntry units[3] = {
    {SysInit::initialization, SysInit::Finalization},
    {System::initialization, System::Finalization},
    {nullptr, nullptr},
};

// The cells of the type information the package emits (objects/object.cpp,
// managed/boundarray.cpp; read-only there, only their addresses are taken
// here).
extern void* tobject_type_cell __asm__("_zuln_tobject_type_cell");
extern void* bound_array_type_cell __asm__("_zuln_bound_array_type_cell");

// One run per unit, each closed by the value 1: SysInit has no types;
// System's are TObject (tkClass) and TBoundArray (tkDynArray). The list
// grows as the package comes to emit more of the system's records.
constinit void** type_table[4] = {reinterpret_cast<void**>(1), &tobject_type_cell,
                                  &bound_array_type_cell, reinterpret_cast<void**>(1)};

constinit const uint8_t unit_names[] = {7, 'S', 'y', 's', 'I', 'n', 'i', 't',
                                        6, 'S', 'y', 's', 't', 'e', 'm'};

constinit System::PackageInfoTable package_table = {3, units, {4, type_table, 2, unit_names}};

}  // namespace

int32_t ZULN_STDCALL initialization(uintptr_t hinst, uint32_t reason, void* reserved) {
  return SysInit::_InitPkg(hinst, reason, reserved);
}

System::PackageInfoTable* ZULN_CALL _GetPackageInfoTable() { return &package_table; }

void ZULN_CALL _PackageLoad() { SysInit::_PackageLoad(&package_table); }

void ZULN_CALL _PackageUnload() { SysInit::_PackageUnload(&package_table); }

}  // namespace Zuln

// The linker's entry-point option cannot spell "$", so the entry point is
// named through this alias of Zuln::initialization.
__asm__(".globl _zuln_entry\n\t.set _zuln_entry, _Zuln$initialization");
