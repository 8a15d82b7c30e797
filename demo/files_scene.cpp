// The demo's file scene: typed records written and read back, a text file
// written, appended to and read, and the scene of the demo chosen by
// ParamStr.

#include <kit/kit.h>

#include <windows.h>
#include <zuln/files.h>

#include <cstdlib>
#include <string>

namespace {

// Keeps only the low byte of each UTF-16 unit, so "halt" survives intact but U+20AC would turn
// into the byte 0xAC. Good enough for ASCII words and numbers.
std::string narrow(const zuln::UnicodeString& s) {
  std::string r;
  for (int32_t i = 0; i < s.length(); ++i) r += static_cast<char>(s.c_str()[i]);
  return r;
}

// Goes to disk as raw bytes, 4 + 12 = 16 per record without padding, so changing a field changes
// the file format. A name can hold 11 characters plus its terminator.
struct Entry {
  int32_t id;
  char name[12];
};

}  // namespace

// The demo's scene word and number: ParamStr(1) and ParamStr(2).
void files_choose_scene(std::string& scene, int& number) {
  scene = narrow(zuln::param_str(1));
  number = std::atoi(narrow(zuln::param_str(2)).c_str());
}

void files_scene() {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::u16string base = reinterpret_cast<char16_t*>(temp);
  std::u16string records = base + u"zuln-demo-records.dat";
  std::u16string text = base + u"zuln-demo-notes.txt";
  kit::outf("[files] %d parameter(s), current directory has %d characters\n",
            static_cast<int>(zuln::param_count()), static_cast<int>(zuln::current_dir().length()));
  {
    zuln::File f(records.c_str());
    f.rewrite(sizeof(Entry));
    const Entry entries[] = {{1, "alpha"}, {2, "beta"}, {3, "gamma"}};
    for (const Entry& e : entries) f.write(&e);
    kit::outf("[files] wrote %d records of %d bytes\n", static_cast<int>(f.size()),
              static_cast<int>(sizeof(Entry)));
    // Positions count whole records from zero, so the loop skips "alpha" and prints records 2 and
    // 3.
    f.seek(1);
    Entry e{};
    while (!f.eof()) {
      f.read(&e);
      kit::outf("[files] read back record %d: %s\n", static_cast<int>(e.id), e.name);
    }
    f.close();
    f.erase();
  }
  {
    zuln::TextFile t(text.c_str());
    t.rewrite();
    t.put("first line\r\n", 12);
    t.close();
    t.append();
    t.put("appended line\r\n", 15);
    t.close();
    t.reset();
    // A chunk may end in the middle of a line, so the whole file is gathered before it is split.
    std::string all;
    const char* bytes;
    size_t n;
    while (t.next_chunk(&bytes, &n)) all.append(bytes, n);
    t.close();
    kit::outf("[files] the text file holds %d bytes:\n", static_cast<int>(all.size()));
    size_t from = 0;
    // The two line ends are found at 10 and 25, moving from to 12 and then 27, where the search
    // fails. Text after the last CR LF would not be printed.
    for (size_t at; (at = all.find("\r\n", from)) != std::string::npos; from = at + 2)
      kit::outf("[files]   %s\n", all.substr(from, at - from).c_str());
  }
  DeleteFileW(reinterpret_cast<const wchar_t*>(text.c_str()));
  kit::outf("[files] I/O result %d\n", static_cast<int>(System::IOResult()));
}
