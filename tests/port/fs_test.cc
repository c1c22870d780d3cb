#include "rt/port/fs.h"

#include <fcntl.h>

#include <string>

#include <gtest/gtest.h>

#include "testutil.h"

namespace {

// Writes longer than the system is handed at once land whole and in place,
// at offsets on and off its steps, and at the file's position.
TEST(PosixFs, LongWritesLandWholeWhereverTheyStart) {
  qt::TempDir dir;
  rt::Fs& fs = rt::Fs::Posix();
  std::string bytes(5 * (1 << 20) + 321, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + i / 4096);
  for (int64_t at : {int64_t{0}, int64_t{1} << 20, (int64_t{1} << 20) - 7, int64_t{194}, int64_t{-1}}) {
    SCOPED_TRACE(at);
    int fd = -1;
    ASSERT_EQ(fs.Open(dir / "f", O_RDWR | O_CREAT | O_TRUNC, 0644, &fd), 0);
    ASSERT_EQ(fs.Write(fd, bytes.data(), bytes.size(), at), 0);
    ASSERT_EQ(fs.Write(fd, "end", 3, at < 0 ? -1 : at + static_cast<int64_t>(bytes.size())), 0);
    fs.Close(fd);
    std::string got = qt::ReadFile(dir / "f");
    size_t from = at < 0 ? 0 : static_cast<size_t>(at);
    ASSERT_EQ(got.size(), from + bytes.size() + 3);
    EXPECT_EQ(got.substr(0, from), std::string(from, '\0'));
    EXPECT_TRUE(got.compare(from, bytes.size(), bytes) == 0);
    EXPECT_EQ(got.substr(from + bytes.size()), "end");
  }
}

}  // namespace
