// Closing the table and the alternate file, which the facilities and the
// end of the run both do.
#ifndef QEM_RT_RUNTIME_CLOSING_H_
#define QEM_RT_RUNTIME_CLOSING_H_

#include "rt/runtime/context.h"

namespace rt {

// Writes the alternate file's pending bytes (while the output goes on,
// beside it, when behind); Default drops the bytes that failed.
void FlushAlternate(Runtime& rt, bool behind = false);
// Flushes the alternate file, writes its end mark and closes it, through
// the handler (its lock stays until the run ends).
void CloseAlternate(Runtime& rt);
// Closes the table through the handler (Quit or Retry).
void CloseTable(Runtime& rt);

}  // namespace rt

#endif  // QEM_RT_RUNTIME_CLOSING_H_
