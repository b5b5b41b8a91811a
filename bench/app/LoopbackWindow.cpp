/*
 * These helpers build the benchmark main window and connect it to a loopback peer. makeBenchWindow
 * creates the dialog with login stubbed and no threads, files or shortcut, then fills the account
 * with monitored addresses. LoopbackWindow runs the connection session on a worker thread and
 * waits for the peer to accept it. waitHandled pumps the GUI event loop until the marker address
 * holds the expected ad count.
 */
#include "bench/app/LoopbackWindow.h"

#include <QCoreApplication>

#include <chrono>

std::unique_ptr<CKestrelDlg> makeBenchWindow(ConnectSession &session, BenchAccount &bench, int addresses,
                                             quint16 dataPort)
{
    AccountState &account = bench.account;
    CKestrelDlg::StartOptions options;
    // Login always succeeds, so no login dialog is shown.
    options.login = [](CKestrelDlg &) { return true; };
    options.dataHost = QStringLiteral("127.0.0.1");
    options.dataPort = dataPort;
    options.startThreads = false; // the connection is the caller's to run; no account refresh
    options.writeShortcut = false;
    options.loadFiles = false;
    auto dlg = std::make_unique<CKestrelDlg>(session, account, bench.web, options);
    dlg->Create();
    for (int i = 0; i < addresses; ++i) {
        DomainRecord r;
        r.url = LoopbackWindow::addressOf(i);
        r.remindType = QStringLiteral("3");
        account.domains[r.url] = r;
    }
    dlg->FillDomainList();
    // The sixth row is selected when there are more than five addresses, otherwise the first.
    dlg->domainList().setCurrentCell(addresses > 5 ? 5 : 0, 0);
    dlg->resize(1100, 600);
    dlg->show();
    return dlg;
}

LoopbackWindow::LoopbackWindow(int addresses)
{
    dlg = makeBenchWindow(session, bench, addresses, peer.port());
    worker = std::thread([this] { session.Run(); });
    // When the peer gets no connection, the session is stopped and the worker joined, so
    // connected() then returns false.
    if (!peer.accept()) {
        session.stop();
        worker.join();
    }
}

LoopbackWindow::~LoopbackWindow()
{
    // The worker is stopped first, and the window is freed only once the session thread has ended.
    if (worker.joinable()) {
        session.stop();
        worker.join();
    }
    dlg.reset();
}

QString LoopbackWindow::addressOf(int i)
{
    return QStringLiteral("http://www.game%1.com").arg(i, 3, 10, QLatin1Char('0'));
}

QString LoopbackWindow::markerAddress()
{
    return QStringLiteral("http://www.marker.net");
}

void LoopbackWindow::write(const std::string &frame)
{
    peer.write(frame);
}

size_t LoopbackWindow::markerAdsHeld() const
{
    const auto &store = bench.account.adStore;
    const auto found = store.find(markerAddress());
    if (found == store.end())
        return 0;
    size_t n = 0;
    // Ads are summed over every site and time held for the marker.
    for (const auto &[site, byTime] : found->second)
        for (const auto &[time, ads] : byTime)
            n += ads.size();
    return n;
}

bool LoopbackWindow::waitHandled(size_t markerAds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (markerAdsHeld() != markerAds) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // This blocks until an event arrives, and the deadline is checked only after each wake.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    QCoreApplication::processEvents(); // let the lists repaint
    return true;
}
