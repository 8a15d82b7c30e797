// The C++ binding of the run-time's files: zuln::File and zuln::TextFile
// hold exactly the record a file variable is (nothing else, so the object
// stands wherever the run-time expects the variable: rec()), and every
// operation is the run-time's own routine. Failures land in the thread's
// I/O result as for compiled code (System::IOResult). The destructor closes
// a file that is still open, as a program's end would; copying is not
// possible (a record holds a handle).
#pragma once

#include "io.h"
#include "text.h"
#include "ustring.h"

namespace zuln {

class File {
 public:
  // Bound to name (empty: the standard input or output handle).
  explicit File(const char16_t* name = u"") { System::_AssignFile(rec_, name); }
  ~File() {
    if (is_open()) System::_Close(rec_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  System::TFileRec& rec() { return rec_; }
  bool is_open() const { return rec_.Mode >= System::fmInput && rec_.Mode <= System::fmInOut; }

  void reset(int32_t record_size) { System::_ResetFile(rec_, record_size); }
  void rewrite(int32_t record_size) { System::_RewritFile(rec_, record_size); }
  File& write(const void* record) {
    System::_WriteRec(rec_, record);
    return *this;
  }
  void read(void* record) { System::_ReadRec(rec_, record); }
  // The number of whole records moved; done nil makes a short move an error.
  int32_t block_read(void* buffer, int32_t count, int32_t* done = nullptr) {
    return System::_BlockRead(rec_, buffer, count, done);
  }
  int32_t block_write(const void* buffer, int32_t count, int32_t* done = nullptr) {
    return System::_BlockWrite(rec_, buffer, count, done);
  }
  void seek(uint32_t record) { System::_Seek(rec_, record); }
  int32_t pos() { return System::_FilePos(rec_); }
  int32_t size() { return System::_FileSize(rec_); }
  bool eof() { return System::_EofFile(rec_); }
  void truncate() { System::_Truncate(rec_); }
  void erase() { System::_Erase(rec_); }
  void rename(const char16_t* new_name) { System::_Rename(rec_, new_name); }
  int32_t close() { return System::_Close(rec_); }

 private:
  System::TFileRec rec_;
};
static_assert(sizeof(File) == sizeof(System::TFileRec));

class TextFile {
 public:
  // Bound to name (empty: a standard handle) with code page cp (0: the
  // system's).
  explicit TextFile(const char16_t* name = u"", uint16_t cp = 0) {
    System::_AssignText(rec_, name, cp);
  }
  ~TextFile() {
    if (rec_.Mode >= System::fmInput && rec_.Mode <= System::fmInOut) System::_Close(rec_);
  }
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  System::TTextRec& rec() { return rec_; }

  int32_t reset() { return System::_ResetText(rec_); }
  int32_t rewrite() { return System::_RewritText(rec_); }
  int32_t append() { return System::_Append(rec_); }
  int32_t flush() { return System::Flush(rec_); }
  int32_t close() { return System::_Close(rec_); }
  void set_buffer(void* buffer, int32_t size) { System::_SetTextBuf(rec_, buffer, size); }
  void set_line_break_style(System::TTextLineBreakStyle style) {
    System::SetLineBreakStyle(rec_, style);
  }
  uint16_t code_page() const { return System::GetTextCodePage(rec_); }

  // Bytes as the writers of the next layer put them: into BufPtr, through
  // InOutFunc when the buffer is full; then the flush after a statement.
  // Returns 0 or the device's error (also the I/O result).
  int32_t put(const char* bytes, size_t n) {
    if (rec_.Mode != System::fmOutput && !System::TryOpenForOutput(rec_)) return 105;
    for (size_t i = 0; i < n; ++i) {
      if (rec_.BufPos == rec_.BufSize)
        if (int32_t r = rec_.InOutFunc(rec_); r != 0) {
          System::SetInOutRes(r);
          return r;
        }
      rec_.BufPtr[rec_.BufPos++] = bytes[i];
    }
    return System::_Flush(rec_);
  }
  // The next buffer-full of bytes, as the readers refill it: false at the
  // end or after an error (then in the I/O result).
  bool next_chunk(const char** bytes, size_t* n) {
    if (rec_.Mode != System::fmInput && !System::TryOpenForInput(rec_)) return false;
    if (int32_t r = rec_.InOutFunc(rec_); r != 0) {
      System::SetInOutRes(r);
      return false;
    }
    *bytes = rec_.BufPtr;
    *n = rec_.BufEnd;
    rec_.BufPos = rec_.BufEnd;
    return rec_.BufEnd != 0;
  }

  // ---- Values: Write and Read items (text.h) ----------------------------
  // Each << is one write statement (the item, then _Flush); field() gives
  // an item a width. Each >> is one read statement; read_line reads the
  // rest of the line and moves to the next (ReadLn(F, S)).
  TextFile& operator<<(int32_t v) { return flushed(System::_Write0Long(rec_, v)); }
  TextFile& operator<<(int64_t v) { return flushed(System::_Write0Int64(rec_, v)); }
  TextFile& operator<<(uint64_t v) { return flushed(System::_Write0UInt64(rec_, v)); }
  TextFile& operator<<(bool v) { return flushed(System::_Write0Bool(rec_, v)); }
  TextFile& operator<<(long double v) { return flushed(System::_Write0Ext(rec_, v)); }
  TextFile& operator<<(double v) { return flushed(System::_Write0Ext(rec_, v)); }
  TextFile& operator<<(char v) { return flushed(System::_Write0Char(rec_, v)); }
  TextFile& operator<<(char16_t v) { return flushed(System::_Write0WChar(rec_, v)); }
  TextFile& operator<<(const char* v) { return flushed(System::_Write0CString(rec_, v)); }
  TextFile& operator<<(const char16_t* v) { return flushed(System::_Write0WCString(rec_, v)); }
  TextFile& operator<<(const UnicodeString& v) {
    return flushed(System::_Write0UString(rec_, v.get()));
  }
  TextFile& operator<<(const AnsiString& v) {
    return flushed(System::_Write0LString(rec_, v.get()));
  }
  struct LineEnd {};
  TextFile& operator<<(LineEnd) {
    System::_WriteLn(rec_);
    return *this;
  }
  template <typename T>
  struct Field {
    T value;
    int32_t width;
    int32_t precision = -1;  // reals only: digits after the point
  };
  TextFile& operator<<(Field<int32_t> v) {
    return flushed(System::_WriteLong(rec_, v.value, v.width));
  }
  TextFile& operator<<(Field<int64_t> v) {
    return flushed(System::_WriteInt64(rec_, v.value, v.width));
  }
  TextFile& operator<<(Field<uint64_t> v) {
    return flushed(System::_WriteUInt64(rec_, v.value, v.width));
  }
  TextFile& operator<<(Field<long double> v) {
    return flushed(System::_Write2Ext(rec_, v.width, v.precision, v.value));
  }
  TextFile& operator<<(Field<bool> v) {
    return flushed(System::_WriteBool(rec_, v.value, v.width));
  }
  TextFile& operator<<(Field<char> v) {
    return flushed(System::_WriteChar(rec_, v.value, v.width));
  }
  TextFile& operator<<(Field<const char*> v) {
    return flushed(System::_WriteCString(rec_, v.value, v.width));
  }
  TextFile& operator<<(Field<const UnicodeString*> v) {
    return flushed(System::_WriteUString(rec_, v.value->get(), v.width));
  }
  TextFile& operator>>(int32_t& v) {
    v = System::_ReadLong(rec_);
    return *this;
  }
  TextFile& operator>>(int64_t& v) {
    v = System::_ReadInt64(rec_);
    return *this;
  }
  TextFile& operator>>(uint64_t& v) {
    v = System::_ReadUInt64(rec_);
    return *this;
  }
  TextFile& operator>>(long double& v) {
    v = System::_ReadExt(rec_);
    return *this;
  }
  TextFile& operator>>(char& v) {
    v = System::_ReadChar(rec_);
    return *this;
  }
  TextFile& operator>>(char16_t& v) {
    v = System::_ReadWChar(rec_);
    return *this;
  }
  // The rest of the line, staying on it (Read(F, S)).
  TextFile& operator>>(UnicodeString& v) {
    System::_ReadUString(rec_, v.var());
    return *this;
  }
  UnicodeString read_line() {
    UnicodeString s;
    System::_ReadUString(rec_, s.var());
    System::_ReadLn(rec_);
    return s;
  }
  void read_ln() { System::_ReadLn(rec_); }
  bool eof() { return System::_EofText(rec_); }
  bool eoln() { return System::_Eoln(rec_); }
  bool seek_eof() { return System::_SeekEof(rec_); }
  bool seek_eoln() { return System::_SeekEoln(rec_); }
  // ---- end of the values block --------------------------------------------

 private:
  TextFile& flushed(System::TTextRec*) {
    System::_Flush(rec_);
    return *this;
  }
  System::TTextRec rec_;
};
static_assert(sizeof(TextFile) == sizeof(System::TTextRec));

// An item with a width for TextFile's <<: f << field(i, 6); a real with a
// width and digits after the point: f << field(x, 10, 3).
template <typename T>
TextFile::Field<T> field(T value, int32_t width) {
  return {value, width};
}
inline TextFile::Field<long double> field(double value, int32_t width, int32_t precision = -1) {
  return {value, width, precision};
}
inline TextFile::Field<long double> field(long double value, int32_t width,
                                          int32_t precision = -1) {
  return {value, width, precision};
}
inline TextFile::Field<const UnicodeString*> field(const UnicodeString& value, int32_t width) {
  return {&value, width};
}
inline constexpr TextFile::LineEnd line_end{};

// ParamStr(index): 0 is the program's path.
inline UnicodeString param_str(int32_t index) {
  UnicodeString s;
  System::ParamStr(index, s.var());
  return s;
}
inline int32_t param_count() { return System::ParamCount(); }

// The current directory of drive (0: the current drive, 1: A, 3: C ...).
inline UnicodeString current_dir(uint8_t drive = 0) {
  UnicodeString s;
  System::_UGetDir(drive, s.var());
  return s;
}

}  // namespace zuln
