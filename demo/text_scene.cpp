// The demo's text scene: a UTF-8 file of integers, reals with widths and
// precisions, Booleans and strings written as WriteLn statements compile,
// then read back line by line and written to Output.

#include <kit/kit.h>
#include <kit/textio.h>

#include <windows.h>
#include <zuln/files.h>

void text_scene() {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::u16string path = reinterpret_cast<char16_t*>(temp);
  path += u"zuln-demo-values.txt";
  {
    zuln::TextFile f(path.c_str(), 65001);
    f.rewrite();
    kit::write_ln(f.rec(), kit::width(42, 6), kit::width(-7, 6), kit::width(int64_t(1) << 40, 16));
    kit::write_ln(f.rec(), kit::fixed(3.14159265L, 10, 3), kit::fixed(-0.5L, 8, 1),
                  kit::width(2.5e-3L, 12));
    kit::write_ln(f.rec(), true, ' ', kit::width(false, 7));
    kit::write_ln(f.rec(), zuln::UnicodeString(u"caf\u00E9 Gr\u00FC\u00DFe"), ' ',
                  kit::width(zuln::AnsiString("right", 1252), 8));
    f.close();
  }
  zuln::TextFile f(path.c_str(), 65001);
  f.reset();
  int32_t n = 0;
  while (!f.eof()) {
    zuln::UnicodeString line = f.read_line();
    kit::write_ln(System::Output, "[text] line ", ++n, ": ", line);
  }
  f.close();
  // Output is buffered when it is a file or a pipe: out before the other
  // scenes write past it.
  System::Flush(System::Output);
  DeleteFileW(reinterpret_cast<const wchar_t*>(path.c_str()));
}
