/*
 * Relays SIGHUP, caught through a SignalPipe, as the reloadRequested signal.
 */
#include "service/ReloadSignal.h"

#include <csignal>

ReloadSignal::ReloadSignal(QObject *parent) : QObject(parent), pipe({SIGHUP})
{
    connect(&pipe, &SignalPipe::received, this, &ReloadSignal::reloadRequested);
}
