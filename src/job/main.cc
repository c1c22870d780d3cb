/*
 * Hands the job procedure and its help text to the runtime, whose result becomes the exit status.
 */
#include "job/qem_rota.h"
#include "rt/program/program.h"

namespace {

// The file names are spelled out again in qem::MAIN, so a rename has to be made in both places.
// The work table must exist beforehand because the job opens and empties it but has no step that
// creates it, whereas it creates the listings and the index itself.
constexpr const char kUsage[] =
    "Usage: qem_rota [//SWITCH ...]\n"
    "       qem_rota --help | --version\n"
    "\n"
    "Turns the poll export in the current directory into two listings. Each run\n"
    "empties the work table, loads the export into it one record per line,\n"
    "fills in site, poll time and frequency, and writes both listings through a\n"
    "temporary index. It takes no arguments of its own; others are ignored.\n"
    "\n"
    "Files, all in the current directory:\n"
    "  qem_rota.dbf        work table (dBase III); must exist; emptied and reloaded\n"
    "  qem_rota.txt        poll export, SITE|C|HHMM lines ending in CR LF; read only\n"
    "  qem_rota_time.txt   listing in poll-time order\n"
    "  qem_rota_site.txt   listing in site, then poll-time order\n"
    "  qem_rota.ntx        temporary index, removed at the end\n"
    "  qem_rota_err.log    appended to after an unrecoverable error\n"
    "\n"
    "Switches, as //WORD or --rt:WORD, or as words in QEM_SWITCHES:\n"
    "  NOALERT             no error box: an error ends the run at once\n"
    "  GT<name>            console driver: TERM (the terminal) or NONE (headless)\n"
    "  MEMORY:<MB>         memory for index builds and walks (default 256)\n"
    "  INFO, BUILD         version and driver facts on standard error\n"
    "\n"
    "Environment:\n"
    "  QEM_GT              console driver when no switch names one; without a\n"
    "                      terminal, or in the background, the run is headless\n"
    "  QEM_SWITCHES        more switches\n"
    "\n"
    "Exit status: 0 done (or cancelled with Alt+C); 1 an error ended the run\n"
    "(reported on standard error); 128+n ended by signal n.\n"
    "\n"
    "The manual: man qem_rota (its DIAGNOSTICS explain each error report).\n";

}  // namespace

// MAIN is passed as a function, not called here, and takes no parameters: the command line goes to
// RunProgram alone, which is why the job has no arguments of its own.
int main(int argc, char** argv) { return rt::RunProgram(argc, argv, qem::MAIN, kUsage); }
