// The runtime facilities in this process, with a scripted console that
// answers the error box and a file system that fails on demand.
#include "rt/runtime.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "faultfs.h"
#include "rt/parallel.h"
#include "testutil.h"

namespace {

// An interactive driver: keys come from a script; a hook runs before each
// key is handed over (to change the world between box and answer).
class ScriptDriver : public rt::Driver {
 public:
  const char* name() const override { return "SCRIPT"; }
  bool interactive() const override { return true; }
  void Present(const rt::Screen& s) override {
    ++presents;
    last = s;
  }
  int WaitKey(int) override {
    if (keys.empty()) return rt::kKeyEnter;  // Quit, the current button
    if (hook) hook();
    int k = keys.front();
    keys.pop_front();
    return k;
  }
  std::deque<int> keys;
  std::function<void()> hook;
  int presents = 0;
  rt::Screen last;
};

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = std::make_unique<ScriptDriver>();
    driver = d.get();
    rt_ = std::make_unique<rt::Runtime>(rt::Switches{}, std::move(d));
    rt::SetRuntime(rt_.get());
    rt::SetFileSystem(&fs);
  }
  void TearDown() override {
    int status = 0;
    std::string report;
    fs.Disarm();
    rt_->CloseAll(false, &status, &report);
    rt::SetFileSystem(nullptr);
    rt::SetRuntime(nullptr);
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
  ScriptDriver* driver = nullptr;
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

TEST_F(RuntimeTest, RetryOpensAgainOnceTheTableIsThere) {
  std::string path = dir / "t.dbf";
  driver->keys = {'r'};
  driver->hook = [&] { qt::WriteFile(path, qt::WorkTable()); };
  EXPECT_EQ(Run([&] { rt::DBUSEAREA(false, "DBFNTX", path); }).status, -1);
  EXPECT_TRUE(rt_->table.is_open());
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
  ASSERT_EQ(rt_->table.Append(), 0);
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
  ASSERT_EQ(rt_->table.Append(), 0);
  rt::DBSKIP(1);
  ASSERT_TRUE(rt::DBEOF());
  fs.Arm(rt::FsCall::kOpen, 1, EACCES);
  driver->keys = {'d'};
  EXPECT_EQ(Run([&] { rt::DBCREATEINDEX(dir / "i", "polltime", {"POLLTIME"}); }).status, -1);
  EXPECT_FALSE(rt_->order.has_value());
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

TEST(Parallel, PartsInFlightRunOnceEachWhileThisThreadWorks) {
  // Parts in flight run once each, however soon they are waited for; parts
  // run meanwhile from this thread run here, once each too.
  std::vector<std::atomic<int>> flying(32), here(8);
  struct Count final : rt::PartFn {
    std::vector<std::atomic<int>>* runs;
    void operator()(size_t p) override { ++(*runs)[p]; }
  } count;
  count.runs = &flying;
  const std::thread::id self = std::this_thread::get_id();
  for (int round = 0; round < 200; ++round) {
    rt::PartsInFlight in_flight;
    in_flight.Start(flying.size(), count);
    if (round % 2) rt::InParts(here.size(), [&](size_t p) { here[p] += std::this_thread::get_id() == self; });
    if (round % 3) in_flight.Wait();
  }
  for (const std::atomic<int>& r : flying) EXPECT_EQ(r, 200);
  for (const std::atomic<int>& r : here) EXPECT_EQ(r, 100);
}

TEST(Parallel, PartsRunOnceEachOnThreadsSharingOneHeap) {
  // Every part runs exactly once, also when parts allocate; and the pool's
  // threads take no heap of their own, each of which would reserve 64 MB
  // of address space against a memory limit.
  std::vector<std::atomic<int>> runs(64);
  for (int round = 0; round < 20; ++round) {
    rt::InParts(runs.size(), [&](size_t p) {
      std::vector<char> scratch(1 << 16, static_cast<char>(p));
      runs[p] += scratch[100] == static_cast<char>(p);
    });
  }
  for (const std::atomic<int>& r : runs) EXPECT_EQ(r, 20);
#ifdef __GLIBC__
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  ASSERT_NE(f, nullptr);
  malloc_info(0, f);
  std::fclose(f);
  std::string info(text, size);
  std::free(text);
  size_t heaps = 0;
  for (size_t at = 0; (at = info.find("<heap nr=", at)) != std::string::npos; ++at) ++heaps;
  EXPECT_EQ(heaps, 1u) << info.substr(0, 400);
#endif
}

}  // namespace
