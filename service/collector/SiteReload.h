#pragma once

#include <QString>

class Collector;

// Reads the site definitions of a running collector again, as SIGHUP asks:
// the collector goes on with the file's sites when it loads, and with the
// sites it has when it does not. Either way one log line tells; true when
// the file was taken.
bool reloadSites(Collector &collector, const QString &sitesFile);
