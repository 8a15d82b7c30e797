// String failures with no ErrorProc end the program with the run-time
// error's number and report (prog_strings.exe).

#include <gtest/gtest.h>
#include <kit/kit.h>
#include <support/run_error.h>

#include <string>

namespace {

TEST(Programs, StringFailuresEndWithTheirRunTimeErrors) {
  struct Case {
    const char* scene;
    unsigned long code;
  } cases[] = {{"intover", 215}, {"limit", 215}, {"outofmemory", 203}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scene);
    kit::RunResult r = kit::run("prog_strings.exe", c.scene);
    EXPECT_TRUE(testsupport::ended_with_run_error(r, c.code));
    EXPECT_EQ(r.output.find("main\n"), 0u) << r.output;
    EXPECT_EQ(r.output.find("not reached"), std::string::npos) << r.output;
  }
}

}  // namespace
