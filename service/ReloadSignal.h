#pragma once

#include "service/SignalPipe.h"

#include <QObject>

// SIGHUP, the operator's "read your files again", as a Qt signal on the
// event loop. Until one exists SIGHUP ends the program.
class ReloadSignal : public QObject {
    Q_OBJECT
public:
    explicit ReloadSignal(QObject *parent = nullptr);

signals:
    void reloadRequested();

private:
    SignalPipe pipe;
};
