#include "rt/text/text.h"

#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

#include <gtest/gtest.h>

#include "rt/base/bytes.h"

namespace {

using rt::AT;
using rt::EQ;
using rt::LEFT;
using rt::STR;
using rt::SUBSTR;
using rt::TRIM;

TEST(Text, TrimRemovesTrailingBlanksOnly) {
  EXPECT_EQ(TRIM("  A B  "), "  A B");
  EXPECT_EQ(TRIM("A\t"), "A\t");
  EXPECT_EQ(TRIM("   "), "");
  EXPECT_EQ(TRIM(""), "");
  // Every length up to 140 and every place of the last non-blank (blanks
  // are counted in blocks of up to 64, then a word at a time, then in the
  // last word's top bytes), with bytes next to a blank in value: NUL, tab,
  // 0xA0.
  for (size_t n = 0; n <= 140; ++n) {
    for (size_t last = 0; last <= n; ++last) {
      for (char c : {'A', '\0', '\t', '\xA0'}) {
        std::string text(n, ' ');
        for (size_t i = 0; i < last; i += 3) text[i] = 'x';
        if (last > 0) text[last - 1] = c;
        ASSERT_EQ(TRIM(text), std::string_view(text).substr(0, last)) << n << " " << last << " " << int(c);
      }
    }
  }
}

TEST(Text, At) {
  EXPECT_EQ(AT("|", "A|7|0800"), 2);
  EXPECT_EQ(AT("|", "|7"), 1);
  EXPECT_EQ(AT("|", "ABC"), 0);
  EXPECT_EQ(AT("|", ""), 0);
  EXPECT_EQ(AT("", "ABC"), 0);
  EXPECT_EQ(AT("|08", "A|7|0800"), 4);
  EXPECT_EQ(AT("|9", "A|7|0800"), 0);
  // Word by word and byte by byte agree, whatever the bytes around.
  for (size_t n = 0; n <= 40; ++n)
    for (size_t at = 0; at <= n; ++at)
      for (char fill : {'A', '}', '\x80', '\xfc', '\x00'}) {
        std::string text(n, fill);
        if (at < n) text[at] = '|';
        if (at + 3 < n) text[at + 3] = '|';
        ASSERT_EQ(AT("|", text), at < n ? static_cast<long>(at) + 1 : 0) << n << " " << at << " " << int(fill);
      }
}

TEST(Text, Substr) {
  struct Case {
    const char* s;
    long start, len;  // len -1: no length
    const char* want;
  };
  const Case kCases[] = {
      {"A|7|0800", 2, -1, "|7|0800"}, {"A|7|0800", 0, -1, "A|7|0800"}, {"A|7|0800", 5, 4, "0800"},
      {"A|7|0800", 6, 4, "800"},      {"A|7|0800", 9, 4, ""},          {"A|7|0800", 20, -1, ""},
      {"ABCDEF", 2, 4, "BCDE"},       {"ABC", 0, 1, "A"},              {"ABC", 2, 0, ""},
  };
  for (const Case& c : kCases) {
    std::string_view got = c.len < 0 ? SUBSTR(c.s, c.start) : SUBSTR(c.s, c.start, c.len);
    EXPECT_EQ(got, c.want) << c.s << " " << c.start << " " << c.len;
  }
}

TEST(Text, LeftStrAndComparison) {
  EXPECT_EQ(LEFT("ABC|7", 3), "ABC");
  EXPECT_EQ(LEFT("ABC", 0), "");
  EXPECT_EQ(LEFT("ABC", -1), "");
  EXPECT_EQ(LEFT("AB", 5), "AB");
  EXPECT_EQ(STR(3), "         3");
  EXPECT_EQ(STR(0), "         0");
  EXPECT_EQ(STR(-12), "       -12");
  EXPECT_EQ(STR(12345678901L), "**********");
  EXPECT_EQ(STR(9999999999L), "9999999999");
  EXPECT_EQ(STR(-999999999L), "-999999999");
  EXPECT_EQ(STR(-1000000000L), "**********");
  EXPECT_EQ(STR(LONG_MIN), "**********");
  // Numbers below 100 are formatted as two digits, those below 10^8 eight
  // digits side by side: each against printf, every number to 100000,
  // then every width's edges.
  auto printed = [](long v) {
    char want[32];
    std::snprintf(want, sizeof want, "%10ld", v);
    return std::string(want);
  };
  for (long v = 0; v <= 100000; ++v) ASSERT_EQ(std::string_view(STR(v)), printed(v)) << v;
  for (long p = 10; p <= 1000000000L; p *= 10)
    for (long v : {p - 1, p, p + 1, p / 2 + 37, 9 * p / 10 + 9})
      ASSERT_EQ(std::string_view(STR(v)), printed(v)) << v;
  for (long v : {99999999L, 100000000L, 12345678L, 10000001L, 90909090L, 10000000L})
    ASSERT_EQ(std::string_view(STR(v)), printed(v)) << v;
  EXPECT_EQ(std::string_view(rt::CAT(TRIM("AB  "), ",", std::string("x"), ",", "")), "AB,x,");
  std::string long_text(300, 'y');
  EXPECT_EQ(std::string_view(rt::CAT("a", long_text, "b")), "a" + long_text + "b");
  EXPECT_EQ(std::string_view(rt::CAT(std::string(150, 'p'), std::string(100, 'q'))),
            std::string(150, 'p') + std::string(100, 'q'));
  EXPECT_TRUE(EQ("7", "7"));
  EXPECT_FALSE(EQ("8", "7"));
  EXPECT_FALSE(EQ("", "7"));
  EXPECT_FALSE(EQ(" ", "8"));
}

}  // namespace

namespace {

TEST(Bytes, ShortCopiesAndFillsTouchExactlyTheirBytes) {
  for (size_t n = 0; n <= 64; ++n) {
    std::string src(n, '\0');
    for (size_t i = 0; i < n; ++i) src[i] = static_cast<char>('a' + i % 26);
    std::string buf(n + 16, '#');
    rt::CopyShort(buf.data() + 8, src.data(), n);
    EXPECT_EQ(buf, std::string(8, '#') + src + std::string(8, '#')) << n;
    buf.assign(n + 16, '#');
    rt::FillBlanks(buf.data() + 8, n);
    EXPECT_EQ(buf, std::string(8, '#') + std::string(n, ' ') + std::string(8, '#')) << n;
  }
}

// The copies that read or write a fixed stretch whatever their length: the
// bytes they must give, from sources anywhere in a page, up to its last
// byte before one that cannot be read; the room past them is all they may
// write over.
TEST(Bytes, FixedStretchCopiesGiveTheExactBytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  char* two = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(two, MAP_FAILED);
  ASSERT_EQ(mprotect(two + page, page, PROT_NONE), 0);
  for (size_t i = 0; i < page; ++i) two[i] = static_cast<char>('a' + i % 26);
  for (size_t w = 0; w <= 70; ++w) {
    for (size_t n = 0; n <= w; ++n) {
      // A source in the middle of the page, and one that ends with it.
      for (const char* s : {two + 100, two + page - n}) {
        std::string want(s, n);
        std::string field = std::string(8, '#') + std::string(w, '?') + std::string(8, '#');
        rt::CopyBlankFilled(field.data() + 8, s, n, w);
        EXPECT_EQ(field, std::string(8, '#') + want + std::string(w - n, ' ') + std::string(8, '#')) << n << " " << w;
        if (w != n) continue;
        std::string out = std::string(8, '#') + std::string(n + rt::kCopySlack, '?') + std::string(8, '#');
        rt::CopyOver(out.data() + 8, s, n);
        EXPECT_EQ(out.substr(0, 8 + n), std::string(8, '#') + want) << n;
        EXPECT_EQ(out.substr(8 + n + rt::kCopySlack), std::string(8, '#')) << n;
      }
    }
  }
  // The source may lie within the field it is stored into.
  std::string rec = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  rt::CopyBlankFilled(rec.data(), rec.data() + 2, 20, 30);
  EXPECT_EQ(rec, "CDEFGHIJKLMNOPQRSTUV          456789");
  munmap(two, 2 * page);
}

}  // namespace
