// The installed per-thread cache module: zuln-mt.dll, an import of the
// program, puts itself in front of the package's allocator when it is
// loaded; strings made afterwards come through it.
#include <zuln/mt.h>
#include <zuln/ustring.h>
#include <zuln/zuln.h>

#include <cstdio>

int main() {
  Zuln::_PackageLoad();
  int installed = ZulnMt::Installed() ? 1 : 0;
  {
    zuln::UnicodeString a(u"cache"), b = a;
    std::printf("mt %d %d\n", installed, static_cast<int>(System::StringRefCount(b.get())));
  }
  Zuln::_PackageUnload();
  return 0;
}
