// Every error the runtime raises, in one list: each raise site by name,
// with what it says (subsystem, general code, subcode), what it is about
// (a file or a name) and what may be answered. A site names its entry, so
// that a code and its message cannot drift apart.
#ifndef QEM_RT_ERROR_SITES_H_
#define QEM_RT_ERROR_SITES_H_

#include <string_view>

#include "rt/error/record.h"

namespace rt {

enum class About { kFile, kName };
enum Answers : unsigned { kQuitOnly = 0, kMayRetry = 1, kMayDefault = 2 };

// A sharing violation on an open that allows Default fails quietly (the
// handler answers Default by itself), but where it says kReportHeld.
enum Held { kQuietWhenHeld, kReportHeld };

#define QEM_ERROR_SITES(X)                                                                    \
  /* site            subsystem  code         sub   about         answers            held */  \
  X(kListingCreate, "TERM",    kCreate,     2013, About::kFile, kMayRetry | kMayDefault, kQuietWhenHeld) \
  X(kListingWrite,  "TERM",    kWrite,      2014, About::kFile, kMayRetry | kMayDefault, kQuietWhenHeld) \
  X(kTableOpen,     "DBFNTX",  kOpen,       1001, About::kFile, kMayRetry | kMayDefault, kQuietWhenHeld) \
  X(kTableCorrupt,  "DBFNTX",  kCorruption, 1012, About::kFile, kMayRetry,              kQuietWhenHeld) \
  X(kTableRead,     "DBFNTX",  kRead,       1010, About::kFile, kMayRetry,              kQuietWhenHeld) \
  X(kTableWrite,    "DBFNTX",  kWrite,      1011, About::kFile, kMayRetry,              kQuietWhenHeld) \
  X(kTableTooLarge, "DBFNTX",  kLimit,      1021, About::kFile, kQuitOnly,              kQuietWhenHeld) \
  X(kFieldType,     "DBFNTX",  kDataType,   1020, About::kName, kMayDefault,            kQuietWhenHeld) \
  X(kNoField,       "BASE",    kNoVar,      1003, About::kName, kMayRetry,              kQuietWhenHeld) \
  X(kNoTable,       "DBCMD",   kUnused,     2001, About::kName, kQuitOnly,              kQuietWhenHeld) \
  /* empty listings over good ones would pass for a successful run */                  \
  X(kImportOpen,    "DELIM",   kOpen,       1001, About::kFile, kMayRetry | kMayDefault, kReportHeld)    \
  X(kImportRead,    "DELIM",   kRead,       1010, About::kFile, kMayRetry,              kQuietWhenHeld) \
  X(kIndexCreate,   "DBFNTX",  kCreate,     1006, About::kFile, kMayRetry | kMayDefault, kQuietWhenHeld) \
  X(kIndexRead,     "DBFNTX",  kRead,       1010, About::kFile, kMayRetry,              kQuietWhenHeld) \
  /* the sorted keys are read once: a failed index or spill write is not retried */     \
  X(kIndexWrite,    "DBFNTX",  kWrite,      1011, About::kFile, kQuitOnly,              kQuietWhenHeld) \
  X(kIndexTooLarge, "DBFNTX",  kLimit,      1021, About::kFile, kQuitOnly,              kQuietWhenHeld) \
  X(kSortWrite,     "DBFNTX",  kWrite,      1011, About::kFile, kQuitOnly,              kQuietWhenHeld)

enum class Site {
#define QEM_ERROR_SITE(site, ...) site,
  QEM_ERROR_SITES(QEM_ERROR_SITE)
#undef QEM_ERROR_SITE
};

// The error raised at a site, about the file or name given, with a DOS
// system error code (0 for none).
ErrorRecord SiteError(Site site, std::string_view about, int oscode = 0);

}  // namespace rt

#endif  // QEM_RT_ERROR_SITES_H_
