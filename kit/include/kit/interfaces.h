// Interfaces as a compiler emits them: per class and interface a method
// table of adjustment stubs, generated here as machine code, and an
// interface table in the class record.
//
// A stub finds Self where its method's convention puts it, subtracts the
// entry's IOffset (interface reference -> object) and continues:
//   - on the stack ([esp+4]; stdcall: IInterface's methods, safecall) or in
//     EAX (register-convention methods);
//   - to a fixed method, or through a slot of the object's class record
//     (virtual methods), read at the time of the call.
#pragma once

#include <kit/classes.h>
#include <zuln/zuln.h>

namespace kit {

enum class SelfIn { Stack, Eax };

// A stub for one slot. slot_target: the byte offset of a class-record slot
// (relative to the class reference) to continue through.
void* make_stub(SelfIn self, int32_t ioffset, const void* target);
void* make_virtual_stub(SelfIn self, int32_t ioffset, int32_t slot);

// The method table of an interface whose first three methods are
// IInterface's, implemented by TInterfacedObject at `ioffset` (stack stubs),
// followed by `extra` register-convention methods (EAX stubs).
void** make_interfaced_vtable(int32_t ioffset, const void* const* extra = nullptr,
                              int extra_count = 0);

// An interface table of up to 8 entries, with the type references behind
// the entries (nil here, as the run-time never reads them).
struct InterfaceTable {
  int32_t EntryCount = 0;
  System::TInterfaceEntry Entries[8] = {};
  const void* TypeRefs[8] = {};
  System::TInterfaceEntry& add(const System::TGUID& iid, void** vtable, int32_t ioffset,
                               uint32_t getter = 0) {
    System::TInterfaceEntry& e = Entries[EntryCount++];
    e = {iid, vtable, ioffset, getter};
    return e;
  }
};
inline void set_interfaces(ClassRecord& c, InterfaceTable& t) {
  c.slot(System::vmtIntfTable) = reinterpret_cast<uintptr_t>(&t);
}

// derive_class copies TObject's eleven slots; a parent with virtual methods
// of its own (TContainedObject's QueryInterface) passes them on too.
inline void inherit_virtuals(ClassRecord& c, System::TClass parent, int count) {
  for (int i = 0; i < count; ++i) c.slot(4 * i) = System::class_slot(parent, 4 * i);
}

// IInterface's methods through a reference, as compiled code calls them.
inline int32_t query(void* intf, const System::TGUID& iid, void** obj) {
  return (*static_cast<System::IInterfaceVTable**>(intf))->QueryInterface(intf, &iid, obj);
}
inline int32_t add_ref(void* intf) {
  return (*static_cast<System::IInterfaceVTable**>(intf))->_AddRef(intf);
}
inline int32_t release(void* intf) {
  return (*static_cast<System::IInterfaceVTable**>(intf))->_Release(intf);
}

}  // namespace kit
