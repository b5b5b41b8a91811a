#pragma once

#include <QList>
#include <QObject>
#include <QSocketNotifier>

#include <memory>

// Turns POSIX signals into a Qt signal on the event loop: the handler only
// writes the signal's number to a socket pair, everything else runs in the
// loop. A signal number has one pipe at a time; the destructor gives its
// signals their default action back.
class SignalPipe : public QObject {
    Q_OBJECT
public:
    explicit SignalPipe(const QList<int> &signalNumbers, QObject *parent = nullptr);
    ~SignalPipe() override;

signals:
    void received(int signalNumber);

private:
    static void handler(int signalNumber);
    void onReadable();

    QList<int> numbers;
    int fds[2] = {-1, -1}; // written by the handler, read by the loop
    std::unique_ptr<QSocketNotifier> notifier;
};
