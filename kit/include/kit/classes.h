// Class records as a compiler emits them: 22 header words in front of the
// class reference (vmtSelfPtr .. vmtDestroy), then the virtual slots of the
// class beyond TObject's.
#pragma once

#include <zuln/zuln.h>

#include <cstring>

namespace kit {

struct ClassRecord {
  uintptr_t words[22 + 8];
  System::TClass cell;         // the cell a child's vmtParent points to
  System::TClass parent_cell;  // the cell this record's vmtParent points to
  uint8_t name[64];            // length byte + UTF-8

  System::TClass ref() const { return &words[22]; }
  uintptr_t& slot(int32_t offset) { return words[22 + offset / 4]; }
};

// Fills a class record: name, instance size, parent (nil for a root), and
// the destructor; other TObject slots stay nil unless set afterwards.
inline void make_class(ClassRecord& c, const char* name, int32_t instance_size,
                       const ClassRecord* parent, System::TDestructor destroy) {
  std::memset(&c, 0, sizeof c);
  c.name[0] = static_cast<uint8_t>(std::strlen(name));
  std::memcpy(c.name + 1, name, c.name[0]);
  c.slot(System::vmtSelfPtr) = reinterpret_cast<uintptr_t>(c.ref());
  c.slot(System::vmtClassName) = reinterpret_cast<uintptr_t>(c.name);
  c.slot(System::vmtInstanceSize) = static_cast<uintptr_t>(instance_size);
  c.slot(System::vmtParent) = parent ? reinterpret_cast<uintptr_t>(&parent->cell) : 0;
  c.slot(System::vmtDestroy) = reinterpret_cast<uintptr_t>(destroy);
  c.cell = c.ref();
}

// A class derived from parent (a class reference such as &System::TObject):
// inherits the parent's eleven TObject slots; the caller overrides some.
inline void derive_class(ClassRecord& c, const char* name, int32_t instance_size,
                         System::TClass parent) {
  std::memset(&c, 0, sizeof c);
  c.name[0] = static_cast<uint8_t>(std::strlen(name));
  std::memcpy(c.name + 1, name, c.name[0]);
  for (int32_t s = System::vmtEquals; s <= System::vmtDestroy; s += 4)
    c.slot(s) = System::class_slot(parent, s);
  c.slot(System::vmtSelfPtr) = reinterpret_cast<uintptr_t>(c.ref());
  c.slot(System::vmtClassName) = reinterpret_cast<uintptr_t>(c.name);
  c.slot(System::vmtInstanceSize) = static_cast<uintptr_t>(instance_size);
  c.parent_cell = parent;
  c.slot(System::vmtParent) = reinterpret_cast<uintptr_t>(&c.parent_cell);
  c.cell = c.ref();
}

// The init table of a class: the record type information (kit/typeinfo.h)
// of the managed fields the class itself declares, offsets in the instance.
// A tkMRecord table with RecFlags bit 0 asks for the fields' custom record
// initialisers to run when an instance is created.
inline void set_init_table(ClassRecord& c, const void* record_type_info) {
  c.slot(System::vmtInitTable) = reinterpret_cast<uintptr_t>(record_type_info);
}

// An outer-most constructor call as compiled code makes it: the four-word
// frame reserved, _ClassCreate, the body, _AfterConstruction, the frame
// released (construct.S). body(self, arg) is the constructor's body.
using ConstructorBody = void (*)(void* self, void* arg);
void* construct(System::TClass cls, ConstructorBody body, void* arg);

}  // namespace kit
