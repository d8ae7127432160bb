// Start-up: the top of the run-time frame, which puts in place what the run
// needs before the tool's code runs.
#pragma once

// Storage, the text channels, fault conversion, failure handling and the
// message texts. A failure here undoes what was done and ends the process
// with the run-time error line (process.h).
void StartUp();
