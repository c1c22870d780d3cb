#include "rt/console/colour.h"
#include "rt/console/screen.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

TEST(Colour, Specs) {
  struct Case {
    const char* spec;
    rt::Colour want;
  };
  const Case kCases[] = {
      {"W/N", 0x07},   {"R/N", 0x04},  {"W+/R", 0x4F}, {"W+/B", 0x1F}, {"N/W", 0x70},
      {"BG/N", 0x03},  {"GB/N", 0x03}, {"RB/GR", 0x65}, {"GR+/B", 0x1E}, {"w*/b", 0x97},
      {"&normal", 0x04},  // "n" and then "r": dark red on black
      {"", 0x00},      {"xyz", 0x00},
  };
  for (const Case& c : kCases) EXPECT_EQ(rt::ParseColour(c.spec), c.want) << c.spec;
}

TEST(Colour, StringSetsSlotsItReaches) {
  rt::ColourSlots slots = rt::kDefaultSlots;
  rt::ApplyColourString("&normal", &slots);
  EXPECT_EQ(slots[0], 0x04);
  EXPECT_EQ(slots[1], 0x70);  // N/W
  EXPECT_EQ(slots[2], 0x00);
  EXPECT_EQ(slots[4], 0x70);
  rt::ApplyColourString("W/B,,GR+/N", &slots);
  EXPECT_EQ(slots[0], 0x17);
  EXPECT_EQ(slots[1], 0x70);
  EXPECT_EQ(slots[2], 0x0E);
  char buf[8];
  EXPECT_EQ(rt::ColourName(0x4F, buf), "W+/R");
  EXPECT_EQ(rt::ColourName(0x04, buf), "R/N");
}

std::string Row(const rt::Screen& s, int r) {
  std::string out;
  for (int c = 0; c < s.cols(); ++c) out += static_cast<char>(s.at(r, c).ch);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

TEST(Screen, LinesScrollAndWrap) {
  rt::Screen s;
  ASSERT_TRUE(s.SetMode(25, 80));
  s.Clear(0x07);
  s.SetPos(10, 25);
  s.Write("Substituting Field Information ", 0x04, 0x04);
  EXPECT_EQ(s.row(), 10);
  EXPECT_EQ(s.col(), 56);
  s.NewLine(0x04);
  s.Write(" Indexing file - please wait ", 0x04, 0x04);
  // Listing lines 1..14: the first on row 12, the thirteenth on row 24,
  // the fourteenth scrolls everything up by one.
  for (int i = 1; i <= 13; ++i) {
    s.NewLine(0x04);
    s.Write("line " + std::to_string(i), 0x04, 0x04);
  }
  EXPECT_EQ(Row(s, 12), "line 1");
  EXPECT_EQ(Row(s, 24), "line 13");
  EXPECT_EQ(Row(s, 11), " Indexing file - please wait");
  s.NewLine(0x04);
  s.Write("line 14", 0x04, 0x04);
  EXPECT_EQ(Row(s, 24), "line 14");
  EXPECT_EQ(Row(s, 11), "line 1");
  EXPECT_EQ(Row(s, 9), std::string(25, ' ') + "Substituting Field Information");
  EXPECT_EQ(s.at(0, 0).colour, 0x07);  // the clear colour survives on old rows

  // The new bottom row is blank in the standard colour.
  s.NewLine(0x04);
  EXPECT_EQ(Row(s, 24), "");
  EXPECT_EQ(s.at(24, 79).colour, 0x04);

  // A line of 80 or more wraps; control bytes are cells.
  s.Write(std::string(80, 'x') + "\r\ny", 0x04, 0x04);
  EXPECT_EQ(Row(s, 23), std::string(80, 'x'));
  EXPECT_EQ(Row(s, 24), "\r\ny");
}

TEST(Screen, SmallerDisplayGivesWhatItHolds) {
  rt::Screen s(20, 60);
  EXPECT_FALSE(s.SetMode(25, 80));
  EXPECT_EQ(s.rows(), 20);
  EXPECT_EQ(s.cols(), 60);
  s.SetPos(19, 0);
  s.NewLine(0x04);
  EXPECT_EQ(s.row(), 19);
}

TEST(Screen, NotedLinesShowAsIfWrittenAtOnce) {
  // Lines put with Line, many of them between looks, leave the same cells
  // and cursor as a line feed and a write each: in colours that change,
  // with rows too long for the screen, away from the bottom row, and mixed
  // with other writes.
  std::mt19937 rng(3);
  for (int rows : {25, 7, 1}) {
    rt::Screen noted(rows, 80), plain(rows, 80);
    for (int step = 0; step < 3000; ++step) {
      std::string text(rng() % 3 == 0 ? rng() % 200 : rng() % 40, static_cast<char>('a' + rng() % 26));
      rt::Colour c = static_cast<rt::Colour>(rng() % 3 == 0 ? 0x4E : 0x07), b = static_cast<rt::Colour>(rng() % 2 ? 0x07 : 0x10);
      int what = static_cast<int>(rng() % 40);
      if (what == 0) {
        int r = static_cast<int>(rng() % 30), col = static_cast<int>(rng() % 90);
        noted.SetPos(r, col);
        plain.SetPos(r, col);
      } else if (what == 1) {
        noted.Write(text, c, b);
        plain.Write(text, c, b);
      } else {
        noted.Line(text, c, b);
        plain.NewLine(b);
        plain.Write(text, c, b);
      }
      ASSERT_EQ(noted.row(), plain.row()) << step;
      ASSERT_EQ(noted.col(), plain.col()) << step;
      if (rng() % 50 != 0 && step != 2999) continue;
      for (int r = 0; r < rows; ++r) {
        for (int col = 0; col < 80; ++col) {
          ASSERT_EQ(noted.at(r, col), plain.at(r, col)) << step << " " << r << "," << col;
        }
      }
    }
  }
}

}  // namespace
