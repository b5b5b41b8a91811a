#pragma once

#include "cli/CliFailure.h"
#include "cli/CliOptions.h"

#include <signal.h>

class BlockingDataClient;
class ServiceBase;

namespace cli {

// Runs one checked command line against the web service (which it signs in
// to as the command's account) and the data server at the invocation's
// endpoint; throws a Failure for anything but success.
void runCommand(const Invocation &invocation, ServiceBase &web);

// Stops a running watch through its data client when a signal arrives; false
// when no watch runs. The watch waits for a stop under way before its client
// goes.
bool interruptActiveWatch();
// SIGINT and SIGTERM: blocked in every thread and taken by one.
sigset_t stopSignals();

} // namespace cli
