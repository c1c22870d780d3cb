#include "rt/dbf/compact.h"
#include "rt/dbf/field_name.h"
#include "rt/dbf/table.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <set>

#include <gtest/gtest.h>

#include "fault_fs.h"
#include "fixed_clock.h"
#include "rt/text/text.h"
#include "table_file.h"
#include "testutil.h"

namespace {

using qt::ReadFile;
using qt::TempDir;
using qt::WriteFile;

std::string F(rt::Table& t, int i) {
  std::string_view v;
  EXPECT_EQ(t.Field(i, &v), 0);
  return std::string(v);
}

uint32_t Count(const std::string& t) { return qt::TableFile(t).count(); }

TEST(Table, EmptyAppendCloseGivesTheDocumentedBytes) {
  TempDir dir;
  std::string path = dir / "t.dbf";
  WriteFile(path, qt::WorkTable());
  qt::FixedClock clock({2026, 12, 20});
  rt::Table t(rt::Fs::Posix(), clock);
  auto r = t.Open(path);
  ASSERT_EQ(r.err, 0);
  ASSERT_EQ(r.corrupt, "");
  EXPECT_EQ(t.header().header_len, 193);
  EXPECT_EQ(t.header().record_len, 113);
  EXPECT_EQ(t.FieldIndex("polltime"), 2);
  EXPECT_EQ(t.FieldIndex("NOPE"), -1);
  ASSERT_EQ(t.Zap(), 0);
  for (const char* line : {"A|7|0800", "NORTH|8|1230"}) {
    ASSERT_EQ(t.Append(), 0);
    ASSERT_EQ(t.Put(0, line), 0);
  }
  ASSERT_EQ(t.Put(1, std::string(40, 'S')), 0);  // cut to 30
  ASSERT_EQ(t.Close(), 0);

  std::string bytes = ReadFile(path);
  ASSERT_EQ(bytes.size(), 193u + 2 * 113 + 1);
  EXPECT_EQ(Count(bytes), 2u);
  // Last updated 2026-12-20, as the clock says: 126, 12, 20.
  EXPECT_EQ(bytes.substr(1, 3), "\x7e\x0c\x14");
  EXPECT_EQ(bytes.back(), '\x1A');
  // Everything but count and date is kept.
  std::string fresh = qt::WorkTable();
  EXPECT_EQ(bytes.substr(8, 185), fresh.substr(8, 185));
  auto recs = qt::Records(bytes);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0], " " + std::string("A|7|0800") + std::string(52, ' ') + std::string(52, ' '));
  EXPECT_EQ(recs[1].substr(0, 1 + 60 + 30),
            " NORTH|8|1230" + std::string(48, ' ') + std::string(30, 'S'));

  // Emptying again leaves the header and the end mark.
  std::string marked = bytes;
  marked[193 + 113] = '*';  // the second record deleted by another tool
  qt::WriteFile(path, marked);
  ASSERT_EQ(t.Open(path).err, 0);
  EXPECT_EQ(t.count(), 2u);
  EXPECT_EQ(F(t, 0), "A|7|0800" + std::string(52, ' '));
  bool deleted = true;
  ASSERT_EQ(t.Deleted(&deleted), 0);
  EXPECT_FALSE(deleted);
  t.Skip();
  ASSERT_EQ(t.Deleted(&deleted), 0);
  EXPECT_TRUE(deleted);
  ASSERT_EQ(t.Zap(), 0);
  ASSERT_EQ(t.Close(), 0);
  bytes = ReadFile(path);
  EXPECT_EQ(bytes.size(), 194u);
  EXPECT_EQ(Count(bytes), 0u);
  EXPECT_EQ(bytes[193], '\x1A');
}

TEST(Table, ManyRecordsAcrossWindowsSurviveWalkAndRewrite) {
  TempDir dir;
  std::string path = dir / "t.dbf";
  WriteFile(path, qt::TableBytes({"A:C:100", "B:C:10"}));
  rt::Table t;
  ASSERT_EQ(t.Open(path).err, 0);
  const uint32_t n = 25000;  // about three windows
  for (uint32_t i = 1; i <= n; ++i) {
    ASSERT_EQ(t.Append(), 0);
    ASSERT_EQ(t.Put(0, std::to_string(i)), 0);
  }
  t.GoTop();
  for (uint32_t i = 1; !t.eof(); ++i) {
    ASSERT_EQ(rt::TRIM(F(t, 0)), std::to_string(i));
    ASSERT_EQ(t.Put(1, "b" + std::to_string(i % 1000)), 0);
    t.Skip();
  }
  EXPECT_EQ(t.recno(), n + 1);
  EXPECT_EQ(F(t, 0), std::string(100, ' '));  // the blank record at end of file
  t.GoTo(12345);                               // a jump reads the one record
  EXPECT_EQ(rt::TRIM(F(t, 1)), "b345");

  t.GoTo(20001);
  ASSERT_EQ(t.Put(1, "changed"), 0);  // a change still in the window is read too
  // Read in parts side by side, every record comes once.
  std::vector<std::atomic<int>> seen(n + 1);
  ASSERT_EQ(t.ScanInParts([&](uint32_t r, const char* rec) { seen[r] += 1 + (r == 20001 && rec[101] == 'c'); }), 0);
  for (uint32_t r = 1; r <= n; ++r) ASSERT_EQ(seen[r], r == 20001 ? 2 : 1) << r;
  ASSERT_EQ(t.Close(), 0);
  std::string bytes = ReadFile(path);
  EXPECT_EQ(bytes.size(), 32u + 2 * 32 + 1 + n * 111u + 1);
  auto recs = qt::Records(bytes);
  ASSERT_EQ(recs.size(), n);
  EXPECT_EQ(recs[n - 1].substr(101, 4), "b0  ");
  EXPECT_EQ(recs[9999].substr(1, 5), "10000");
}

// Headers that are not a dBase III table: refused, and the file unchanged.
TEST(Table, FieldNamesFoundAgainWhateverTheyLieIn) {
  // Names are found again by where they lie; a name in a buffer that now
  // says something else is not taken for the old one, and a literal is
  // found the same as its text given any other way (and not taken for a
  // literal of the same bytes and a NUL).
  TempDir dir;
  std::string path = dir / "t.dbf";
  WriteFile(path, qt::TableBytes({"A:C:5", "SITE:C:5", "OTHER:C:5"}));
  rt::Table t;
  ASSERT_EQ(t.Open(path).err, 0);
  std::string buf = "SITE";
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(t.FieldIndex("site"), 1);
    EXPECT_EQ(t.FieldIndex("NOPE"), -1);
    buf = "SITE";
    EXPECT_EQ(t.FieldIndex(buf), 1);
    buf = "OTHER";  // the same place, other text
    EXPECT_EQ(t.FieldIndex(buf), 2);
    buf[0] = 'X';
    EXPECT_EQ(t.FieldIndex(buf), -1);
    EXPECT_EQ(t.FieldIndex(std::string_view("a")), 0);
    EXPECT_EQ(t.FieldIndex("A"), 0);
    EXPECT_EQ(t.FieldIndex("A\0"), -1);  // the same words as "A", another name
  }
}

TEST(Table, FieldNamesFoundInTablesOfAnyWidth) {
  // The slots used grow with the fields: every name is found, with probing
  // past the ones its slot shares, the first of two of the same name wins,
  // and names not there are not found.
  for (size_t count : {1u, 2u, 5u, 9u, 128u, 1000u, 2046u}) {
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i) names.push_back("F" + std::to_string(i));
    if (count > 3) names.push_back("f3");  // the same name as F3, later
    rt::FieldNames found;
    found.Set(names);
    for (size_t i = 0; i < count; ++i) {
      ASSERT_EQ(found.Find(names[i]), static_cast<int>(i)) << count << " " << names[i];
    }
    if (count > 3) {
      EXPECT_EQ(found.Find(std::string_view("f3")), 3);
    }
    for (size_t i = count; i < count + 50; ++i) {
      ASSERT_EQ(found.Find("F" + std::to_string(i)), -1) << count;
    }
  }
}

TEST(Table, HeldRecordsReachTheFileWhateverTheWalk) {
  // Appended records are held compactly and written as a walk in record
  // order leaves each window; a caller that reads and changes them in any
  // other order, or not at all, gets the same table, only more slowly. A
  // small budget sends the oldest out as more come. Records narrower and
  // wider than 64 bytes, kept whole or in part.
  for (size_t vw : {40u, 187u}) {
    const size_t reclen = 1 + 12 + vw;
    std::vector<std::string> recs;
    for (uint32_t i = 0; i < 120000; ++i) {
      std::string r = " " + std::to_string(i);
      r.resize(13, ' ');
      r += i % 7 == 0 ? std::string(vw, 'x') : i % 5 == 0 ? std::string() : std::string(i % vw, 'a' + i % 26);
      r.resize(reclen, ' ');
      recs.push_back(r);
    }
    struct Pattern {
      const char* name;
      std::vector<uint32_t> visits;  // records read, and changed, in this order
    };
    std::vector<Pattern> patterns = {{"none", {}}, {"backwards", {}}, {"scattered", {}}, {"in order", {}}};
    for (uint32_t r = 120000; r >= 1; r -= 3) patterns[1].visits.push_back(r);
    for (uint32_t k = 0; k < 5000; ++k) patterns[2].visits.push_back(1 + (k * 7919u) % 120000);
    for (uint32_t r = 1; r <= 120000; ++r) patterns[3].visits.push_back(r);
    for (size_t budget : {size_t{64} << 20, size_t{300} << 10}) {
      for (const Pattern& p : patterns) {
        TempDir dir;
        std::string path = dir / "t.dbf";
        WriteFile(path, qt::TableBytes({"N:C:12", "V:C:" + std::to_string(vw)}));
        rt::Table t;
        ASSERT_EQ(t.Open(path).err, 0);
        ASSERT_EQ(t.Zap(), 0);
        t.set_hold_budget(budget);
        for (size_t first = 0; first < recs.size(); first += 10000) {
          rt::ByteBuffer compact;
          for (size_t i = first; i < first + 10000; ++i) {
            char* at = compact.Grow(rt::kCompactHead + reclen);
            compact.Shrink(rt::kCompactHead + reclen - rt::CompactRecord(recs[i].data(), reclen, at));
          }
          size_t done = 0;
          ASSERT_EQ(t.AppendCompact(&compact, 10000, &done), 0);
          ASSERT_EQ(done, 10000u);
        }
        std::vector<std::string> want = recs;
        for (uint32_t r : p.visits) {
          t.GoTo(r);
          std::string_view v;
          ASSERT_EQ(t.Field(1, &v), 0);
          ASSERT_EQ(v, std::string_view(want[r - 1]).substr(13)) << p.name << " " << r;
          std::string changed = "changed " + std::to_string(r);
          ASSERT_EQ(t.Put(1, changed), 0);
          changed.resize(vw, ' ');
          want[r - 1].replace(13, vw, changed);
        }
        ASSERT_EQ(t.Close(), 0);
        std::vector<std::string> got = qt::Records(ReadFile(path));
        ASSERT_EQ(got.size(), want.size()) << p.name;
        for (size_t i = 0; i < want.size(); ++i)
          ASSERT_EQ(got[i], want[i]) << p.name << " width " << reclen << " budget " << budget << " record " << i + 1;
      }
    }
  }
}

TEST(Table, RecordsAppendedWholeInShortAndLongRunsWithAFailedWrite) {
  // Runs shorter and longer than the window (full windows are written on
  // another thread while the next fills); a write that fails, here or
  // there, is reported once and written again when the caller tries again.
  // The table ends as if each record had been appended alone.
  TempDir dir;
  std::string path = dir / "t.dbf";
  WriteFile(path, qt::TableBytes({"A:C:20"}));
  qt::FaultFs fs;
  rt::Table t(fs);
  ASSERT_EQ(t.Open(path).err, 0);
  const size_t reclen = 21;
  const size_t w = rt::RecordWindow::kBytes / reclen;  // records a window holds
  uint32_t next = 1;
  int reported = 0;
  auto again = [&](auto op) { return qt::RetriedOnce(op, &reported, EIO); };
  int nth = 0;
  for (size_t run : {size_t{3}, w / 10, size_t{1}, w * 7 / 5, w * 12 / 5, size_t{2}, w * 16 / 5}) {
    std::string recs;
    for (size_t i = 0; i < run; ++i) {
      std::string r = " " + std::to_string(next++);
      recs += r + std::string(reclen - r.size(), ' ');
    }
    fs.Arm(rt::FsCall::kWrite, 1 + nth++ % 3, EIO);
    size_t done = 0;
    ASSERT_EQ(again([&] { return t.AppendRecords(recs.data(), run, &done); }), 0) << run;
    EXPECT_EQ(done, run);
    EXPECT_EQ(t.recno(), next - 1);
    ASSERT_EQ(again([&] { return t.WaitWrites(); }), 0) << run;
  }
  fs.Disarm();
  EXPECT_GE(reported, 3);
  t.GoTo(75004);
  EXPECT_EQ(rt::TRIM(F(t, 0)), "75004");
  ASSERT_EQ(t.Close(), 0);
  auto recs = qt::Records(ReadFile(path));
  ASSERT_EQ(recs.size(), next - 1);
  for (uint32_t i = 0; i < recs.size(); ++i) ASSERT_EQ(rt::TRIM(recs[i].substr(1)), std::to_string(i + 1)) << i;
}

TEST(Table, WalkInRecordOrderReadsAheadAndWritesBehind) {
  // A walk changing every record has the next window read beside it and
  // each changed window written beside it. A read there that fails is made
  // again here; a write that fails is reported once and made again when the
  // caller tries again; jumps meanwhile see the records as they are. Every
  // change reaches the file.
  TempDir dir;
  std::string path = dir / "t.dbf";
  WriteFile(path, qt::TableBytes({"A:C:100", "B:C:10"}));
  qt::FaultFs fs;
  rt::Table t(fs);
  ASSERT_EQ(t.Open(path).err, 0);
  const uint32_t window = rt::RecordWindow::kBytes / 111;
  const uint32_t n = 13 * window;
  std::string recs;
  for (uint32_t i = 1; i <= n; ++i) {
    std::string a = std::to_string(i);
    recs += " " + a + std::string(110 - a.size(), ' ');
  }
  size_t done = 0;
  ASSERT_EQ(t.AppendRecords(recs.data(), n, &done), 0);
  ASSERT_EQ(t.ReleaseWindows(), 0);
  int reported = 0;
  auto again = [&](auto op) { return qt::RetriedOnce(op, &reported, EIO); };
  auto tag = [](int round, uint32_t i) { return round < 0 ? "" : "r" + std::to_string(round) + "_" + std::to_string(i % 10000); };
  struct Fault {
    rt::FsCall kind;
    int nth;
  };
  // A walk reads 1, 2, 4 ... records while that is less than a window, then
  // a window, and then has the next one read beside it: that read is the
  // first made beside the walk, and so is the write of the window it
  // replaces. A jump starts the walk afresh, on its own.
  const int beside = std::bit_width(window - 1) + 2;
  const Fault faults[] = {
      {rt::FsCall::kRead, 0}, {rt::FsCall::kRead, beside}, {rt::FsCall::kWrite, beside + 2}, {rt::FsCall::kWrite, 4}};
  for (int round = 0; round < 4; ++round) {
    if (faults[round].nth) fs.Arm(faults[round].kind, faults[round].nth, EIO);
    int reported_before = reported;
    std::set<uint32_t> jumped;
    t.GoTop();
    for (uint32_t i = 1; i <= n; ++i) {
      std::string_view a, b;
      ASSERT_EQ(again([&] { return t.Field(0, &a); }), 0);
      ASSERT_EQ(rt::TRIM(a), std::to_string(i));
      ASSERT_EQ(again([&] { return t.Field(1, &b); }), 0);
      ASSERT_EQ(rt::TRIM(b), jumped.count(i) ? "j" : tag(round - 1, i)) << round << " " << i;
      if (round == 3 && i % (2 * window) == 0 && i + window <= n) {
        t.GoTo(i + window);
        ASSERT_EQ(again([&] { return t.Put(1, "j"); }), 0);
        jumped.insert(i + window);
        t.GoTo(i);
      }
      ASSERT_EQ(again([&] { return t.Put(1, tag(round, i)); }), 0);
      t.Skip();
    }
    EXPECT_EQ(fs.fired(), faults[round].nth > 0) << round;
    EXPECT_EQ(reported - reported_before, faults[round].kind == rt::FsCall::kWrite ? 1 : 0) << round;
    fs.Disarm();
  }
  EXPECT_EQ(reported, 2);  // the read made beside the walk failed unseen
  ASSERT_EQ(t.Close(), 0);
  auto got = qt::Records(ReadFile(path));
  ASSERT_EQ(got.size(), n);
  for (uint32_t i = 0; i < n; ++i) {
    ASSERT_EQ(rt::TRIM(got[i].substr(1, 100)), std::to_string(i + 1)) << i;
    ASSERT_EQ(rt::TRIM(got[i].substr(101)), tag(3, i + 1)) << i;
  }
}

TEST(Table, CorruptHeadersAreRefusedAndLeftAlone) {
  std::string good = qt::WorkTable();
  auto with = [&](size_t at, std::string bytes) {
    std::string s = good;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case kCases[] = {
      {"empty file", ""},
      {"truncated header", good.substr(0, 20)},
      {"truncated descriptors", good.substr(0, 100)},
      {"not a table", std::string(300, 'x')},
      {"dBase IV version", with(0, "\x04")},
      {"header length past the end", with(8, std::string("\xFF\x00", 2))},
      {"header length too small", with(8, std::string("\x21\x00", 2))},
      {"record length does not match", with(10, std::string("\x72\x00", 2))},
      {"no 0x0D terminator", with(192, std::string(1, '\0'))},
      {"zero fields", qt::TableBytes({"A:C:1"}).substr(0, 32) + "\x0D\x1A"},
      {"field of width 0", with(32 + 16, std::string(1, '\0'))},
      {"unknown field type", with(32 + 11, "X")},
      {"name without NUL", with(32, "ABCDEFGHIJK")},
      {"logical field of width 2", qt::TableBytes({"A:C:1", "B:L:2"})},
      {"count far larger than the file", with(4, std::string("\x00\x00\x01\x00", 4))},
  };
  for (const Case& c : kCases) {
    TempDir dir;
    std::string path = dir / "t.dbf";
    WriteFile(path, c.bytes);
    rt::Table t;
    auto r = t.Open(path);
    EXPECT_EQ(r.err, 0) << c.name;
    EXPECT_NE(r.corrupt, "") << c.name;
    EXPECT_FALSE(t.is_open()) << c.name;
    EXPECT_TRUE(qt::SameBytes(c.bytes, ReadFile(path))) << c.name;
  }
}

TEST(Table, InterruptedWriterAndOtherHeaderForms) {
  TempDir dir;
  std::string path = dir / "t.dbf";
  // Count 0 but records after the header (a writer that died before its
  // header update), and no end mark: opened, the count believed.
  std::string s = qt::WorkTable();
  s.pop_back();
  s += " " + std::string(112, 'r');
  s += " " + std::string(112, 'q');
  WriteFile(path, s);
  rt::Table t;
  auto r = t.Open(path);
  ASSERT_EQ(r.corrupt, "");
  EXPECT_EQ(t.count(), 0u);
  EXPECT_TRUE(t.eof());
  ASSERT_EQ(t.Zap(), 0);
  ASSERT_EQ(t.Close(), 0);
  EXPECT_EQ(ReadFile(path).size(), 194u);

  // A header with the extra 0x00 after 0x0D, a year stored modulo 100 and
  // junk after the NUL of a name.
  std::string h = qt::WorkTable();
  h.insert(193, 1, '\0');
  h[8] = static_cast<char>(194);
  h[1] = 26;
  h[32 + 8] = 'Z';  // after "TEMPVAR\0"
  WriteFile(path, h);
  r = t.Open(path);
  ASSERT_EQ(r.corrupt, "");
  EXPECT_EQ(t.header().last_update.year, 2026);
  EXPECT_EQ(t.FieldIndex("TEMPVAR"), 0);
  ASSERT_EQ(t.Append(), 0);
  ASSERT_EQ(t.Put(0, "X"), 0);
  ASSERT_EQ(t.Close(), 0);
  std::string out = ReadFile(path);
  EXPECT_EQ(out.size(), 194u + 113 + 1);
  EXPECT_EQ(out.substr(8, 186), h.substr(8, 186));
  EXPECT_EQ(out[194 + 1], 'X');
}

// A close that fails on a full disk, then the table given up: the records
// wholly on disk are counted and closed by the end mark, which finds room
// where a partial record stood, or else over the last record.
TEST(Table, GivenUpOnAFullDiskItKeepsItsWholeRecords) {
  struct Case {
    const char* name;
    uint64_t room;  // bytes the disk takes beyond the emptied table
    uint32_t kept;
  };
  // The emptied table's end mark is overwritten by the first record.
  const Case kCases[] = {
      {"part of a record landed", 5 * 113 + 40 - 1, 5},
      {"no room left for the mark", 5 * 113 - 1, 4},
      {"no room for a record", 0, 0},
  };
  for (const Case& c : kCases) {
    TempDir dir;
    std::string path = dir / "t.dbf";
    WriteFile(path, qt::WorkTable());
    qt::FaultFs fs;
    {
      rt::Table t(fs);
      ASSERT_EQ(t.Open(path).err, 0);
      ASSERT_EQ(t.Zap(), 0);
      fs.SetDisk(c.room, 1);
      for (int i = 0; i < 9; ++i) {
        ASSERT_EQ(t.Append(), 0);
        ASSERT_EQ(t.Put(0, "LINE" + std::to_string(i)), 0);
      }
      EXPECT_EQ(t.Close(), ENOSPC) << c.name;
      EXPECT_EQ(t.Abandon(), 0) << c.name;
    }
      std::string bytes = ReadFile(path);
    EXPECT_EQ(Count(bytes), c.kept) << c.name;
    ASSERT_EQ(bytes.size(), 193 + c.kept * 113 + 1) << c.name;
    EXPECT_EQ(bytes.back(), '\x1A') << c.name;
    for (uint32_t i = 0; i < c.kept; ++i) EXPECT_EQ(bytes.substr(194 + i * 113, 5), "LINE" + std::to_string(i));
  }
}

TEST(Table, EmptiedBesideWithTheNextCallWaitingForIt) {
  // The old records are cut off on a thread of their own. Whatever touches
  // the file next waits for the cut; a cut that failed fails that call
  // once, and the call after makes it.
  for (bool fails : {false, true}) {
    TempDir dir;
    std::string path = dir / "t.dbf";
    WriteFile(path, qt::WorkTable());
    {
      rt::Table t;
      ASSERT_EQ(t.Open(path).err, 0);
      for (int i = 0; i < 3000; ++i) ASSERT_EQ(t.Append(), 0);
      ASSERT_EQ(t.Close(), 0);
    }
    qt::FaultFs fs;
    rt::Table t(fs);
    ASSERT_EQ(t.Open(path).err, 0);
    if (fails) fs.Arm(rt::FsCall::kTruncate, 1, EIO);
    ASSERT_EQ(t.Zap(), 0);
    for (const char* line : {"A|7|0800", "B|8|1230"}) {
      ASSERT_EQ(t.Append(), 0);
      ASSERT_EQ(t.Put(0, line), 0);
    }
    EXPECT_EQ(t.Close(), fails ? EIO : 0);
    if (fails) {
      EXPECT_EQ(t.Close(), 0);
    }
    std::string bytes = ReadFile(path);
    EXPECT_EQ(Count(bytes), 2u) << fails;
    ASSERT_EQ(bytes.size(), 193u + 2 * 113 + 1) << fails;
    EXPECT_EQ(bytes.substr(194 + 113, 8), "B|8|1230") << fails;
    EXPECT_EQ(bytes.back(), '\x1A') << fails;
  }
}

// Another process holding the file with either kind of lock makes it held.
TEST(Table, HeldByAnotherProcessOrTwiceInThisOne) {
  TempDir dir;
  std::string path = dir / "t.dbf";
  WriteFile(path, qt::WorkTable());
  for (bool use_flock : {true, false}) {
    qt::Holder hold(path, use_flock);
    rt::Table t;
    EXPECT_EQ(t.Open(path).err, EWOULDBLOCK) << (use_flock ? "flock" : "fcntl");
  }
  rt::Table a, b;
  ASSERT_EQ(a.Open(path).err, 0);
  EXPECT_EQ(b.Open(path).err, EWOULDBLOCK);
  ASSERT_EQ(a.Close(), 0);
  EXPECT_EQ(b.Open(path).err, 0);
  EXPECT_TRUE(qt::SameBytes(qt::WorkTable().substr(4), ReadFile(path).substr(4)));
}

TEST(Table, LimitsOfTheFormat) {
  EXPECT_TRUE(rt::TableFits(193, 113, 1000000));
  EXPECT_TRUE(rt::TableFits(193, 113, (UINT32_MAX - 194) / 113));
  EXPECT_FALSE(rt::TableFits(193, 113, (UINT32_MAX - 194) / 113 + 1));
  EXPECT_FALSE(rt::TableFits(34, 1, uint64_t{UINT32_MAX} + 1));
}

TEST(Table, MissingFile) {
  TempDir dir;
  rt::Table t;
  EXPECT_EQ(t.Open(dir / "none.dbf").err, ENOENT);
}

// Independent readers: Debian's dbfread reads what we write, and a table
// made by the dbf package is opened, emptied and filled by the job.
TEST(Table, IndependentReaderAndWriter) {
  if (qt::Shell("/usr/bin/python3 -c 'import dbfread, dbf' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-dbfread / python3-dbf not installed (make test installs them)";
  TempDir dir;
  ASSERT_EQ(qt::Shell("cd " + dir.path() +
                      " && /usr/bin/python3 -c \"import dbf; t = dbf.Table('qem_rota.dbf', "
                      "'TEMPVAR C(60); SITE C(30); POLLTIME C(4); OTHER C(10); FREQUENCY C(8); "
                      "EXTRA N(6,1)', dbf_type='db3'); t.open(dbf.READ_WRITE); "
                      "t.append(('OLD|7|0100', 'OLD', '0100', '', '', 1.5)); t.close()\""),
            0);
  qt::WriteFile(dir / "qem_rota.txt", "NORTH|8|1230\r\nA|7|0800,,,,,12.25\r\n\r\n");
  qt::RunResult run = qt::RunJob(dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  std::string dump;
  ASSERT_EQ(qt::Shell("cd " + dir.path() +
                          " && /usr/bin/python3 -c \"import dbfread\nfor r in dbfread.DBF('qem_rota.dbf', "
                          "char_decode_errors='strict'): print('|'.join(repr(v) for v in r.values()))\"",
                      &dump),
            0);
  EXPECT_EQ(dump,
            "'NORTH|8|1230'|'NORTH'|'1230'|'         7'|'Mon-Fri'|None\n"
            "'A|7|0800'|'A'|'0800'|'         3'|'Everyday'|12.2\n"
            "''|''|''|'         0'|''|None\n");
}

}  // namespace
