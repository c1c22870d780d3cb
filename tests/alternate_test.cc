/*
 * Runs the text output against real files in a temporary directory and compares what lands on disk
 * byte for byte, beside checks of default extensions and of errno values turned into DOS error
 * codes.
 */
#include "rt/alternate.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "testutil.h"

namespace {

TEST(Alternate, DefaultExtension) {
  EXPECT_EQ(rt::WithDefaultExt("qem_rota", ".txt"), "qem_rota.txt");
  EXPECT_EQ(rt::WithDefaultExt("qem_rota_time.txt", ".txt"), "qem_rota_time.txt");
  // A dot in a directory name is no extension, so .ntx is still added here.
  EXPECT_EQ(rt::WithDefaultExt("dir.d/name", ".ntx"), "dir.d/name.ntx");
  EXPECT_EQ(rt::WithDefaultExt("a.b.c", ".txt"), "a.b.c");
}

TEST(Alternate, WritesBufferedAndEndsWithTheMark) {
  qt::TempDir dir;
  std::string path = dir / "out.txt";
  qt::WriteFile(path, "old content that must go");
  rt::TextOutput out;
  ASSERT_EQ(out.Create(path), 0);
  EXPECT_EQ(qt::ReadFile(path), std::string(1, '\0'));  // the old content is gone; the first write covers the NUL
  // Larger than the buffer, so full() must turn true after this write, while the 17 bytes written
  // first leave it false.
  std::string big(3 * rt::TextOutput::kBufferSize, 'x');
  out.Write("\r\nA,Everyday,0800");
  EXPECT_FALSE(out.full());
  out.Write(big);
  EXPECT_TRUE(out.full());
  // Added before the flush, so that the mark goes out behind the text.
  out.AddEndMark();
  ASSERT_EQ(out.Flush(), 0);
  ASSERT_EQ(out.Close(), 0);
  EXPECT_TRUE(qt::SameBytes("\r\nA,Everyday,0800" + big + "\x1A", qt::ReadFile(path)));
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
  // Closed before the holder takes the file, so that the refusal below is the holder's doing.
  first.Close();

  // Held by another process through flock.
  qt::Holder hold(path, true);
  EXPECT_EQ(second.Create(path), EWOULDBLOCK);
  EXPECT_EQ(qt::ReadFile(path), "\r\nmine");
}

TEST(Alternate, CannotCreate) {
  qt::TempDir dir;
  rt::TextOutput out;
  EXPECT_EQ(out.Create(dir / "no/such/dir.txt"), ENOENT);
  EXPECT_EQ(rt::DosError(ENOENT), 2);
  EXPECT_EQ(rt::DosError(EACCES), 5);
  // 32 is DOS's sharing violation, matching the EWOULDBLOCK that Create returns for a held file.
  EXPECT_EQ(rt::DosError(EWOULDBLOCK), 32);
  EXPECT_EQ(rt::DosError(ENOSPC), 112);
  EXPECT_EQ(rt::DosError(ENOTDIR), 3);
}

}  // namespace
