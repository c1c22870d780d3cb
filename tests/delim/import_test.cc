#include "rt/dbf/compact.h"
#include "rt/delim/import.h"
#include "rt/delim/parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::vector<rt::FieldDesc> Fields(std::vector<std::pair<char, int>> spec) {
  std::vector<rt::FieldDesc> f;
  uint32_t off = 1;
  for (size_t i = 0; i < spec.size(); ++i) {
    rt::FieldDesc d;
    d.name = "F" + std::to_string(i);
    d.type = spec[i].first;
    d.width = static_cast<uint8_t>(spec[i].second);
    d.decimals = d.type == 'N' && d.width > 4 ? 2 : 0;
    d.offset = off;
    off += d.width;
    f.push_back(d);
  }
  return f;
}

// Each record as its fields' stored bytes, trailing blanks removed,
// separated by "/".
std::vector<std::string> Import(const std::vector<rt::FieldDesc>& fields, const std::string& bytes,
                                size_t chunk = 0) {
  std::vector<std::string> out;
  rt::DelimParser p(fields, [&](const rt::DelimRecord& r) {
    std::string rec;
    for (size_t i = 0; i < fields.size(); ++i) {
      std::string stored(fields[i].width, ' ');
      if (r.reached[i]) rt::StoreValue(fields[i], r.values[i], stored.data());
      while (!stored.empty() && stored.back() == ' ') stored.pop_back();
      rec += (i ? "/" : "") + stored;
    }
    out.push_back(rec);
  });
  if (chunk == 0) {
    p.Feed(bytes);
  } else {
    for (size_t i = 0; i < bytes.size(); i += chunk) p.Feed(std::string_view(bytes).substr(i, chunk));
  }
  p.Finish();
  return out;
}

using V = std::vector<std::string>;

TEST(Import, RulesOfTheExport) {
  auto work = Fields({{'C', 20}, {'C', 10}});
  struct Case {
    const char* name;
    std::string bytes;
    V want;
  };
  const Case kCases[] = {
      {"one line", "A|7|0800\r\n", {"A|7|0800/"}},
      {"leading blanks dropped", "  NORTH|7|0630\r\n", {"NORTH|7|0630/"}},
      {"comma splits fields", "A,B|7|0630\r\n", {"A/B|7|0630"}},
      {"blanks before the second value", "A,   B\r\n", {"A/B"}},
      {"enclosed value, rest to the comma dropped", "|7|0630\r\n", {"7/"}},
      {"enclosed then next field", "|ab, c|xyz,D\r\n", {"ab, c/D"}},
      {"values past the last field ignored", "A,B,C,D\r\n", {"A/B"}},
      {"LF alone is data", "A\nB\nC", {"A\nB\nC/"}},
      {"CR alone is data", "A\rB\r\n", {"A\rB/"}},
      {"empty line between entries", "A\r\n\r\nB\r\n", {"A/", "/", "B/"}},
      {"final CR LF makes no record", "A\r\n", {"A/"}},
      {"extra empty line makes one", "A\r\n\r\n", {"A/", "/"}},
      {"trailing blanks make one", "A\r\n   ", {"A/", "/"}},
      {"no final CR LF", "A\r\nB", {"A/", "B/"}},
      {"empty file", "", {}},
      {"only 0x1A", "\x1A", {}},
      {"0x1A at the end ignored", "A\r\n\x1A", {"A/"}},
      {"0x1A inside is data", "A\x1A" "B\r\n", {"A\x1A" "B/"}},
      {"0x1A after an unended line", "A\x1A", {"A/"}},
      {"two 0x1A: the first is data", "\x1A\x1A", {"\x1A/"}},
      {"CR before the final 0x1A is data", "A\r\x1A", {"A\r/"}},
      {"NUL and tab are data", std::string("A\0\tB\r\n", 6), {std::string("A\0\tB/", 5)}},
      {"tab is not skipped as a blank", "\tA\r\n", {"\tA/"}},
      {"cut to the width", std::string(30, 'x') + "\r\n", {std::string(20, 'x') + "/"}},
      {"bar inside an unenclosed value", "AB|C,D\r\n", {"AB|C/D"}},
      {"unended enclosure runs to the line end", "|abc\r\nX\r\n", {"abc/", "X/"}},
      {"blank line", "  \r\n", {"/"}},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Import(work, c.bytes), c.want) << c.name;
    // The same bytes fed in small blocks give the same records.
    EXPECT_EQ(Import(work, c.bytes, 1), c.want) << c.name << " (byte by byte)";
  }
}

TEST(Import, FieldsOfOtherTypes) {
  auto f = Fields({{'C', 5}, {'L', 1}, {'D', 8}, {'N', 8}, {'M', 10}, {'C', 3}});
  struct Case {
    std::string bytes;
    V want;
  };
  const Case kCases[] = {
      {"a,t,20261220,12.345,xy\r\n", {"a/T/20261220/   12.35//xy"}},   // memo takes nothing
      {"a,Yes,20260230,-3\r\n", {"a/T//   -3.00//"}},                  // 30 February: blank
      {"a,n,2026122,abc\r\n", {"a/F//    0.00//"}},                    // 7 digits, not a number
      {"a,,,\r\n", {"a/F//    0.00//"}},                               // reached but empty
      {"a\r\n", {"a/////"}},                                           // not reached: blank
      {"a,?,20240229,99999999\r\n", {"a/F/20240229/********//"}},      // too wide for the field
  };
  for (const Case& c : kCases) EXPECT_EQ(Import(f, c.bytes), c.want) << c.bytes;
}

TEST(Import, LongLineUsesOnlyTheFieldWidth) {
  auto work = Fields({{'C', 60}});
  std::string line(5 << 20, 'z');
  auto recs = Import(work, line + "\r\nB\r\n", 1 << 16);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0], std::string(60, 'z'));
  EXPECT_EQ(recs[1], "B");
}

TEST(Import, RecordsParsedInPartsMatchTheStreamingParser) {
  // Lines of every kind, many of them, fed in blocks of random sizes: parts
  // parsed side by side, plain lines laid straight into their records, and
  // lines (and CR LF pairs) cut by block ends, give the records the
  // streaming parser gives. The first value may go to a field that is not
  // text, or past a memo field.
  const std::vector<rt::FieldDesc> layouts[] = {Fields({{'C', 20}, {'C', 10}, {'N', 6}, {'L', 1}}),
                                                Fields({{'M', 10}, {'D', 8}, {'N', 6}, {'C', 10}})};
  const char* pieces[] = {"A|7|0800\r\n", "  NORTH|7|0630 x\r\n", "A,B|7|0630\r\n", "|ab, c|xyz,D,12,t\r\n",
                          "A\nB\r\n", "A\rB\r\n", "\r\n", "\r\r\n", "A\x1A" "B\r\n", "\x1A\r\n",
                          "|unended\r\n", "x,y,,\r\n", "long long long long long line|8|1200\r\n",
                          "20261220\r\n", "20261220x\r\n", "12|34\r\n"};
  std::mt19937 rng(5);
  for (const auto& f : layouts) {
    size_t reclen = 1;
    for (const rt::FieldDesc& d : f) reclen += d.width;
    for (int round = 0; round < 3; ++round) {
      std::string bytes;
      while (bytes.size() < 900000) bytes += pieces[rng() % std::size(pieces)];
      if (round == 1) bytes += "tail without end";
      if (round == 2) bytes += "\x1A";
      std::vector<std::string> want;
      rt::DelimParser p(f, [&](const rt::DelimRecord& r) {
        std::string rec(reclen, '?');
        rt::BuildRecord(f, reclen, r, rec.data());
        want.push_back(rec);
      });
      p.Feed(bytes);
      p.Finish();
      std::vector<std::string> got;
      rt::DelimImport import(f, reclen, [&](rt::ByteBuffer& buffer, size_t n) {
        const char* compact = buffer.data();
        size_t size = buffer.size();
        const char* at = compact;
        for (size_t i = 0; i < n; ++i) {
          std::string rec(reclen, '?');
          at = rt::ExpandRecord(at, rec.data(), reclen);
          got.push_back(rec);
        }
        EXPECT_EQ(at, compact + size);
      });
      // Some blocks are left in parse as the next comes (their bytes stay).
      for (size_t at = 0; at < bytes.size();) {
        size_t n = std::min<size_t>(bytes.size() - at, 1 + rng() % import.block_size());
        if (rng() % 2) import.FeedAhead(bytes.data() + at, n);
        else import.Feed(bytes.data() + at, n);
        at += n;
      }
      import.Finish();
      ASSERT_EQ(got.size(), want.size()) << "round " << round;
      for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << "record " << i << " round " << round;
    }
  }
}

}  // namespace

namespace {

TEST(Import, AConsumerThatThrowsStopsTheImportWithNothingLeftRunning) {
  // Records go out while the next block is parsed. A consumer that throws
  // must find the parse of that block finished before the caller's buffer
  // goes (the sanitizer build sees a read of it after it went).
  auto f = Fields({{'C', 20}, {'C', 10}});
  std::string lines;
  while (lines.size() < 3'000'000) lines += "NORTH|7|0630\r\n";
  for (int throw_at : {1, 2, 5}) {
    int calls = 0;
    rt::DelimImport import(f, 31, [&](rt::ByteBuffer&, size_t) {
      if (++calls == throw_at) throw std::runtime_error("stop");
    });
    bool thrown = false;
    for (size_t at = 0; at < lines.size() && !thrown; at += import.block_size()) {
      std::vector<char> block(lines.begin() + static_cast<long>(at),
                              lines.begin() + static_cast<long>(std::min(lines.size(), at + import.block_size())));
      try {
        import.Feed(block.data(), block.size());
      } catch (const std::runtime_error&) {
        thrown = true;
      }
    }
    EXPECT_TRUE(thrown) << throw_at;
    EXPECT_EQ(calls, throw_at);
  }
}

}  // namespace
