// The schedule conversion job: one straight procedure whose blocks are the
// steps of the run.
#include "job/qem_rota.h"

#include <string>

#include "rt/runtime.h"
#include "rt/text/text.h"

namespace qem {

using namespace rt;

void MAIN() {
  // console: 25 by 80, cleared in the default colour
  SETMODE(25, 80);
  SCROLL();
  SETPOS(0, 0);
  READKILL();

  // settings: date format, no bell, dark red on black, four-digit years
  SET_DATEFORMAT("dd-mm-yy");
  SET_BELL(false);
  SETCOLOR("&normal");
  SET_CENTURY(true);

  const std::string DBFNAME = "qem_rota.dbf";
  const std::string ALTFILE = "qem_rota_time.txt";
  const std::string ALTFILE1 = "qem_rota_site.txt";
  long ONEVBAR = 0, TWOVBAR = 0;
  std::string TEMPVAR;

  // create the time listing; nothing is written to it yet
  SET_ALTERNATE_TO(ALTFILE);

  // load: empty the work table and append one record per export line
  DBUSEAREA(false, "DBFNTX", DBFNAME);
  DBZAP();
  DBDELIM_IMPORT("qem_rota", "|");
  DBGOTOP();

  // substitution: site, poll time, code position and frequency per record
  DEVPOS(10, 25);
  DEVOUT("Substituting Field Information ");
  while (!DBEOF()) {
    TEMPVAR = FIELDGET("TEMPVAR");
    std::string_view L = TRIM(TEMPVAR);
    ONEVBAR = AT("|", L);
    TWOVBAR = AT("|", SUBSTR(L, ONEVBAR)) + ONEVBAR;
    REPLACE({{"SITE", LEFT(TEMPVAR, ONEVBAR - 1)},
             {"POLLTIME", SUBSTR(L, TWOVBAR + 2, 4)},
             {"OTHER", STR(TWOVBAR)}});
    std::string_view code = SUBSTR(TEMPVAR, TWOVBAR, 1);
    REPLACE({{"FREQUENCY", EQ(code, "7") ? "Everyday" : EQ(code, "8") ? "Mon-Fri" : code}});
    DBSKIP(1);
  }

  // time listing, in poll-time order
  QOUT(" Indexing file - please wait ");
  DBCREATEINDEX("qem_rota", "polltime", {"POLLTIME"});
  SET_ALTERNATE(true);
  while (!DBEOF()) {
    QOUT(CAT(TRIM(FIELDGET("SITE")), ",", TRIM(FIELDGET("FREQUENCY")), ",", TRIM(FIELDGET("POLLTIME"))));
    DBSKIP(1);
  }
  QOUT();
  SET_ALTERNATE_TO("");

  // site listing, in site and then poll-time order, from the same index file
  DBCREATEINDEX("qem_rota", "site + polltime", {"SITE", "POLLTIME"});
  SET_ALTERNATE_TO(ALTFILE1);
  while (!DBEOF()) {
    QOUT(CAT(TRIM(FIELDGET("SITE")), ",", TRIM(FIELDGET("FREQUENCY")), ",", TRIM(FIELDGET("POLLTIME"))));
    DBSKIP(1);
  }
  QOUT();
  SET_ALTERNATE(false);
  SET_ALTERNATE_TO("");

  // the index is closed and its file removed
  ORDLISTCLEAR();
  DELETEFILE("qem_rota.ntx");

  QUIT();
}

}  // namespace qem
