// The default handler's own decisions: the errors it answers by itself,
// without showing anything. Pure; the runtime shows the box for the rest.
#ifndef QEM_RT_ERROR_HANDLER_H_
#define QEM_RT_ERROR_HANDLER_H_

#include <optional>

#include "rt/error/record.h"

namespace rt {

// The answers the handler gives without showing anything: a sharing
// violation on open and an append-lock failure fail quietly (default, and
// the network-error flag is set), a lock failure is retried, a zero divisor
// gives 0. An open whose record says report_held (the poll export) is the
// exception: its sharing violation is reported.
std::optional<Answer> SilentAnswer(const ErrorRecord& e, bool* set_neterr);

}  // namespace rt

#endif  // QEM_RT_ERROR_HANDLER_H_
