// The CPLD's full power report and the replay of its trace buffer, both
// on stdout. Failed reads are reported and the report goes on.
#pragma once

// With 'debug' non-zero each domain line also carries its decoded debug
// word. 0, or the status of the last access that failed.
int print_pwr_info(int debug);

// Replays the trace buffer until it is empty or SIGINT arrives, then
// leaves the buffer at a record boundary. Records are decoded when
// 'verbosity' is not 0; from 3 on each status read is shown. 0, or the
// status of the last access that failed.
int print_trace_buf(int verbosity);

// SIGINT handler of the replay: any non-zero signal number stops it, for
// the rest of the process.
void trace_stop(int signal);
