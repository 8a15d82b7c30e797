// The heap scene: a live set of every class, written out as a picture of the
// heap (include/zuln/heapview.h) to heap-view.txt beside the program, for
// scripts/heap-picture.sh to render.

#include <kit/kit.h>

#include <zuln/heapview.h>

#include <cstdio>
#include <vector>

void heap_scene() {
  std::vector<void*> live;
  uint32_t x = 2463534242u;
  for (int i = 0; i < 20000; ++i) {  // small blocks of 8 to 600 bytes
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    live.push_back(System::_GetMem(static_cast<int32_t>(8 + x % 593)));
  }
  for (int i = 0; i < 300; ++i) live.push_back(System::_GetMem(3000 + i * 700));  // medium
  for (int i = 0; i < 6; ++i) live.push_back(System::_GetMem((i + 1) << 20));     // large
  // Every other small block freed: the pools stay, half used.
  for (size_t i = 0; i < 20000; i += 2) {
    System::_FreeMem(live[i]);
    live[i] = nullptr;
  }
  const std::string view = zuln::heap_view();
  if (FILE* f = std::fopen("heap-view.txt", "wb")) {
    std::fwrite(view.data(), 1, view.size(), f);
    std::fclose(f);
    kit::out("[heap] wrote heap-view.txt; scripts/heap-picture.sh renders it as SVG\n");
  }
  for (void* p : live) System::_FreeMem(p);
}
