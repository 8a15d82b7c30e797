// Whole programs (prog_io.exe): the standard files on pipes, files and NUL,
// text pending at exit, __IOTest's error numbers, a process without
// standard handles, and ParamCount/ParamStr on verbatim command lines.

#include "fixture.h"

#include <cstdio>

using iotest::Folder;

namespace {

struct Program : ::testing::Test {
  Folder dir{::testing::UnitTest::GetInstance()->current_test_info()->name()};
  std::u16string report = dir / u"report.txt";
  std::string report_a() const { return std::string(report.begin(), report.end()); }
  // Runs prog_io.exe with the report file in front of the arguments.
  kit::RunResult run(const std::string& scene, kit::RunOptions o = {}) {
    o.arguments = report_a() + " " + scene;
    return kit::run("prog_io.exe", o);
  }
  std::string seen() const { return iotest::read_bytes(report); }
};

std::string acp() { return std::to_string(GetACP()); }

TEST_F(Program, StandardFilesOpenOnTheirHandlesWithTheCodePageOfTheirKind) {
  std::string cp = acp();
  struct Case {
    const char* what;
    kit::Stream out;
    bool char_device;  // flushed per statement
  } cases[] = {
      {"pipe", kit::Stream::pipe, false},
      {"file", kit::Stream::file, false},
      // NUL is a character device without a console: its code page query
      // answers 0, and the system's code page stands in.
      {"NUL", kit::Stream::nul, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteFileW(iotest::w(report));
    kit::RunOptions o;
    o.out = c.out;
    o.out_file = report_a() + ".out";
    o.in = kit::Stream::pipe;
    o.err = kit::Stream::pipe;
    kit::RunResult r = run("std", o);
    EXPECT_EQ(r.exit_code, 0u);
    std::string bufpos = c.char_device ? "0" : "9";
    EXPECT_EQ(seen(), "out open=1 cp=" + cp + " acp=" + cp +
                          " flush=" + (c.char_device ? "1" : "0") + " bufpos=" + bufpos +
                          "\nout bufpos=" + (c.char_device ? "0" : "14") + "\nerr cp=" + cp +
                          " handle=1\nin open=1 cp=" + cp + "\nown cp=" + cp + " same-handle=1\n");
    if (c.out == kit::Stream::pipe) EXPECT_EQ(r.output, "out-text|more|");
    if (c.out == kit::Stream::file)
      EXPECT_EQ(iotest::read_bytes(dir / u"report.txt.out"), "out-text|more|");
  }
}

TEST_F(Program, AStandardFileKeepsAChosenCodePageAndReloadsItsFlags) {
  kit::RunResult r = run("preset");
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(seen(), "out cp=65001 flags=0\nout cp=65001 flags=1 mode-kept=1\n");
}

// In a console of its own the standard files are character devices: each
// statement is flushed at once and the console's code pages apply.
TEST_F(Program, InANewConsoleEachStatementIsFlushed) {
  kit::RunOptions o;
  o.in = o.out = o.err = kit::Stream::inherit;
  o.new_console = true;
  kit::RunResult r = run("std", o);
  EXPECT_EQ(r.exit_code, 0u);
  std::string s = seen();
  EXPECT_NE(s.find("flush=1 bufpos=0\nout bufpos=0\n"), std::string::npos) << s;
  EXPECT_EQ(s.find("cp=0 "), std::string::npos) << s;
}

TEST_F(Program, InputReadsItsHandleToTheEndWithTheCodePageOfItsKind) {
  struct Case {
    const char* what;
    kit::Stream in;
    const char* got;
  } cases[] = {
      {"a pipe whose writer goes", kit::Stream::pipe, "abc def\r\nghi"},
      {"a file", kit::Stream::file, "from a file"},
      // NUL is a character device without a console (code page query 0).
      {"NUL", kit::Stream::nul, ""},
  };
  std::u16string in_file = dir / u"in.txt";
  iotest::write_bytes(in_file, "from a file");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteFileW(iotest::w(report));
    kit::RunOptions o;
    o.in = c.in;
    o.input = "abc def\r\nghi";
    o.in_file = std::string(in_file.begin(), in_file.end());
    kit::RunResult r = run("readin", o);
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_EQ(seen(), "in open=1 cp=" + acp() + " acp=" + acp() + " result=0 got=" + c.got + "\n");
  }
}

TEST_F(Program, TextPendingAtExitIsWrittenOut) {
  kit::RunOptions o;
  o.err = kit::Stream::pipe;
  kit::RunResult r = run("pending", o);
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(r.output, "pending on output|");
  EXPECT_EQ(r.errors, "pending on error|");
}

TEST_F(Program, FinalisationClosesInputOutputAndErrOutputInThatOrder) {
  kit::RunResult r = run("closing-order");
  EXPECT_EQ(r.exit_code, 0u);
  // Input is not written out (it is open for input); the outputs are.
  EXPECT_EQ(seen(), "close Input write Output(3) close Output write ErrOutput(3) close ErrOutput ");
}

TEST_F(Program, IOTestEndsWithTheLowByteOfTheIOResult) {
  struct Case {
    int io_result;
    unsigned long exit_code;
    const char* report;
  } cases[] = {{32, 32, "Runtime error  32"}, {300, 44, "Runtime error  44"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.io_result);
    kit::RunResult r = run("iotest " + std::to_string(c.io_result));
    EXPECT_TRUE(testsupport::ended_with_run_error(r, c.exit_code));
    EXPECT_EQ(r.text().substr(0, 17), c.report);
    EXPECT_EQ(seen(), "<missing>");
  }
}

TEST_F(Program, WithoutStandardHandlesTextGives105AndATypedFileTheOsCode) {
  kit::RunOptions o;
  o.in = o.out = o.err = kit::Stream::none;
  kit::RunResult r = run("nohandles", o);
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(seen(), "out open=0 result=105 closed=1\ntyped open=0 read=6\n");
}

// The command line as the OS hands it over, split by the run-time's own
// rule: no escapes, "" between parameters skipped, an open quote takes the
// rest. The program's path is in front as a name unlike the real one.
TEST_F(Program, ParamStrSplitsTheCommandLineByItsQuotingRule) {
  struct Case {
    const char16_t* tail;  // after the report path and the scene
    std::vector<std::string> params;
  } cases[] = {
      {u"a \"c d\" e", {"a", "c d", "e"}},
      {u"x\"y z\"w", {"xy zw"}},
      {u"a \"\" b", {"a", "b"}},
      {u"\"\"  \"\"\ta", {"a"}},
      {u"a\t\tb  ", {"a", "b"}},
      {u"\"open quote takes the rest", {"open quote takes the rest"}},
      {u"back\\\"slash x\"", {"back\\slash x"}},
      {u"x\"\"y", {"xy"}},
      {u"\u00e9t\u00e9 \u65e5\u672c", {"\xc3\xa9t\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac"}},
      {u"", {}},
  };
  std::string self = kit::program_dir() + "prog_io.exe";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.params.empty() ? "(none)" : c.params[0]));
    DeleteFileW(iotest::w(report));
    kit::RunOptions o;
    o.command_line = u"not-the-name.exe " + report + u" params " + c.tail;
    kit::RunResult r = kit::run("prog_io.exe", o);
    EXPECT_EQ(r.exit_code, 0u);
    std::vector<std::string> all = {report_a(), "params"};
    all.insert(all.end(), c.params.begin(), c.params.end());
    std::string want = "count " + std::to_string(all.size()) + "\n[-1]\n[0]" + self + "\n";
    for (size_t i = 0; i < all.size(); ++i)
      want += "[" + std::to_string(i + 1) + "]" + all[i] + "\n";
    want += "[" + std::to_string(all.size() + 1) + "]\n";
    EXPECT_EQ(seen(), want);
  }
}

}  // namespace
