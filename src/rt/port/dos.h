// System error codes as the job's reports give them: DOS numbering.
#ifndef QEM_RT_PORT_DOS_H_
#define QEM_RT_PORT_DOS_H_

namespace rt {

// DOS-style system error code for an errno value: 2 not found, 3 path not
// found, 5 access denied, 32 held by another process, 112 disk full, ...
int DosError(int err);

}  // namespace rt

#endif  // QEM_RT_PORT_DOS_H_
