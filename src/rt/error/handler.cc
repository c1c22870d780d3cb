/*
 * Tests the record against fixed cases, and answers only where its own flags permit that answer.
 */
#include "rt/error/handler.h"

namespace rt {

// Clears the flag first, so each call overwrites an earlier result.
std::optional<Answer> SilentAnswer(const ErrorRecord& e, bool* set_neterr) {
  *set_neterr = false;
  if (e.gencode == kOpen && e.oscode == 32 && e.can_default && !e.report_held) {
    *set_neterr = true;
    return Answer::kDefault;
  }
  if (e.gencode == kAppendLock && e.can_default) {
    *set_neterr = true;
    return Answer::kDefault;
  }
  if (e.gencode == kLock && e.can_retry) return Answer::kRetry;
  if (e.gencode == kZeroDiv && e.can_substitute) return Answer::kSubstitute;
  return std::nullopt;
}

}  // namespace rt
