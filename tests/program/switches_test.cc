#include "rt/program/switches.h"

#include <gtest/gtest.h>

namespace {

TEST(Switches, ArgumentsAndEnvironment) {
  rt::Switches s = rt::ParseSwitches({"//noalert", "job", "--rt:GTNONE", "//INFO", "//XYZ", "-x"}, "");
  EXPECT_TRUE(s.noalert);
  EXPECT_TRUE(s.info);
  EXPECT_FALSE(s.build);
  EXPECT_EQ(s.gt, "NONE");
  EXPECT_EQ(s.job_args, (std::vector<std::string>{"job", "-x"}));

  s = rt::ParseSwitches({}, "  BUILD //GT:term  noalert ");
  EXPECT_TRUE(s.build);
  EXPECT_TRUE(s.noalert);
  EXPECT_EQ(s.gt, "TERM");

  // The command line wins over the environment for the driver.
  s = rt::ParseSwitches({"//GTNONE"}, "GTTERM");
  EXPECT_EQ(s.gt, "NONE");
  // "GT" alone names no driver.
  s = rt::ParseSwitches({"//GT"}, "");
  EXPECT_EQ(s.gt, "");
}

}  // namespace
