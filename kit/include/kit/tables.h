// The per-class tables a compiler emits behind the class record slots
// vmtDynamicTable, vmtMethodTable and vmtFieldTable, byte for byte, and the
// calls through _CallDynaInst / _CallDynaClass as compiled code makes them.
#pragma once

#include <zuln/zuln.h>

#include <cstring>
#include <string>
#include <vector>

namespace kit {

// count (16), the selectors (16 each), the addresses, in one block.
class DynamicTable {
 public:
  struct Entry {
    uint16_t selector;
    const void* method;
  };
  DynamicTable(std::initializer_list<Entry> entries) {
    uint16_t n = static_cast<uint16_t>(entries.size());
    bytes_.resize(2 + 6 * n);
    std::memcpy(bytes_.data(), &n, 2);
    size_t i = 0;
    for (const Entry& e : entries) {
      std::memcpy(bytes_.data() + 2 + 2 * i, &e.selector, 2);
      std::memcpy(bytes_.data() + 2 + 2 * n + 4 * i, &e.method, 4);
      ++i;
    }
  }
  const void* data() const { return bytes_.data(); }

 private:
  std::vector<uint8_t> bytes_;
};

// count (16), the entries (MethRec, name, `extra` further bytes each; recSize
// steps over all of it), then the extended part: count (16), per entry a
// pointer to a method entry, flags (16), virtual index (16), and a final
// count (16). Call add() for every entry, then data().
class MethodTable {
 public:
  void add(const char* name, const void* address, size_t extra = 0) {
    entries_.push_back({name, address, extra});
  }
  // An extended entry pointing at first-part entry `index`.
  void add_extended(size_t index, uint16_t flags, int16_t virtual_index) {
    extended_.push_back({index, flags, virtual_index});
  }
  const void* data() {
    bytes_.clear();
    put16(static_cast<uint16_t>(entries_.size()));
    std::vector<size_t> at;
    for (const Entry& e : entries_) {
      at.push_back(bytes_.size());
      size_t n = std::strlen(e.name);
      put16(static_cast<uint16_t>(sizeof(System::MethRec) + n + e.extra));
      put(&e.address, 4);
      bytes_.push_back(static_cast<uint8_t>(n));
      put(e.name, n);
      bytes_.insert(bytes_.end(), e.extra, 0xEE);
    }
    put16(static_cast<uint16_t>(extended_.size()));
    std::vector<size_t> pointer_at;
    for (const Extended& x : extended_) {
      pointer_at.push_back(bytes_.size());
      put32(0);
      put16(x.flags);
      put16(static_cast<uint16_t>(x.virtual_index));
    }
    put16(0);
    for (size_t i = 0; i < extended_.size(); ++i) {
      const uint8_t* entry = bytes_.data() + at[extended_[i].index];
      std::memcpy(bytes_.data() + pointer_at[i], &entry, 4);
    }
    return bytes_.data();
  }

 private:
  struct Entry {
    const char* name;
    const void* address;
    size_t extra;
  };
  struct Extended {
    size_t index;
    uint16_t flags;
    int16_t virtual_index;
  };
  void put(const void* p, size_t n) {
    auto* b = static_cast<const uint8_t*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
  }
  void put16(uint16_t v) { put(&v, 2); }
  void put32(uint32_t v) { put(&v, 4); }
  std::vector<Entry> entries_;
  std::vector<Extended> extended_;
  std::vector<uint8_t> bytes_;
};

// count (16); when not 0, a pointer to the field-class table, then per
// entry the offset (32), the class index (16) and the name (ShortString);
// extended field data (two zero bytes here) follows.
class FieldTable {
 public:
  struct Entry {
    uint32_t offset;
    uint16_t class_index;
    const char* name;
  };
  FieldTable(std::initializer_list<Entry> entries, const void* class_table = nullptr) {
    uint16_t n = static_cast<uint16_t>(entries.size());
    put(&n, 2);
    if (n != 0) put(&class_table, 4);
    for (const Entry& e : entries) {
      put(&e.offset, 4);
      put(&e.class_index, 2);
      uint8_t len = static_cast<uint8_t>(std::strlen(e.name));
      bytes_.push_back(len);
      put(e.name, len);
    }
    bytes_.push_back(0);
    bytes_.push_back(0);
  }
  const void* data() const { return bytes_.data(); }

 private:
  void put(const void* p, size_t n) {
    auto* b = static_cast<const uint8_t*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
  }
  std::vector<uint8_t> bytes_;
};

// Attribute data as extended type information carries it: a 16-bit length
// counting itself and every entry, then per attribute a type reference to
// the attribute class's type information, the constructor to call and the
// argument data with its 16-bit length.
class AttributeData {
 public:
  struct Entry {
    const void* const* type_ref;
    const void* constructor;
    std::vector<uint8_t> args;
  };
  AttributeData(std::initializer_list<Entry> entries) {
    bytes_.resize(2);
    for (const Entry& e : entries) {
      put(&e.type_ref, 4);
      put(&e.constructor, 4);
      uint16_t n = static_cast<uint16_t>(e.args.size());
      put(&n, 2);
      bytes_.insert(bytes_.end(), e.args.begin(), e.args.end());
    }
    uint16_t total = static_cast<uint16_t>(bytes_.size());
    std::memcpy(bytes_.data(), &total, 2);
  }
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }

 private:
  void put(const void* p, size_t n) {
    auto* b = static_cast<const uint8_t*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
  }
  std::vector<uint8_t> bytes_;
};

// A dynamic-method call as compiled code makes it: Self in EAX, A in EDX,
// B in ECX, C and D on the stack, the selector in SI, through
// _CallDynaInst (Self an object) or _CallDynaClass (Self a class). The
// method's EAX comes back (EDX:EAX for 64-bit results).
uint64_t ZULN_CALL CallDynaInst(void* Self, uint32_t A, uint32_t B, uint32_t C, uint32_t D,
                                uint16_t Selector) __asm__("_kit_call_dyna_inst");
uint64_t ZULN_CALL CallDynaClass(System::TClass Self, uint32_t A, uint32_t B, uint32_t C,
                                 uint32_t D, uint16_t Selector) __asm__("_kit_call_dyna_class");

}  // namespace kit
