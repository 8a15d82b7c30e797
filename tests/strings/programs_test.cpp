// String failures with no ErrorProc end the program with the run-time
// error's number and report (prog_strings.exe).

#include <gtest/gtest.h>
#include <kit/kit.h>

#include <string>

namespace {

TEST(Programs, StringFailuresEndWithTheirRunTimeErrors) {
  struct Case {
    const char* scene;
    unsigned long code;
    const char* report;
  } cases[] = {{"intover", 215, "Runtime error 215 at "},
               {"limit", 215, "Runtime error 215 at "},
               {"outofmemory", 203, "Runtime error 203 at "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scene);
    kit::RunResult r = kit::run("prog_strings.exe", c.scene);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.output.find("main\n"), 0u) << r.output;
    EXPECT_NE(r.output.find(c.report), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("not reached"), std::string::npos) << r.output;
  }
}

}  // namespace
