#pragma once

#include <QDate>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>

class AdWriter;
class DemoPublishing;

// Every interval, changes what the demo's publishing sites list for one or
// two of the game addresses the demo account watches, and keeps the history
// that the collections of those changes fill within bounds.
class DemoTicker : public QObject {
    Q_OBJECT
public:
    // History entries the demo keeps at most.
    static constexpr int kHistoryRows = 20000;

    DemoTicker(DemoPublishing &publishing, AdWriter &writer, QObject *parent = nullptr);

    void start(int intervalMs);
    // One change, now; returns the game addresses whose ads the sites now
    // list differently.
    QStringList tick();
    // Where the date of new ads comes from; the calendar's by default.
    void setCalendar(std::function<QDate()> source) { calendar = std::move(source); }

signals:
    void pagesChanged(const QStringList &gameWebs);

private:
    DemoPublishing &publishing;
    AdWriter &writer;
    QTimer timer;
    std::function<QDate()> calendar = [] { return QDate::currentDate(); };
};
