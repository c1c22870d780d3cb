/*
 * Pins the DOS error codes that errno values become.
 */
#include "rt/port/dos.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace {

TEST(Dos, SystemErrorCodes) {
  EXPECT_EQ(rt::DosError(ENOENT), 2);
  EXPECT_EQ(rt::DosError(EACCES), 5);
  EXPECT_EQ(rt::DosError(EWOULDBLOCK), 32);
  // Write error reports on a full disk print this number.
  EXPECT_EQ(rt::DosError(ENOSPC), 112);
  EXPECT_EQ(rt::DosError(ENOTDIR), 3);
}

}  // namespace
