#include "rt/port/fs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "testutil.h"

namespace {

// Writes `bytes` at `at` (the file's position when negative), then "end"
// after them, to dir/f made afresh, and checks what the file holds.
void WriteAndCheck(const std::string& dir, bool uncached, const std::string& bytes, int64_t at) {
  rt::Fs& fs = rt::Fs::Posix();
  auto write = [&](int fd, const void* b, size_t n, int64_t off) {
    return uncached ? fs.WriteUncached(fd, b, n, off) : fs.Write(fd, b, n, off);
  };
  int fd = -1;
  ASSERT_EQ(fs.Open(dir + "/f", O_RDWR | O_CREAT | O_TRUNC, 0644, &fd), 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size(), at), 0);
  ASSERT_EQ(write(fd, "end", 3, at < 0 ? -1 : at + static_cast<int64_t>(bytes.size())), 0);
  fs.Close(fd);
  std::string got = qt::ReadFile(dir + "/f");
  size_t from = at < 0 ? 0 : static_cast<size_t>(at);
  ASSERT_EQ(got.size(), from + bytes.size() + 3);
  EXPECT_EQ(got.substr(0, from), std::string(from, '\0'));
  EXPECT_TRUE(got.compare(from, bytes.size(), bytes) == 0);
  EXPECT_EQ(got.substr(from + bytes.size()), "end");
}

std::string Pattern(size_t n) {
  std::string bytes(n, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + i / 4096);
  return bytes;
}

// Writes longer than the system is handed at once land whole and in place,
// at offsets on and off its steps, and at the file's position, cached or
// not.
TEST(PosixFs, LongWritesLandWholeWhereverTheyStart) {
  qt::TempDir dir;
  std::string bytes = Pattern(5 * (1 << 20) + 321);
  for (bool uncached : {false, true}) {
    for (int64_t at : {int64_t{0}, int64_t{1} << 20, (int64_t{1} << 20) - 7, int64_t{194}, int64_t{-1}}) {
      SCOPED_TRACE(testing::Message() << "uncached " << uncached << " at " << at);
      WriteAndCheck(dir.path(), uncached, bytes, at);
    }
  }
}

// A file system that cannot drop a write's pages (tmpfs) takes uncached
// writes as plain ones, and so does every file after it.
TEST(PosixFs, UncachedWritesFallBackToPlainOnes) {
  qt::TempDir dir;
  std::string bytes = Pattern(3 * (1 << 20) + 5);
  char shm[] = "/dev/shm/qem_fs_XXXXXX";
  if (::mkdtemp(shm) != nullptr) {
    WriteAndCheck(shm, true, bytes, 4097);
    ::unlink((std::string(shm) + "/f").c_str());
    ::rmdir(shm);
  }
  WriteAndCheck(dir.path(), true, bytes, 4097);
}

}  // namespace
