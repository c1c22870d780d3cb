// The schedule conversion job.
#ifndef QEM_JOB_QEM_ROTA_H_
#define QEM_JOB_QEM_ROTA_H_

namespace qem {

// Empties the work table, loads the poll export into it, fills in site,
// poll time and frequency, and writes the time and site listings.
void MAIN();

}  // namespace qem

#endif  // QEM_JOB_QEM_ROTA_H_
