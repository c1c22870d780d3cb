/*
 * Checks filling in a missing file extension and switching a date format's year between two and
 * four digits.
 */
#include "rt/runtime/settings.h"

#include <gtest/gtest.h>

namespace {

TEST(Settings, DefaultExtension) {
  EXPECT_EQ(rt::WithDefaultExt("qem_rota", ".txt"), "qem_rota.txt");
  EXPECT_EQ(rt::WithDefaultExt("qem_rota_time.txt", ".txt"), "qem_rota_time.txt");
  // The dot before the slash is no extension, so .ntx is still added.
  EXPECT_EQ(rt::WithDefaultExt("dir.d/name", ".ntx"), "dir.d/name.ntx");
  EXPECT_EQ(rt::WithDefaultExt("a.b.c", ".txt"), "a.b.c");
}

TEST(Settings, CenturyWidensTheYear) {
  EXPECT_EQ(rt::WithCentury("dd-mm-yy", true), "dd-mm-yyyy");
  EXPECT_EQ(rt::WithCentury("dd-mm-yyyy", false), "dd-mm-yy");
}

}  // namespace
