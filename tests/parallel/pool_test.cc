#include "rt/parallel/pool.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "rt/parallel/errand.h"

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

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

TEST(Parallel, AnErrandWaitsForItsOwnWorkNotForTheThreadsNext) {
  // An errand done with its work returns from Wait at once, though its
  // thread has taken up another errand's work, which here goes on until
  // the Wait has returned (or gives up after a few seconds).
  struct Quick final : rt::PartFn {
    std::atomic<bool> ran{false};
    void operator()(size_t) override { ran = true; }
  } quick;
  struct Long final : rt::PartFn {
    std::mutex* m = nullptr;
    std::condition_variable* cv = nullptr;
    bool* go = nullptr;
    bool gave_up = false;
    void operator()(size_t) override {
      std::unique_lock<std::mutex> hold(*m);
      gave_up = !cv->wait_for(hold, std::chrono::seconds(5), [this] { return *go; });
    }
  };
  std::mutex m;
  std::condition_variable cv;
  bool go = false;
  rt::Errand first;
  first.Start(quick);
  while (!quick.ran) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // its thread is free again
  // One long errand on every errand thread, so that one is on the first's.
  std::vector<Long> longs(rt::kErrandThreads);
  std::vector<rt::Errand> others(rt::kErrandThreads);
  for (size_t i = 0; i < longs.size(); ++i) {
    longs[i].m = &m;
    longs[i].cv = &cv;
    longs[i].go = &go;
    others[i].Start(longs[i]);
  }
  first.Wait();
  {
    std::lock_guard<std::mutex> hold(m);
    go = true;
  }
  cv.notify_all();
  for (rt::Errand& e : others) e.Wait();
  for (const Long& l : longs) EXPECT_FALSE(l.gave_up);
}

TEST(Parallel, AnErrandWaitedForBeforeItsThreadWokeRunsOnceAndTheThreadStaysAtHand) {
  // Waited for at once, an errand is mostly taken back and run here; either
  // way it runs once. Its thread, which then wakes to nothing, still takes
  // the next errand: one that can only finish once this thread says so.
  struct Count final : rt::PartFn {
    std::atomic<int> runs{0}, here{0};
    std::thread::id self = std::this_thread::get_id();
    void operator()(size_t) override {
      ++runs;
      here += std::this_thread::get_id() == self;
    }
  } count;
  constexpr int kRounds = 2000;
  for (int round = 0; round < kRounds; ++round) {
    rt::Errand e;
    e.Start(count);
    if (round % 2) std::this_thread::yield();
    e.Wait();
    ASSERT_EQ(count.runs, round + 1);
  }
  EXPECT_GT(count.here, 0);
  struct Held final : rt::PartFn {
    std::mutex m;
    std::condition_variable cv;
    bool go = false, gave_up = false;
    void operator()(size_t) override {
      std::unique_lock<std::mutex> hold(m);
      gave_up = !cv.wait_for(hold, std::chrono::seconds(5), [this] { return go; });
    }
  } held;
  rt::Errand e;
  e.Start(held);  // on a thread, or it gives up after 5 s here
  {
    std::lock_guard<std::mutex> hold(held.m);
    held.go = true;
  }
  held.cv.notify_all();
  e.Wait();
  EXPECT_FALSE(held.gave_up);
}

TEST(Parallel, JobsBackToBackRunEachPartOnceAndNothingAfterTheirEnd) {
  // A job ends once its parts are done, though a thread has not looked in
  // yet; that thread may then wake to a job that has ended, or to the next
  // one. It runs no part of the first, and no part twice.
  std::atomic<int> current{-1}, stray{0}, wrong{0};
  std::vector<std::atomic<int>> runs(40);
  for (int job = 0; job < 5000; ++job) {
    size_t parts = 2 + static_cast<size_t>(job) % (runs.size() - 1);
    for (size_t p = 0; p < parts; ++p) runs[p] = 0;
    current = job;
    rt::InParts(parts, [&, job](size_t p) {
      if (current.load() != job) ++stray;
      ++runs[p];
    });
    current = -1;
    for (size_t p = 0; p < parts; ++p) wrong += runs[p] != 1;
  }
  EXPECT_EQ(stray, 0);
  EXPECT_EQ(wrong, 0);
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
