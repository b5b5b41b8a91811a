#include "service/StopSignals.h"

#include <csignal>

StopSignals::StopSignals(QObject *parent) : QObject(parent), pipe({SIGINT, SIGTERM})
{
    connect(&pipe, &SignalPipe::received, this, &StopSignals::stopRequested);
}
