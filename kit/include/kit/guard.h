// A buffer whose last byte is the last readable byte before a no-access
// page, so that a routine reading one byte too far faults at once.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace kit {

class PageEndBuffer {
 public:
  // Room for `bytes` (at most one page) that end right at the guard page.
  explicit PageEndBuffer(size_t bytes);
  ~PageEndBuffer();
  PageEndBuffer(const PageEndBuffer&) = delete;
  PageEndBuffer& operator=(const PageEndBuffer&) = delete;

  uint8_t* data() const { return data_; }
  // The first byte of the no-access page.
  uint8_t* guard() const { return guard_; }

  // A copy of `n` bytes placed so that they end at the guard; returns it.
  void* place(const void* bytes, size_t n);

 private:
  uint8_t* base_ = nullptr;
  uint8_t* guard_ = nullptr;
  uint8_t* data_ = nullptr;
};

}  // namespace kit
