#pragma once

#include "service/SignalPipe.h"

#include <QObject>

// SIGINT and SIGTERM as a Qt signal on the event loop.
class StopSignals : public QObject {
    Q_OBJECT
public:
    explicit StopSignals(QObject *parent = nullptr);

signals:
    void stopRequested(int signalNumber);

private:
    SignalPipe pipe;
};
