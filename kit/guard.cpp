// PageEndBuffer: two pages reserved together, the second made no-access.

#include <kit/guard.h>

#include <windows.h>

#include <cstring>

namespace kit {

namespace {
// Buffers are laid out backwards from the boundary between two pages, so their last byte always
// touches the no-access page.
constexpr size_t kPage = 4096;
}

PageEndBuffer::PageEndBuffer(size_t bytes) {
  base_ = static_cast<uint8_t*>(
      VirtualAlloc(nullptr, 2 * kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  DWORD old = 0;
  VirtualProtect(base_ + kPage, kPage, PAGE_NOACCESS, &old);
  guard_ = base_ + kPage;
  // Requests above one page are clamped to 4096; 16 bytes start at base_ + 4080.
  data_ = guard_ - (bytes > kPage ? kPage : bytes);
}

PageEndBuffer::~PageEndBuffer() { VirtualFree(base_, 0, MEM_RELEASE); }

// Requires n <= 4096, independent of the constructor's size; a later call overwrites the same
// tail.
void* PageEndBuffer::place(const void* bytes, size_t n) {
  uint8_t* at = guard_ - n;
  std::memcpy(at, bytes, n);
  return at;
}

}  // namespace kit
