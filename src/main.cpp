/*
 * Runs the job under the runtime, giving it no usage text.
 */
#include "qem_rota.h"
#include "rt/program.h"

int main(int argc, char** argv) { return rt::RunProgram(argc, argv, qem::MAIN); }
