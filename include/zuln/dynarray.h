// The C++ binding of the run-time's dynamic arrays: zuln::DynArray<T> holds
// exactly the pointer an array variable holds (nil when empty) and nothing
// else, so it stands wherever the run-time expects a variable (var()).
// Copies are _DynArrayAsg (sharing the block), destruction _DynArrayClear,
// and every other operation is the run-time's own. Each instantiation
// carries its type information in read-only data, as compiled code does:
// plain elements (no element type), zuln::UnicodeString elements (a string
// element type) and nested zuln::DynArray<U> elements (the inner array's
// type information).
#pragma once

#include "managed.h"
#include "ustring.h"

namespace zuln {

template <typename T>
class DynArray;

namespace detail {

struct __attribute__((packed)) StringTypeInfo {
  uint8_t kind;
  uint8_t name[7];
};
inline constexpr StringTypeInfo string_type_info{System::tkUString,
                                                 {6, 's', 't', 'r', 'i', 'n', 'g'}};
inline constexpr const void* string_type_cell = &string_type_info;

struct __attribute__((packed)) DynArrayTypeData {
  uint8_t kind;
  uint8_t name[9];
  int32_t elSize;
  const void* const* elType;
  int32_t varType;
  const void* const* elType2;
};

// The element type's cell: nil for plain elements.
template <typename T>
struct element_type {
  static constexpr const void* const* cell = nullptr;
};
template <>
struct element_type<UnicodeString> {
  static constexpr const void* const* cell = &string_type_cell;
};
template <typename U>
struct element_type<DynArray<U>> {
  static constexpr const void* const* cell = &DynArray<U>::type_cell;
};

}  // namespace detail

template <typename T>
class DynArray {
 public:
  static constexpr detail::DynArrayTypeData type_data{System::tkDynArray,
                                                      {8, 'D', 'y', 'n', 'A', 'r', 'r', 'a', 'y'},
                                                      static_cast<int32_t>(sizeof(T)),
                                                      detail::element_type<T>::cell,
                                                      0,
                                                      detail::element_type<T>::cell};
  static constexpr const void* type_cell = &type_data;
  static System::PTypeInfo type_info() { return reinterpret_cast<System::PTypeInfo>(&type_data); }

  DynArray() = default;
  explicit DynArray(int32_t length) { set_length(length); }
  DynArray(const DynArray& other) { System::_DynArrayAsg(p_, other.p_, type_info()); }
  DynArray(DynArray&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  ~DynArray() {
    if (p_ != nullptr) System::_DynArrayClear(p_, type_info());
  }
  DynArray& operator=(const DynArray& other) {
    System::_DynArrayAsg(p_, other.p_, type_info());
    return *this;
  }
  DynArray& operator=(DynArray&& other) noexcept {
    void* t = other.p_;
    other.p_ = p_;
    p_ = t;
    return *this;
  }
  // Refers to a block (a constant array, say) the way an assignment does.
  static DynArray assigned_from(void* value) {
    DynArray a;
    System::_DynArrayAsg(a.p_, value, type_info());
    return a;
  }

  // The variable itself, for the run-time's var parameters, and its value.
  void*& var() { return p_; }
  void* get() const { return p_; }
  int32_t length() const { return System::_DynArrayLength(p_); }
  int32_t high() const { return System::_DynArrayHigh(p_); }
  bool empty() const { return p_ == nullptr; }
  // Elements in place; write only after unique() when the block may be shared.
  T& operator[](int32_t i) { return static_cast<T*>(p_)[i]; }
  const T& operator[](int32_t i) const { return static_cast<const T*>(p_)[i]; }
  T* data() { return static_cast<T*>(p_); }
  T* begin() { return data(); }
  T* end() { return data() + length(); }

  void set_length(int32_t length) { System::DynArraySetLength(p_, type_info(), 1, &length); }
  // One length per level, outermost first (arrays of arrays).
  void set_lengths(const int32_t* lengths, int32_t dims) {
    System::DynArraySetLength(p_, type_info(), dims, lengths);
  }
  void clear() { System::_DynArrayClear(p_, type_info()); }
  void unique() { System::DynArrayUnique(p_, type_info()); }
  DynArray copy() const {
    DynArray r;
    System::_DynArrayCopy(p_, type_info(), r.p_);
    return r;
  }
  DynArray copy_range(int32_t index, int32_t count) const {
    DynArray r;
    System::_DynArrayCopyRange(p_, type_info(), index, count, r.p_);
    return r;
  }
  void append(const DynArray& other) { System::_DynArrayCat(p_, other.p_, type_info()); }
  void push_back(const T& value) { System::_DynArrayInsertElem(&value, p_, length(), type_info()); }
  void insert(int32_t index, const T& value) {
    System::_DynArrayInsertElem(&value, p_, index, type_info());
  }
  void insert(int32_t index, const DynArray& other) {
    System::_DynArrayInsert(other.p_, p_, index, type_info());
  }
  void remove(int32_t index, int32_t count) {
    System::_DynArrayDelete(p_, index, count, type_info());
  }
  int32_t ref_count() const { return p_ != nullptr ? static_cast<const int32_t*>(p_)[-2] : 0; }

 private:
  void* p_ = nullptr;
};

static_assert(sizeof(DynArray<int>) == sizeof(void*));

}  // namespace zuln
