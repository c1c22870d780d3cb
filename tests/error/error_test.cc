/*
 * Checks how an error becomes text and then an answer: the wording built from a record, the codes
 * and offers filled in for a raise site, the reports for quitting and cancelling, the answers
 * given without asking, and the box that asks. Tables of cases run through the rt functions in a
 * loop, on records made by hand through Rec or by SiteError. An empty silent answer stands for
 * asking, which is the part ErrorBox plays, taking keys one at a time until one yields an answer.
 * The tests share no state; each builds its own records, boxes and screen.
 */
#include "rt/error/box.h"
#include "rt/error/handler.h"
#include "rt/error/record.h"
#include "rt/error/report.h"
#include "rt/error/sites.h"
#include "rt/console/keys.h"

#include <gtest/gtest.h>

namespace {

// Fills a record field by field, so a test can pair codes and offers that no raise site produces.
// Severity is left at its default, which the message tables below expect to print as "Error".
rt::ErrorRecord Rec(const char* sub, int gen, int subcode, const char* file, const char* op, int os,
                    bool retry, bool dflt) {
  rt::ErrorRecord e;
  e.subsystem = sub;
  e.gencode = gen;
  e.subcode = subcode;
  e.filename = file;
  e.operation = op;
  e.oscode = os;
  e.can_retry = retry;
  e.can_default = dflt;
  return e;
}

TEST(ErrorText, Messages) {
  struct Case {
    rt::ErrorRecord e;
    const char* line;
    const char* dos;
  };
  // Each row sets either a file name or an operation, and whichever is set must follow the colon.
  // An OS code of 0 must give an empty DOS line, not "(DOS Error 0)".
  const Case kCases[] = {
      {Rec("DBFNTX", 21, 1001, "qem_rota.dbf", "", 2, true, true), "Error DBFNTX/1001  Open error: qem_rota.dbf", "(DOS Error 2)"},
      {Rec("DBCMD", 35, 2001, "", "__DBZAP", 0, false, false), "Error DBCMD/2001  Workarea not in use: __DBZAP", ""},
      {Rec("TERM", 20, 2013, "qem_rota_time.txt", "", 32, true, true), "Error TERM/2013  Create error: qem_rota_time.txt", "(DOS Error 32)"},
      {Rec("BASE", 14, 1003, "", "SITE", 0, true, false), "Error BASE/1003  Variable does not exist: SITE", ""},
      {Rec("DBFNTX", 32, 1012, "x.dbf", "", 0, true, false), "Error DBFNTX/1012  Corruption detected: x.dbf", ""},
      {Rec("DBFNTX", 33, 1020, "", "OTHER", 0, false, true), "Error DBFNTX/1020  Data type error: OTHER", ""},
      {Rec("TERM", 24, 2014, "qem_rota_site.txt", "", 112, true, true), "Error TERM/2014  Write error: qem_rota_site.txt", "(DOS Error 112)"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(rt::MessageLine(c.e), c.line);
    EXPECT_EQ(rt::DosLine(c.e), c.dos);
  }
  // Works on a copy because the table is const; only the severity changes, so only the first word
  // of the line may differ from row one.
  rt::ErrorRecord w = kCases[0].e;
  w.severity = rt::Severity::kWarning;
  EXPECT_EQ(rt::MessageLine(w), "Warning DBFNTX/1001  Open error: qem_rota.dbf");
}

// Every raise site says what the reports promise, and offers what it says.
TEST(ErrorText, EveryRaiseSite) {
  using rt::Site;
  struct Case {
    Site site;
    const char* about;
    const char* line;
    bool retry, dflt;
  };
  // The offers belong to the site and not to the code: DBFNTX/1011 allows a retry when raised by
  // kTableWrite, but offers nothing from kIndexWrite or kSortWrite.
  const Case kCases[] = {
      {Site::kListingCreate, "t.txt", "Error TERM/2013  Create error: t.txt", true, true},
      {Site::kListingWrite, "t.txt", "Error TERM/2014  Write error: t.txt", true, true},
      {Site::kTableOpen, "t.dbf", "Error DBFNTX/1001  Open error: t.dbf", true, true},
      {Site::kTableCorrupt, "t.dbf", "Error DBFNTX/1012  Corruption detected: t.dbf", true, false},
      {Site::kTableRead, "t.dbf", "Error DBFNTX/1010  Read error: t.dbf", true, false},
      {Site::kTableWrite, "t.dbf", "Error DBFNTX/1011  Write error: t.dbf", true, false},
      {Site::kTableTooLarge, "t.dbf", "Error DBFNTX/1021  Limit exceeded: t.dbf", false, false},
      {Site::kFieldType, "OTHER", "Error DBFNTX/1020  Data type error: OTHER", false, true},
      {Site::kNoField, "SITE", "Error BASE/1003  Variable does not exist: SITE", true, false},
      {Site::kNoTable, "__DBZAP", "Error DBCMD/2001  Workarea not in use: __DBZAP", false, false},
      {Site::kImportOpen, "t.txt", "Error DELIM/1001  Open error: t.txt", true, true},
      {Site::kImportRead, "t.txt", "Error DELIM/1010  Read error: t.txt", true, false},
      {Site::kIndexCreate, "t.ntx", "Error DBFNTX/1006  Create error: t.ntx", true, true},
      {Site::kIndexRead, "t.ntx", "Error DBFNTX/1010  Read error: t.ntx", true, false},
      {Site::kIndexWrite, "t.ntx", "Error DBFNTX/1011  Write error: t.ntx", false, false},
      {Site::kIndexTooLarge, "t.ntx", "Error DBFNTX/1021  Limit exceeded: t.ntx", false, false},
      {Site::kSortWrite, "/tmp", "Error DBFNTX/1011  Write error: /tmp", false, false},
  };
  for (const Case& c : kCases) {
    // The same OS code goes to every site, so one expected DOS line serves the whole table and
    // shows that SiteError passes the code through.
    rt::ErrorRecord e = rt::SiteError(c.site, c.about, 5);
    EXPECT_EQ(rt::MessageLine(e), c.line);
    EXPECT_EQ(rt::DosLine(e), "(DOS Error 5)") << c.line;
    EXPECT_EQ(e.can_retry, c.retry) << c.line;
    EXPECT_EQ(e.can_default, c.dflt) << c.line;
  }
}

TEST(ErrorText, Reports) {
  rt::ErrorRecord e = Rec("DBFNTX", 21, 1001, "qem_rota.dbf", "", 2, true, true);
  EXPECT_EQ(rt::QuitReport(e, {{"DBUSEAREA", 0}, {"MAIN", 41}}),
            "\r\nError DBFNTX/1001  Open error: qem_rota.dbf (DOS Error 2)"
            "\r\nCalled from DBUSEAREA(0)  \r\nCalled from MAIN(41)  ");
  // With no OS code the suffix must vanish together with the space before it, leaving the line
  // break directly after the file name.
  e.oscode = 0;
  EXPECT_EQ(rt::QuitReport(e, {{"MAIN", 7}}),
            "\r\nError DBFNTX/1001  Open error: qem_rota.dbf\r\nCalled from MAIN(7)  ");
  // The innermost call goes on the "Cancelled at:" line without trailing spaces; the callers after
  // it keep the two spaces that QuitReport also puts after each call.
  EXPECT_EQ(rt::CancelReport({{"QOUT", 0}, {"MAIN", 70}}),
            "\r\nCancelled at: QOUT(0)\r\nCalled from MAIN(70)  ");
}

TEST(Handler, SilentAnswers) {
  struct Case {
    rt::ErrorRecord e;
    // Empty when no silent answer applies and the user has to be asked.
    std::optional<rt::Answer> want;
    bool neterr;
  };
  const Case kCases[] = {
      // a held table fails quietly
      {Rec("DBFNTX", 21, 1001, "qem_rota.dbf", "", 32, true, true), rt::Answer::kDefault, true},
      // a missing table asks
      {Rec("DBFNTX", 21, 1001, "qem_rota.dbf", "", 2, true, true), std::nullopt, false},
      // held, but no default allowed: asks
      {Rec("DBFNTX", 21, 1001, "qem_rota.dbf", "", 32, true, false), std::nullopt, false},
      // a held export is reported, not answered
      {rt::SiteError(rt::Site::kImportOpen, "qem_rota.txt", 32), std::nullopt, false},
      // and a held table, from its site, fails quietly
      {rt::SiteError(rt::Site::kTableOpen, "qem_rota.dbf", 32), rt::Answer::kDefault, true},
      {Rec("DBFNTX", 40, 1024, "", "APPEND", 0, false, true), rt::Answer::kDefault, true},
      {Rec("DBFNTX", 41, 1022, "", "LOCK", 0, true, false), rt::Answer::kRetry, false},
      {Rec("TERM", 20, 2013, "qem_rota_time.txt", "", 32, true, true), std::nullopt, false},
  };
  for (const Case& c : kCases) {
    // Starts false for each case, so a true set by an earlier row cannot carry over into one that
    // expects no network error.
    bool neterr = false;
    EXPECT_EQ(rt::SilentAnswer(c.e, &neterr), c.want) << rt::MessageLine(c.e);
    EXPECT_EQ(neterr, c.neterr) << rt::MessageLine(c.e);
  }
}

TEST(Handler, BoxButtonsAndKeys) {
  using rt::Answer;
  rt::ErrorBox quit_only(Rec("DBCMD", 35, 2001, "", "__DBZAP", 0, false, false));
  EXPECT_EQ(quit_only.buttons(), std::vector<Answer>{Answer::kQuit});
  rt::ErrorBox retry(Rec("DBFNTX", 32, 1012, "x.dbf", "", 0, true, false));
  EXPECT_EQ(retry.buttons(), (std::vector<Answer>{Answer::kQuit, Answer::kRetry}));

  // Feeds the keys to a fresh box, with Quit current, and stops at the first answer. The record
  // offers Quit, Retry and Default, so kSubstitute can stand for no choice without being mistaken
  // for a button.
  auto press = [](std::vector<int> keys) {
    rt::ErrorBox box(Rec("DBFNTX", 21, 1001, "qem_rota.dbf", "", 2, true, true));
    EXPECT_EQ(box.lines().size(), 2u);
    for (int k : keys)
      if (auto a = box.Key(k)) return *a;
    return Answer::kSubstitute;  // nothing chosen
  };
  EXPECT_EQ(press({rt::kKeyEnter}), Answer::kQuit);
  EXPECT_EQ(press({' '}), Answer::kQuit);
  EXPECT_EQ(press({rt::kKeyTab, rt::kKeyEnter}), Answer::kRetry);
  EXPECT_EQ(press({rt::kKeyRight, rt::kKeyRight, rt::kKeyEnter}), Answer::kDefault);
  EXPECT_EQ(press({rt::kKeyRight, rt::kKeyRight, rt::kKeyRight, ' '}), Answer::kQuit);  // wraps
  // Moving back from the first button wraps to the last, so one step left of Quit is Default, and
  // two back-tabs in the next case go on to Retry.
  EXPECT_EQ(press({rt::kKeyLeft, rt::kKeyEnter}), Answer::kDefault);
  EXPECT_EQ(press({rt::kKeyBackTab, rt::kKeyBackTab, rt::kKeyEnter}), Answer::kRetry);
  // A letter answers at once, without Enter, wherever the current button is.
  EXPECT_EQ(press({'d'}), Answer::kDefault);
  EXPECT_EQ(press({'R'}), Answer::kRetry);
  EXPECT_EQ(press({'x', rt::kKeyEscape}), Answer::kSubstitute);  // Escape closes nothing
  EXPECT_EQ(press({rt::kKeyTab, rt::kKeyEscape, rt::kKeyEnter}), Answer::kQuit);  // shown anew
}

TEST(Handler, BoxDrawsInTheMiddleInItsColours) {
  rt::Screen s;
  // A known colour over the whole screen lets the corner check at the end show that drawing the
  // box left the cells outside it alone.
  s.Clear(0x04);
  rt::ErrorBox box(Rec("DBFNTX", 21, 1001, "qem_rota.dbf", "", 2, true, true));
  box.Draw(s);
  std::string row;
  int found = -1;
  // The loop ends as soon as found is set, before row is cleared again, so row still holds the
  // matching line when its column is looked up below.
  for (int r = 0; r < 25 && found < 0; ++r) {
    row.clear();
    for (int c = 0; c < 80; ++c) row += static_cast<char>(s.at(r, c).ch);
    if (row.find("Error DBFNTX/1001  Open error: qem_rota.dbf") != std::string::npos) found = r;
  }
  // Fatal checks, because a message that was not found leaves found at -1, which must not be used
  // as a screen row.
  ASSERT_GE(found, 9);
  ASSERT_LE(found, 12);
  // Each cell added one char to row, so an index into the string is also the screen column.
  size_t col = row.find("Error");
  EXPECT_EQ(s.at(found, static_cast<int>(col)).colour, 0x4F);
  // The current button, Quit, is white on blue.
  bool quit_blue = false;
  // Searches from the message downwards for "Qu" with the Q in 0x1F; the column limit keeps the
  // look at the next cell inside the row.
  for (int r = found; r < 25; ++r)
    for (int c = 0; c + 4 < 80; ++c)
      if (s.at(r, c).ch == 'Q' && s.at(r, c + 1).ch == 'u' && s.at(r, c).colour == 0x1F) quit_blue = true;
  EXPECT_TRUE(quit_blue);
  EXPECT_EQ(s.at(0, 0).colour, 0x04);
}

}  // namespace
