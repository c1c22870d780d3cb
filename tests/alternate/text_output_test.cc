#include "rt/alternate/text_output.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "fault_fs.h"
#include "testutil.h"

namespace {

void WriteLinesOfAnyLength(uint64_t cached);

TEST(Alternate, WritesBufferedAndEndsWithTheMark) {
  qt::TempDir dir;
  std::string path = dir / "out.txt";
  qt::WriteFile(path, "old content that must go");
  rt::TextOutput out;
  ASSERT_EQ(out.Create(path), 0);
  // Headed by a NUL at once (no listing), the old content gone by the time
  // anything is written; the first write covers the NUL.
  EXPECT_EQ(qt::ReadFile(path)[0], '\0');
  ASSERT_EQ(out.Flush(), 0);
  EXPECT_EQ(qt::ReadFile(path), std::string(1, '\0'));
  std::string big(3 * rt::TextOutput::kBufferSize, 'x');
  out.Write("\r\nA,Everyday,0800");
  EXPECT_FALSE(out.full());
  out.Write(big);
  EXPECT_TRUE(out.full());
  ASSERT_EQ(out.Flush(), 0);
  ASSERT_EQ(out.EndMark(), 0);
  ASSERT_EQ(out.Close(), 0);
  EXPECT_TRUE(qt::SameBytes("\r\nA,Everyday,0800" + big + "\x1A", qt::ReadFile(path)));
}

// Lines of every length around the gathering block's and the buffer's
// edges, flushed beside as the job flushes them (whenever full), come out
// whole and in order: all cached, all uncached, or uncached past a point.
TEST(Alternate, LinesOfAnyLengthComeOutInOrderAcrossBlocksAndBuffers) {
  for (uint64_t cached : {rt::File::kAllCached, uint64_t{0}, uint64_t{rt::TextOutput::kBufferSize + 3}}) {
    SCOPED_TRACE(cached);
    WriteLinesOfAnyLength(cached);
  }
}

void WriteLinesOfAnyLength(uint64_t cached) {
  qt::TempDir dir;
  std::string path = dir / "out.txt";
  rt::TextOutput out;
  ASSERT_EQ(out.Create(path, cached), 0);
  const size_t stage = rt::TextOutput::kStageBytes, room = rt::TextOutput::kLineRoom;
  std::string expected;
  size_t lengths[] = {0, 1, 17, 63, 64, 65, stage - 70, stage - 64, stage - 1, stage, stage + 1, room - 1, room,
                      room + 1, 2 * rt::TextOutput::kBufferSize, 30, 31};
  for (int round = 0; round < 40; ++round) {
    for (size_t n : lengths) {
      std::string line(n, static_cast<char>('a' + (round + n) % 26));
      out.Write("\r\n");
      out.Write(line);
      expected += "\r\n" + line;
      if (out.full()) {
        ASSERT_EQ(out.Flush(true), 0);
      }
    }
  }
  ASSERT_EQ(out.Flush(), 0);
  ASSERT_EQ(out.EndMark(), 0);
  ASSERT_EQ(out.Close(), 0);
  EXPECT_TRUE(qt::SameBytes(expected + "\x1A", qt::ReadFile(path)));
}

// A file held by another copy is neither emptied nor written.
TEST(Alternate, HeldFileIsLeftAlone) {
  qt::TempDir dir;
  std::string path = dir / "held.txt";
  qt::WriteFile(path, "first copy's listing");
  rt::TextOutput first;
  ASSERT_EQ(first.Create(path), 0);
  first.Write("\r\nmine");
  ASSERT_EQ(first.Flush(), 0);
  rt::TextOutput second;
  EXPECT_EQ(second.Create(path), EWOULDBLOCK);
  EXPECT_FALSE(second.is_open());
  EXPECT_EQ(qt::ReadFile(path), "\r\nmine");
  // Closed, it stays held until the run is over; the output that made it
  // takes it up again.
  first.Close();
  EXPECT_EQ(second.Create(path), EWOULDBLOCK);
  ASSERT_EQ(first.Create(path), 0);
  first.Close();
  std::string failed;
  ASSERT_EQ(first.ReleaseAll(&failed), 0);
  ASSERT_EQ(second.Create(path), 0);
  second.Close();
  ASSERT_EQ(second.ReleaseAll(&failed), 0);
  qt::WriteFile(path, "\r\nmine");

  // Held by another process through flock.
  qt::Holder hold(path, true);
  EXPECT_EQ(second.Create(path), EWOULDBLOCK);
  EXPECT_EQ(qt::ReadFile(path), "\r\nmine");
}

// On a full disk a write may fail after part of it landed: the file is cut
// back to what is known to be written before the end mark goes on, and
// where even the mark finds no room, the last byte gives way to it.
TEST(Alternate, AFailedWriteLeavesTheFrontThenTheMark) {
  struct Case {
    const char* name;
    size_t written, failed;  // bytes written, then bytes whose write fails
    std::string want;
    int mark;  // what the end mark gives
  };
  constexpr size_t kBlock = 4096;
  const Case kCases[] = {
      {"part of the failed write landed", kBlock + 100, 8000, std::string(kBlock + 100, 'a') + "\x1A", 0},
      {"no room for the mark", kBlock, 10, std::string(kBlock - 1, 'a') + "\x1A", ENOSPC},
      {"nothing written before", 0, 3 * kBlock, "\x1A", 0},
  };
  for (const Case& c : kCases) {
    qt::TempDir dir;
    std::string path = dir / "out.txt";
    qt::FaultFs fs;
    // Room for the NUL's block and what is written before the failure.
    fs.SetDisk((c.written + kBlock - 1) / kBlock * kBlock + (c.written == 0 ? kBlock : 0), kBlock);
    {
      rt::TextOutput out(fs);
      ASSERT_EQ(out.Create(path), 0);
      out.Write(std::string(c.written, 'a'));
      ASSERT_EQ(out.Flush(), 0) << c.name;
      out.Write(std::string(c.failed, 'b'));
      EXPECT_EQ(out.Flush(), ENOSPC) << c.name;
      out.Drop();
      EXPECT_EQ(out.EndMark(true), c.mark) << c.name;
      out.Close();
    }
    EXPECT_TRUE(qt::SameBytes(c.want, qt::ReadFile(path))) << c.name;
  }
}

TEST(Alternate, AFileThatCouldNotBeEmptiedIsNotWritten) {
  // The old listing is cut beside; a cut that failed is what the next
  // write returns, once, and that write is not made. The cut is made again
  // with the next.
  qt::TempDir dir;
  std::string path = dir / "out.txt";
  qt::WriteFile(path, "old content that must go");
  qt::FaultFs fs;
  rt::TextOutput out(fs);
  fs.Arm(rt::FsCall::kTruncate, 1, EIO);
  ASSERT_EQ(out.Create(path), 0);
  out.Write("\r\nA,Everyday,0800");
  EXPECT_EQ(out.Flush(), EIO);
  EXPECT_EQ(qt::ReadFile(path), std::string("\0ld content that must go", 24));
  ASSERT_EQ(out.Flush(), 0);
  ASSERT_EQ(out.EndMark(), 0);
  out.Close();
  EXPECT_EQ(qt::ReadFile(path), "\r\nA,Everyday,0800\x1A");
}

TEST(Alternate, CannotCreate) {
  qt::TempDir dir;
  rt::TextOutput out;
  EXPECT_EQ(out.Create(dir / "no/such/dir.txt"), ENOENT);
}

}  // namespace
