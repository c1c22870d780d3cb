// The import as it goes on beside the job. DBDELIM_IMPORT starts it and
// returns; each block of the export is then parsed on the pool while the
// job works on the records of the block before, and its records reach the
// table when the job needs them:
//   A walk in record order (DBGOTOP, DBSKIP without an order) takes the
//   records as they come, a block ahead: at the first record of the block
//   brought in last, the next block's come in, so that the records ahead
//   are expanded beside the walk before it reaches them. Any other call
//   that uses the table first brings in the rest.
// A job that calls in some other way stays correct: the import is simply
// done whole at its first such call. A run that ends on an error or a
// signal drops what was not brought in; the table holds what was.
#ifndef QEM_RT_RUNTIME_IMPORT_H_
#define QEM_RT_RUNTIME_IMPORT_H_

#include <memory>
#include <string>

#include "rt/delim/import.h"
#include "rt/delim/reader.h"
#include "rt/port/file.h"

namespace rt {

class Runtime;

struct PendingImport {
  std::string path;
  File in;
  // Destroyed in the reverse order: the parse in flight reads the reader's
  // block, and the reader the file.
  std::unique_ptr<BlockReader> reader;
  std::unique_ptr<DelimImport> import;
};

// Brings the next block's records into the table (and starts parsing the
// one after); false once the import is over, when it is gone. The table's
// position stays.
bool PumpImport(Runtime& rt);
// Brings records in until the table has `recno` or the import is over.
void ImportUpTo(Runtime& rt, uint32_t recno);
// Brings in all that is left.
void FinishImport(Runtime& rt);

}  // namespace rt

#endif  // QEM_RT_RUNTIME_IMPORT_H_
