/*
 * Expands the site list into a constant table and fills a record from the row a site selects.
 */
#include "rt/error/sites.h"

#include <iterator>

namespace rt {
namespace {

struct SiteInfo {
  const char* subsystem;
  GenCode gencode;
  int subcode;
  About about;
  unsigned answers;
  Held held;
};

// Rows and Site enumerators come from one list in one order, so a site's value is its index.
constexpr SiteInfo kSites[] = {
#define QEM_ERROR_SITE(site, subsystem, gencode, subcode, about, answers, held) \
  {subsystem, gencode, subcode, about, answers, held},
    QEM_ERROR_SITES(QEM_ERROR_SITE)
#undef QEM_ERROR_SITE
};

}  // namespace

ErrorRecord SiteError(Site site, std::string_view about, int oscode) {
  const SiteInfo& s = kSites[static_cast<size_t>(site)];
  ErrorRecord e;
  e.subsystem = s.subsystem;
  e.gencode = s.gencode;
  e.subcode = s.subcode;
  (s.about == About::kFile ? e.filename : e.operation) = std::string(about);
  e.oscode = oscode;
  // Answers are bits: kMayRetry | kMayDefault is 3 and sets both flags; can_substitute stays
  // false.
  e.can_retry = (s.answers & kMayRetry) != 0;
  e.can_default = (s.answers & kMayDefault) != 0;
  e.report_held = s.held == kReportHeld;
  return e;
}

}  // namespace rt
