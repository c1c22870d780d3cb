// The runtime facilities in this process, with a scripted console that
// answers the error box and a file system that fails on demand.
#include "rt/runtime.h"
#include "rt/runtime/context.h"
#include "rt/text/text.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fault_fs.h"
#include "fixed_clock.h"
#include "script_driver.h"
#include "testutil.h"

namespace {

class RuntimeTest : public ::testing::Test {
 protected:
  // The run is current for as long as the test holds it.
  void SetUp() override {
    auto d = std::make_unique<qt::ScriptDriver>();
    driver = d.get();
    rt_ = std::make_unique<rt::Runtime>(rt::Switches{}, std::move(d), fs);
  }
  void TearDown() override {
    int status = 0;
    std::string report;
    fs.Disarm();
    rt_->CloseAll(false, &status, &report);
  }
  // Runs f; returns the Stop it ended with, status -1 when none.
  rt::Stop Run(const std::function<void()>& f) {
    try {
      f();
    } catch (const rt::Stop& s) {
      return s;
    }
    return rt::Stop{-1, ""};
  }
  std::string Screen(int row) {
    std::string s;
    for (int c = 0; c < 80; ++c) s += static_cast<char>(rt_->screen.at(row, c).ch);
    return s;
  }

  qt::TempDir dir;
  qt::FaultFs fs;
  qt::ScriptDriver* driver = nullptr;
  std::unique_ptr<rt::Runtime> rt_;
};

TEST_F(RuntimeTest, ListingWriteErrorIsReportedNotLost) {
  // A full buffer is written beside the output; its failure is reported by
  // the next write, at the next full buffer.
  std::string path = dir / "list.txt";
  rt::SET_ALTERNATE_TO(path);
  rt::SET_ALTERNATE(true);
  fs.Arm(rt::FsCall::kWrite, 1, ENOSPC, true);
  rt_->switches.noalert = true;
  rt::Stop s = Run([] {
    rt::QOUT(std::string(rt::TextOutput::kBufferSize + 4464, 'x'));
    rt::QOUT(std::string(rt::TextOutput::kBufferSize + 4464, 'y'));
  });
  EXPECT_EQ(s.status, 1);
  std::string want = "\r\nError TERM/2014  Write error: " + path + " (DOS Error 112)\r\nCalled from QOUT(0)";
  EXPECT_EQ(s.report.substr(0, want.size()), want);
  // The close after Quit fails the same way: reported, status stays 1.
  int status = 1;
  std::string report;
  rt_->CloseAll(false, &status, &report);
  EXPECT_EQ(status, 1);
  EXPECT_NE(report.find("Write error: " + path), std::string::npos);
}

TEST_F(RuntimeTest, WriteErrorRetryWritesAgainDefaultDropsTheBytes) {
  // Each line more than a buffer.
  std::string a(rt::TextOutput::kBufferSize + 4464, 'a'), b(rt::TextOutput::kBufferSize + 4464, 'b');
  // Retry: the write that failed beside the output is made again, here.
  std::string retried = dir / "retried.txt";
  rt::SET_ALTERNATE_TO(retried);
  rt::SET_ALTERNATE(true);
  fs.Arm(rt::FsCall::kWrite, 1, ENOSPC);
  driver->keys = {rt::kKeyTab, rt::kKeyEnter};
  EXPECT_EQ(Run([&] {
              rt::QOUT(a);
              rt::QOUT(b);
            }).status,
            -1);
  rt::SET_ALTERNATE_TO("");
  EXPECT_TRUE(qt::SameBytes("\r\n" + a + "\r\n" + b + "\x1A", qt::ReadFile(retried)));
  // Default: those bytes are dropped, and the next ones take their place.
  std::string dropped = dir / "dropped.txt";
  rt::SET_ALTERNATE_TO(dropped);
  fs.Arm(rt::FsCall::kWrite, 1, EIO);
  driver->keys = {'d'};
  EXPECT_EQ(Run([&] {
              rt::QOUT(a);
              rt::QOUT(b);
            }).status,
            -1);
  rt::QOUT("end");
  rt::SET_ALTERNATE_TO("");
  EXPECT_TRUE(qt::SameBytes("\r\n" + b + "\r\nend\x1A", qt::ReadFile(dropped)));
  EXPECT_TRUE(driver->keys.empty());
}

TEST_F(RuntimeTest, CreateErrorDefaultLeavesTheScreenOnly) {
  std::string path = dir / "missing-dir/list.txt";
  driver->keys = {rt::kKeyRight, rt::kKeyRight, ' '};
  EXPECT_EQ(Run([&] { rt::SET_ALTERNATE_TO(path); }).status, -1);
  EXPECT_FALSE(rt_->alt_file.is_open());
  // The box was drawn in the middle and the screen restored afterwards.
  EXPECT_GE(driver->presents, 1);
  rt::SET_ALTERNATE(true);
  rt::QOUT("to the screen");
  EXPECT_EQ(Screen(1).substr(0, 13), "to the screen");
  EXPECT_FALSE(qt::Exists(path));
}

TEST_F(RuntimeTest, LinesGoToTheListingAndToTheScreenOnlyWhenItIsDrawn) {
  // A driver that draws nothing (NONE) leaves QOUT's lines off the screen;
  // the listing gets them just the same, closed by its end-of-file byte.
  for (bool drawn : {true, false}) {
    std::unique_ptr<rt::Driver> d;
    if (drawn) d = std::make_unique<qt::ScriptDriver>();
    else ASSERT_EQ(rt::OpenDriver("NONE", &d), rt::DriverResult::kOk);
    rt::Runtime run(rt::Switches{}, std::move(d), fs);
    std::string path = dir / (drawn ? "drawn.txt" : "undrawn.txt");
    rt::SET_ALTERNATE_TO(path);
    rt::SET_ALTERNATE(true);
    for (int i = 0; i < 30; ++i) rt::QOUT("EAST EAST 0170,Everyday," + std::to_string(1000 + i));
    rt::SET_ALTERNATE_TO("");
    std::string want;
    for (int i = 0; i < 30; ++i) want += "\r\nEAST EAST 0170,Everyday," + std::to_string(1000 + i);
    EXPECT_EQ(qt::ReadFile(path), want + "\x1A") << drawn;
    std::string bottom;
    for (int c = 0; c < 28; ++c) bottom += static_cast<char>(run.screen.at(24, c).ch);
    EXPECT_EQ(bottom == "EAST EAST 0170,Everyday,1029", drawn) << bottom;
    int status = 0;
    std::string report;
    run.CloseAll(false, &status, &report);
    EXPECT_EQ(status, 0) << report;
  }
}

// The screen is drawn a frame (1/30 s) after the run starts at the soonest,
// then at most once a frame: a run shorter than a frame draws nothing
// before its end.
TEST(RuntimeScreen, DrawnNoSoonerThanAFrameAfterTheStart) {
  struct StepClock : qt::FixedClock {
    StepClock() : FixedClock({2026, 12, 20}) {}
    int64_t NowMs() const override { return now; }
    int64_t now = 5000;
  } clock;
  auto d = std::make_unique<qt::ScriptDriver>();
  qt::ScriptDriver* driver = d.get();
  rt::Runtime run(rt::Switches{}, std::move(d), rt::Fs::Posix(), clock);
  auto lines = [] {
    for (int i = 0; i < 1000; ++i) rt::QOUT("EAST EAST 0170,Everyday," + std::to_string(1000 + i));
  };
  lines();
  clock.now += 20;
  lines();
  EXPECT_EQ(driver->presents, 0);
  clock.now += 20;
  lines();
  EXPECT_EQ(driver->presents, 1);
  lines();
  EXPECT_EQ(driver->presents, 1);
  clock.now += 40;
  lines();
  EXPECT_EQ(driver->presents, 2);
  int status = 0;
  std::string report;
  run.CloseAll(false, &status, &report);
}

TEST_F(RuntimeTest, RetryOpensAgainOnceTheTableIsThere) {
  std::string path = dir / "t.dbf";
  driver->keys = {'r'};
  driver->hook = [&] { qt::WriteFile(path, qt::WorkTable()); };
  EXPECT_EQ(Run([&] { rt::DBUSEAREA(false, "DBFNTX", path); }).status, -1);
  EXPECT_TRUE(rt_->area.has_table());
}

TEST_F(RuntimeTest, EscapeShowsTheBoxAgainThenQuit) {
  driver->keys = {rt::kKeyTab, rt::kKeyEscape, rt::kKeyEnter};
  rt::Stop s = Run([&] { rt::DBUSEAREA(false, "DBFNTX", dir / "none.dbf"); });
  EXPECT_EQ(s.status, 1);
  EXPECT_NE(s.report.find("Open error"), std::string::npos);
  EXPECT_GE(driver->presents, 3);
}

TEST_F(RuntimeTest, DefaultLeavesNoTableAndTheNextStepQuits) {
  driver->keys = {'d', rt::kKeyEnter};
  rt::Stop s = Run([&] {
    rt::DBUSEAREA(false, "DBFNTX", dir / "none.dbf");
    rt::DBZAP();
  });
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(s.report.substr(0, 48), "\r\nError DBCMD/2001  Workarea not in use: __DBZAP");
}

TEST_F(RuntimeTest, TableWriteErrorsAreReported) {
  std::string path = dir / "t.dbf";
  qt::WriteFile(path, qt::WorkTable());
  rt::DBUSEAREA(false, "DBFNTX", path);
  fs.Arm(rt::FsCall::kWrite, 1, ENOSPC, true);
  rt_->switches.noalert = true;
  rt::Stop s = Run([] { rt::DBZAP(); });
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(s.report.substr(0, 32), "\r\nError DBFNTX/1011  Write error");
  // A failing sync at close is a failed run too.
  fs.Arm(rt::FsCall::kSync, 1, EIO, true);
  int status = 0;
  std::string report;
  rt_->CloseAll(false, &status, &report);
  EXPECT_EQ(status, 1);
  EXPECT_NE(report.find("Write error: " + path + " (DOS Error 29)"), std::string::npos);
}

TEST_F(RuntimeTest, DataTypeDefaultLeavesTheFieldAndGoesOn) {
  std::string path = dir / "t.dbf";
  qt::WriteFile(path, qt::TableBytes({"TEMPVAR:C:10", "OTHER:N:10", "SITE:C:5"}));
  rt::DBUSEAREA(false, "DBFNTX", path);
  rt::DBZAP();
  ASSERT_EQ(rt_->area.table().Append(), 0);
  driver->keys = {'d'};
  EXPECT_EQ(Run([] { rt::REPLACE({{"OTHER", "x"}, {"SITE", "AB"}}); }).status, -1);
  EXPECT_EQ(rt::FIELDGET("OTHER"), std::string(10, ' '));
  EXPECT_EQ(rt::FIELDGET("SITE"), "AB   ");
  // Names known by now: the values before the bad one are stored on the
  // quick way, the rest after the box.
  for (const char* site : {"CD", "EF"}) {
    driver->keys = {'d'};
    EXPECT_EQ(Run([&] { rt::REPLACE({{"SITE", site}, {"OTHER", "x"}, {"TEMPVAR", site}}); }).status, -1);
    EXPECT_EQ(rt::FIELDGET("SITE"), std::string(site) + "   ");
    EXPECT_EQ(rt::FIELDGET("TEMPVAR"), std::string(site) + std::string(8, ' '));
  }
  EXPECT_TRUE(driver->keys.empty());
}

TEST_F(RuntimeTest, IndexCreateDefaultLeavesNoOrderAndTheTableAtEnd) {
  std::string path = dir / "t.dbf";
  qt::WriteFile(path, qt::WorkTable());
  rt::DBUSEAREA(false, "DBFNTX", path);
  rt::DBZAP();
  ASSERT_EQ(rt_->area.table().Append(), 0);
  rt::DBSKIP(1);
  ASSERT_TRUE(rt::DBEOF());
  fs.Arm(rt::FsCall::kOpen, 1, EACCES);
  driver->keys = {'d'};
  EXPECT_EQ(Run([&] { rt::DBCREATEINDEX(dir / "i", "polltime", {"POLLTIME"}); }).status, -1);
  EXPECT_FALSE(rt_->area.has_order());
  EXPECT_TRUE(rt::DBEOF());
  // Built the next time, on the first record in its order.
  rt::DBCREATEINDEX(dir / "i", "polltime", {"POLLTIME"});
  EXPECT_FALSE(rt::DBEOF());
  EXPECT_TRUE(qt::Exists(dir / "i.ntx"));
}

TEST_F(RuntimeTest, AltCInTheBoxCancels) {
  driver->keys = {rt::kKeyAltC};
  rt::Stop s = Run([&] { rt::DBUSEAREA(false, "DBFNTX", dir / "none.dbf"); });
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.report.substr(0, 26), "\r\nCancelled at: DBUSEAREA(");
}

// A table and an export of kLines lines that take several of the
// import's blocks; Fresh opens the table, empties it and imports the
// export into it, as the job does.
class ImportTest : public RuntimeTest {
 protected:
  static constexpr int kLines = 200000;
  void SetUp() override {
    RuntimeTest::SetUp();
    std::string text;
    for (int i = 1; i <= kLines; ++i) text += Line(i) + "\r\n";
    qt::WriteFile(exp + ".txt", text);
  }
  static std::string Line(int i) { return "L" + std::to_string(i) + "|7|1200"; }
  void Fresh() {
    if (!qt::Exists(table)) qt::WriteFile(table, qt::WorkTable());
    rt::DBUSEAREA(false, "DBFNTX", table);
    rt::DBZAP();
    rt::DBDELIM_IMPORT(exp, "|");
  }
  std::string table = dir / "t.dbf", exp = dir / "exp";
};

TEST_F(ImportTest, GoesOnAsTheTableIsWalkedAndComesInWholeForAnyOtherCall) {
  // A walk in record order takes every record, in order, as they come, a
  // block ahead: past its first record, the next is always in already.
  Fresh();
  EXPECT_NE(rt_->importing, nullptr);
  rt::DBGOTOP();
  int seen = 0;
  for (; !rt::DBEOF(); rt::DBSKIP(1)) {
    ASSERT_EQ(rt::TRIM(rt::FIELDGET("TEMPVAR")), Line(++seen));
    if (seen > 1 && rt_->importing) {
      ASSERT_GT(rt_->area.table().count(), rt_->area.table().recno());
    }
  }
  EXPECT_EQ(seen, kLines);
  EXPECT_EQ(rt_->importing, nullptr);
  // Read at once, the table is at the last record, as after an import
  // done whole, and a skip ends it.
  Fresh();
  EXPECT_FALSE(rt::DBEOF());
  EXPECT_EQ(rt::TRIM(rt::FIELDGET("TEMPVAR")), Line(kLines));
  rt::DBSKIP(1);
  EXPECT_TRUE(rt::DBEOF());
  Fresh();
  rt::DBSKIP(1);
  EXPECT_TRUE(rt::DBEOF());
  // Part of a walk, then an index: built on every record.
  Fresh();
  rt::DBGOTOP();
  for (int i = 0; i < 1000; ++i) rt::DBSKIP(1);
  rt::DBCREATEINDEX(dir / "i", "tempvar", {"TEMPVAR"});
  int indexed = 0;
  for (; !rt::DBEOF(); rt::DBSKIP(1)) ++indexed;
  EXPECT_EQ(indexed, kLines);
  rt::ORDLISTCLEAR();
  // The run's close brings the rest in: the table holds every record.
  Fresh();
  rt::DBGOTOP();
  EXPECT_EQ(Run([] { rt::QUIT(); }).status, 0);
  EXPECT_EQ(qt::Records(qt::ReadFile(table)).size(), static_cast<size_t>(kLines));
  // An empty export: the end at once.
  qt::WriteFile(exp + ".txt", "");
  Fresh();
  EXPECT_TRUE(rt::DBEOF());
}

TEST_F(ImportTest, AReadFailureOfTheExportIsRaisedByTheWalkAndRetried) {
  Fresh();
  rt::DBGOTOP();
  // Every read fails from here until the box is up; Retry then reads on.
  fs.Arm(rt::FsCall::kRead, 1, EIO, true);
  driver->hook = [&] { fs.Disarm(); };
  driver->keys = {'r'};
  int seen = 0;
  EXPECT_EQ(Run([&] {
              for (; !rt::DBEOF(); rt::DBSKIP(1)) ASSERT_EQ(rt::TRIM(rt::FIELDGET("TEMPVAR")), Line(++seen));
            }).status,
            -1);
  EXPECT_EQ(seen, kLines);
  EXPECT_TRUE(driver->keys.empty());
}

}  // namespace
