// Strings of the package through its C++ binding: a copy shares the block,
// a conversion makes a UTF-8 AnsiString. A program that is not built by the
// package's compiler starts the package's units itself.
#include <zuln/zuln.h>
#include <zuln/ustring.h>

#include <cstdio>

int main() {
  Zuln::_PackageLoad();  // the package's units: memory manager, code pages, ...
  {
    zuln::UnicodeString hello(u"h\u00E9llo"), copy = hello;
    zuln::AnsiString utf8(copy, 65001);
    std::printf("%s %d %d %d\n", utf8.c_str(), static_cast<int>(copy.length()),
                static_cast<int>(utf8.length()),
                static_cast<int>(System::StringRefCount(copy.get())));
  }
  Zuln::_PackageUnload();  // after the last string is gone
  return 0;
}
