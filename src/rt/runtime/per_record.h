// The facilities a job calls for every record (FIELDGET, REPLACE, DBSKIP,
// DBEOF, QOUT) cost less than the call that reaches them when their fast
// way is at hand. Where the whole program is optimized at once, their
// definitions ask to be taken into the caller's code; elsewhere they are
// plain functions.
#ifndef QEM_RT_RUNTIME_PER_RECORD_H_
#define QEM_RT_RUNTIME_PER_RECORD_H_

#if defined(QEM_WHOLE_PROGRAM) && defined(__GNUC__)
// Defined in a file of their own and declared without it in runtime.h: the
// compiler warns that it cannot inline them there, which is the linker's
// part.
#pragma GCC diagnostic ignored "-Wattributes"
#define QEM_PER_RECORD [[gnu::always_inline]]
#else
#define QEM_PER_RECORD
#endif

#endif  // QEM_RT_RUNTIME_PER_RECORD_H_
