// The process-execution service: each executor starts one program on the caller's thread and a
// thread of its own watches it, passing standard input on and collecting standard output.
#pragma once

#include "scheduler/FileExecuteIntf.h"

namespace scheduler {

// Sets NewFileExecute.
void InstallFileExecuteService();
// Clears NewFileExecute and gives the players still running when their executors were released up
// to AWaitMs to end, so that none is left as an orphan when the program exits.
void FinalizeFileExecuteService(int AWaitMs = 1000);

// Executors released while their process still ran keep a thread that drains the process's output
// and reaps it once it ends; this counts those threads (tests wait for it to reach 0).
int DroppedWatchers();

} // namespace scheduler
