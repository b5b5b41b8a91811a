#pragma once

#include <signal.h>

#include "cli/CliFailure.h"
#include "cli/CliOptions.h"

class BlockingDataClient;

namespace cli {

// Runs one checked command line; throws a Failure for anything but success.
void runCommand(const Invocation &invocation);

// The data client a running watch stops through when a signal arrives (null
// when none runs); set and cleared by the watch itself.
BlockingDataClient *activeWatch();
// SIGINT and SIGTERM: blocked in every thread and taken by one.
sigset_t stopSignals();

} // namespace cli
