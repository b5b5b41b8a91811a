#include "platform/DesktopNotifications.h"

#include "platform/DesktopChangeNotifier.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/WaitUntil.h"

#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

using platform::ChangeNotice;
using platform::DesktopChangeNotifier;
using platform::DesktopNotifications;
using namespace TestSupport;

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// A notification service of the test's own on the private bus: it answers (or
// holds) each call as the test says, and sends the signals the test asks for.
class FakeNotificationService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString appName;
        QString icon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };

    explicit FakeNotificationService(const QDBusConnection &connection) : connection(connection)
    {
        registered = this->connection.registerObject(kPath, this, QDBusConnection::ExportAllSlots) &&
                     this->connection.registerService(kService);
    }
    ~FakeNotificationService() override
    {
        connection.unregisterService(kService);
        connection.unregisterObject(kPath);
    }

    // Sends one of the service's signals from the connection that owns its name.
    void sendSignal(const QString &member, const QVariantList &arguments)
    {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kService, member);
        signal.setArguments(arguments);
        connection.send(signal);
    }

    bool registered = false;
    QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body")};
    bool answerNotify = true;
    int capabilityCalls = 0;
    std::vector<Call> calls;

public slots:
    QStringList GetCapabilities()
    {
        ++capabilityCalls;
        return capabilities;
    }
    uint Notify(const QString &appName, uint replacesId, const QString &icon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout)
    {
        (void)replacesId;
        (void)expireTimeout;
        calls.push_back({appName, icon, summary, body, actions, hints});
        if (!answerNotify)
            setDelayedReply(true); // and never answered: a hung service
        return uint(calls.size());
    }
    void CloseNotification(uint id) { (void)id; }
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion)
    {
        vendor = QStringLiteral("kestrel-tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("fake");
    }

private:
    QDBusConnection connection;
};

// One notice's signals, as the caller would see them.
struct Signals {
    explicit Signals(DesktopNotifications &notes)
        : shown(&notes, &DesktopNotifications::shown),
          unavailable(&notes, &DesktopNotifications::unavailable),
          viewRequested(&notes, &DesktopNotifications::viewRequested),
          closed(&notes, &DesktopNotifications::closed)
    {
    }
    // The ids a spy reported, in order.
    static std::vector<quint64> ids(const QSignalSpy &spy)
    {
        std::vector<quint64> found;
        for (const QList<QVariant> &arguments : spy)
            found.push_back(arguments.at(0).toULongLong());
        return found;
    }
    QSignalSpy shown;
    QSignalSpy unavailable;
    QSignalSpy viewRequested;
    QSignalSpy closed;
};

class DesktopNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QStringList missing = missingTools({"dbus-daemon"}); !missing.isEmpty())
            GTEST_SKIP() << missing.join(u' ').toStdString()
                         << " is not installed (scripts/setup installs it)";
        bus = std::make_unique<PrivateBus>();
        ASSERT_TRUE(bus->isRunning()) << bus->log().toStdString();
    }

    std::unique_ptr<DesktopNotifications> notifications(int answerTimeoutMs = 2000)
    {
        DesktopNotifications::Options options;
        options.icon = QStringLiteral("vorlant");
        options.answerTimeoutMs = answerTimeoutMs;
        return std::make_unique<DesktopNotifications>(bus->connection(), options);
    }

    std::unique_ptr<PrivateBus> bus;
};

// Nobody owns the name: the bus itself answers at once, so the caller hears
// of it long before the (here generous) time-out, and is not kept waiting
// for the next notice.
TEST_F(DesktopNotificationsTest, WithoutAServiceTheNoticeComesBackForThePopUp)
{
    const auto notes = notifications(120'000);
    Signals seen(*notes);
    const quint64 id = notes->notify(QStringLiteral("更新的网址:"), QStringLiteral("http://a.example/"));
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(WaitUntil([&] { return seen.unavailable.size() == 1; }, 30'000));
    const QList<QVariant> failed = seen.unavailable.at(0);
    EXPECT_EQ(failed.at(0).toULongLong(), id);
    EXPECT_EQ(failed.at(1).toString().toStdString(), "更新的网址:");
    EXPECT_EQ(failed.at(2).toString().toStdString(), "http://a.example/");
    EXPECT_TRUE(failed.at(3).toString().contains(QStringLiteral("ServiceUnknown")))
        << failed.at(3).toString().toStdString();
    EXPECT_TRUE(seen.shown.isEmpty());
    EXPECT_FALSE(notes->serviceAvailable());

    // Known to be absent: refused on the spot.
    EXPECT_EQ(notes->notify(QStringLiteral("更新的网址:"), QStringLiteral("http://b.example/")), 0u);
    EXPECT_EQ(seen.unavailable.size(), 1);

    // A bus that cannot be reached at all refuses every notice at once.
    DesktopNotifications offBus(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                              QStringLiteral("kestrel-test-no-bus")));
    EXPECT_EQ(offBus.notify(QStringLiteral("更新的网址:"), QStringLiteral("http://a.example/")), 0u);
    QDBusConnection::disconnectFromBus(QStringLiteral("kestrel-test-no-bus"));
}

// The service's signals name its own ids: each reaches the notice it belongs
// to, "查看" under either key, and nothing another program on the bus sends
// in the service's name counts.
TEST_F(DesktopNotificationsTest, ViewAndCloseReachTheirNoticeOnlyFromTheService)
{
    FakeNotificationService service(bus->connection());
    ASSERT_TRUE(service.registered);
    service.capabilities.append(QStringLiteral("body-markup"));
    const auto notes = notifications();
    Signals seen(*notes);
    const quint64 first =
        notes->notify(QStringLiteral("更新的网址:"), QStringLiteral("<b>1&2</b>\r\nhttp://a.example/"));
    const quint64 second = notes->notify(QStringLiteral("更新的网址:"), QStringLiteral("http://b.example/"));
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    ASSERT_NE(first, second);
    ASSERT_TRUE(WaitUntil([&] { return seen.shown.size() == 2; }));
    EXPECT_EQ(Signals::ids(seen.shown), (std::vector<quint64>{first, second}));
    ASSERT_EQ(service.calls.size(), 2u);
    // A service reading markup still shows the text as typed, line ends as "\n".
    EXPECT_EQ(service.calls[0].body.toStdString(), "&lt;b&gt;1&amp;2&lt;/b&gt;\nhttp://a.example/");
    EXPECT_EQ(service.calls[0].actions.join(u'|').toStdString(), "default|查看|view|查看");
    EXPECT_EQ(service.capabilityCalls, 1);

    // Someone else on the bus claims the first notice was clicked: ignored.
    // Its round trip to the bus puts its signal ahead of the service's below.
    QDBusConnection rogue = bus->connection();
    QDBusMessage forged = QDBusMessage::createSignal(kPath, kService, QStringLiteral("ActionInvoked"));
    forged << uint(1) << QStringLiteral("default");
    ASSERT_TRUE(rogue.send(forged));
    ASSERT_TRUE(rogue.interface()->isServiceRegistered(kService));

    struct Case {
        uint serverId;
        QString key;
        std::optional<quint64> viewed;
    };
    const std::vector<Case> cases = {
        {2, QStringLiteral("view"), second},
        {1, QStringLiteral("default"), first},
        {1, QStringLiteral("dismiss"), std::nullopt},  // not ours
        {99, QStringLiteral("default"), std::nullopt}, // not a notice of this program
    };
    std::vector<quint64> expected;
    for (const Case &c : cases) {
        service.sendSignal(QStringLiteral("ActionInvoked"), {c.serverId, c.key});
        if (c.viewed)
            expected.push_back(*c.viewed);
    }
    // A closing sent after the actions marks when they were all delivered.
    service.sendSignal(QStringLiteral("NotificationClosed"), {uint(1), uint(2)});
    ASSERT_TRUE(WaitUntil([&] { return seen.closed.size() == 1; }));
    EXPECT_EQ(Signals::ids(seen.viewRequested), expected);
    EXPECT_EQ(Signals::ids(seen.closed), std::vector<quint64>{first});

    // A closed notice is forgotten: a late action on its id does nothing.
    service.sendSignal(QStringLiteral("ActionInvoked"), {uint(1), QStringLiteral("default")});
    service.sendSignal(QStringLiteral("NotificationClosed"), {uint(2), uint(3)});
    ASSERT_TRUE(WaitUntil([&] { return seen.closed.size() == 2; }));
    EXPECT_EQ(Signals::ids(seen.viewRequested), expected);
    EXPECT_TRUE(seen.unavailable.isEmpty());
}

// The main window's notices through the desktop: "查看" runs the window's
// own action once, a notice no service takes comes back for the pop-up, and
// nothing touches the bus or writes the icon before the first notice.
TEST_F(DesktopNotificationsTest, TheWindowsNoticesViewOnceOrComeBackForThePopUp)
{
    QTemporaryDir dir;
    const QString iconFile = dir.filePath(QStringLiteral("icon.png"));
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(Qt::red);
    auto service = std::make_unique<FakeNotificationService>(bus->connection());
    ASSERT_TRUE(service->registered);
    DesktopChangeNotifier notifier(bus->connection(), {}, icon, iconFile);
    EXPECT_FALSE(QFile::exists(iconFile));
    EXPECT_EQ(service->capabilityCalls, 0);

    int viewed = 0;
    int poppedUp = 0;
    const ChangeNotice notice{QStringLiteral("你监控的网址广告有更新"),
                              QStringLiteral("http://a.example"),
                              {QStringLiteral("http://a.example")}};
    notifier.notify(
        notice, [&] { ++viewed; }, [&] { ++poppedUp; });
    ASSERT_TRUE(WaitUntil([&] { return service->calls.size() == 1; }));
    EXPECT_EQ(service->calls[0].summary.toStdString(), "你监控的网址广告有更新");
    EXPECT_EQ(service->calls[0].icon, iconFile);
    EXPECT_TRUE(QFile::exists(iconFile));
    service->sendSignal(QStringLiteral("ActionInvoked"), {uint(1), QStringLiteral("default")});
    service->sendSignal(QStringLiteral("ActionInvoked"), {uint(1), QStringLiteral("default")});
    service->sendSignal(QStringLiteral("NotificationClosed"), {uint(1), uint(2)});
    ASSERT_TRUE(WaitUntil([&] { return notifier.pendingCount() == 0; }));
    EXPECT_EQ(viewed, 1);
    EXPECT_EQ(poppedUp, 0);

    // The service goes away: the next notice comes back for the pop-up, and
    // so does the one after, at once.
    service.reset();
    notifier.notify(
        notice, [&] { ++viewed; }, [&] { ++poppedUp; });
    ASSERT_TRUE(WaitUntil([&] { return poppedUp == 1; }));
    notifier.notify(
        notice, [&] { ++viewed; }, [&] { ++poppedUp; });
    ASSERT_TRUE(WaitUntil([&] { return poppedUp == 2; }));
    EXPECT_EQ(viewed, 1);
    EXPECT_EQ(notifier.pendingCount(), 0u);
}

// A service that takes the call and never answers holds nobody up: notify()
// returns at once, the notice comes back for the pop-up after the time-out,
// and the next notices go to the pop-up at once until the service answers
// again.
TEST_F(DesktopNotificationsTest, AHungServiceDoesNotHoldTheCallerUp)
{
    FakeNotificationService service(bus->connection());
    ASSERT_TRUE(service.registered);
    service.answerNotify = false;
    const auto notes = notifications(300);
    Signals seen(*notes);
    const quint64 id = notes->notify(QStringLiteral("更新的网址:"), QStringLiteral("http://a.example/"));
    ASSERT_NE(id, 0u);
    // Returned before any answer could have come: the call did not wait.
    EXPECT_TRUE(seen.unavailable.isEmpty());
    EXPECT_TRUE(seen.shown.isEmpty());
    ASSERT_TRUE(WaitUntil([&] { return seen.unavailable.size() == 1; }));
    EXPECT_EQ(Signals::ids(seen.unavailable), std::vector<quint64>{id});
    EXPECT_TRUE(seen.unavailable.at(0).at(3).toString().contains(QStringLiteral("NoReply")))
        << seen.unavailable.at(0).at(3).toString().toStdString();
    ASSERT_EQ(service.calls.size(), 1u);

    // Refused at once, while the service is asked in the background whether it is back.
    const int asked = service.capabilityCalls;
    EXPECT_EQ(notes->notify(QStringLiteral("更新的网址:"), QStringLiteral("http://b.example/")), 0u);
    ASSERT_TRUE(WaitUntil([&] { return notes->serviceAvailable(); }));
    EXPECT_EQ(service.capabilityCalls, asked + 1);
    EXPECT_EQ(service.calls.size(), 1u);

    service.answerNotify = true;
    const quint64 next = notes->notify(QStringLiteral("更新的网址:"), QStringLiteral("http://c.example/"));
    ASSERT_NE(next, 0u);
    ASSERT_TRUE(WaitUntil([&] { return seen.shown.size() == 1; }));
    EXPECT_EQ(Signals::ids(seen.shown), std::vector<quint64>{next});
    EXPECT_EQ(seen.unavailable.size(), 1);
}

// When the service goes away its notices go with it; a service that comes
// later is asked for its capabilities before it gets a notice.
TEST_F(DesktopNotificationsTest, ANewServiceIsAskedAfreshAndTheOldNoticesAreClosed)
{
    auto service = std::make_unique<FakeNotificationService>(bus->connection());
    ASSERT_TRUE(service->registered);
    const auto notes = notifications();
    Signals seen(*notes);
    const quint64 id = notes->notify(QStringLiteral("更新的网址:"), QStringLiteral("<a>"));
    ASSERT_TRUE(WaitUntil([&] { return seen.shown.size() == 1; }));
    EXPECT_EQ(service->calls.at(0).body.toStdString(), "<a>"); // no markup there: as it is

    service.reset();
    ASSERT_TRUE(WaitUntil([&] { return seen.closed.size() == 1; }));
    EXPECT_EQ(Signals::ids(seen.closed), std::vector<quint64>{id});

    FakeNotificationService markup(bus->connection());
    ASSERT_TRUE(markup.registered);
    markup.capabilities.append(QStringLiteral("body-markup"));
    // The new owner may be seen after the notice is sent; either way it is
    // asked before it gets one.
    ASSERT_TRUE(WaitUntil([&] {
        return notes->notify(QStringLiteral("更新的网址:"), QStringLiteral("<a>")) != 0 &&
               !markup.calls.empty();
    }));
    EXPECT_EQ(markup.capabilityCalls, 1);
    EXPECT_EQ(markup.calls.at(0).body.toStdString(), "&lt;a&gt;");
}

TEST(SaveNotificationIcon, WritesAPngTheServiceCanRead)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QImage icon(48, 48, QImage::Format_ARGB32);
    icon.fill(QColor(12, 48, 78));
    const QString path =
        platform::saveNotificationIcon(icon, folder.filePath(QStringLiteral("icons/vorlant-48.png")));
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(QImage(path).convertToFormat(QImage::Format_ARGB32), icon);
    EXPECT_TRUE(
        platform::saveNotificationIcon(QImage(), folder.filePath(QStringLiteral("none.png"))).isEmpty());
}

// --- against dunst ---------------------------------------------------------

// The arguments of a Notify call as dbus-monitor prints them.
struct NotifyCall {
    QString appName;
    QString icon;
    QString summary;
    QString body;
    QStringList actions;
    QString hints;
};

std::optional<NotifyCall> notifyCallIn(const QString &monitored)
{
    // Strings are printed as they are, new lines included.
    static const QRegularExpression call(QStringLiteral("member=Notify\\n"
                                                        "\\s+string \"(?<app>.*?)\"\\n\\s+uint32 \\d+\\n"
                                                        "\\s+string \"(?<icon>.*?)\"\\n"
                                                        "\\s+string \"(?<summary>.*?)\"\\n"
                                                        "\\s+string \"(?<body>.*?)\"\\n"
                                                        "\\s+array \\[\\n(?<actions>.*?)\\s+\\]\\n"
                                                        "\\s+array \\[\\n(?<hints>.*?)\\s+\\]\\n"
                                                        "\\s+int32 -?\\d+"),
                                         QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch found = call.match(monitored);
    if (!found.hasMatch())
        return std::nullopt;
    NotifyCall notify{found.captured(u"app"),
                      found.captured(u"icon"),
                      found.captured(u"summary"),
                      found.captured(u"body"),
                      {},
                      found.captured(u"hints")};
    static const QRegularExpression action(QStringLiteral("string \"(.*?)\"(?:\\n|$)"));
    for (auto each = action.globalMatch(found.captured(u"actions")); each.hasNext();)
        notify.actions.append(each.next().captured(1));
    return notify;
}

class DunstTest : public DesktopNotificationsTest {
protected:
    void SetUp() override
    {
        if (const QStringList missing =
                missingTools({"dbus-daemon", "dbus-monitor", "Xvfb", "dunst", "dunstctl"});
            !missing.isEmpty())
            GTEST_SKIP() << missing.join(u' ').toStdString()
                         << " not installed (scripts/setup installs them)";
        DesktopNotificationsTest::SetUp();
        display = std::make_unique<PrivateDisplay>();
        ASSERT_TRUE(display->isRunning()) << display->log().toStdString();
        dunst = std::make_unique<Dunst>(*bus, *display);
        ASSERT_TRUE(dunst->isRunning()) << dunst->log().toStdString();
    }

    void TearDown() override
    {
        dunst.reset();
        display.reset();
    }

    std::unique_ptr<PrivateDisplay> display;
    std::unique_ptr<Dunst> dunst;
};

TEST_F(DunstTest, TheNoticeCarriesTheTextTheIconAndTheViewAction)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QImage image(48, 48, QImage::Format_ARGB32);
    image.fill(QColor(38, 128, 160));
    DesktopNotifications::Options options;
    options.icon = platform::saveNotificationIcon(image, folder.filePath(QStringLiteral("vorlant-48.png")));
    ASSERT_FALSE(options.icon.isEmpty());
    DesktopNotifications notes(bus->connection(), options);
    Signals seen(notes);

    BusMonitor monitor(*bus, {QStringLiteral("type='method_call',interface='org.freedesktop.Notifications',"
                                             "member='Notify'")});
    ASSERT_TRUE(monitor.isRunning()) << monitor.text().toStdString();
    const quint64 id = notes.notify(QStringLiteral("更新的网址:"),
                                    QStringLiteral("http://a.example/\r\nhttp://b.example/ <备注>"));
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(WaitUntil([&] { return seen.shown.size() == 1 || !seen.unavailable.isEmpty(); }))
        << dunst->log().toStdString();
    ASSERT_EQ(Signals::ids(seen.shown), std::vector<quint64>{id}) << dunst->log().toStdString();

    std::optional<NotifyCall> call;
    ASSERT_TRUE(WaitUntil([&] { return (call = notifyCallIn(monitor.text())).has_value(); }))
        << monitor.text().toStdString();
    EXPECT_EQ(call->appName.toStdString(), "Vorlant");
    EXPECT_EQ(call->icon.toStdString(), options.icon.toStdString());
    EXPECT_EQ(call->summary.toStdString(), "更新的网址:");
    // dunst's built-in settings read no markup: the text goes as it is.
    EXPECT_EQ(call->body.toStdString(), "http://a.example/\nhttp://b.example/ <备注>");
    EXPECT_EQ(call->actions.join(u'|').toStdString(), "default|查看|view|查看");
    EXPECT_TRUE(call->hints.contains(QStringLiteral("desktop-entry"))) << call->hints.toStdString();
    EXPECT_TRUE(call->hints.contains(QStringLiteral("\"vorlant\""))) << call->hints.toStdString();
}

// "查看" chosen in dunst (its action command on the notice shown) reaches the
// caller with the notice's id; a notice dismissed only says it closed.
TEST_F(DunstTest, ViewChosenInDunstReachesTheCaller)
{
    const auto notes = notifications();
    Signals seen(*notes);
    const quint64 viewed = notes->notify(QStringLiteral("更新的网址:"), QStringLiteral("http://a.example/"));
    ASSERT_TRUE(WaitUntil([&] { return seen.shown.size() == 1; })) << dunst->log().toStdString();
    // dunst shows what it was given after its next redraw: its action
    // command acts on the notices shown.
    ASSERT_TRUE(WaitUntil([&] { return dunst->displayed() == 1; })) << dunst->log().toStdString();
    ASSERT_TRUE(dunst->control({QStringLiteral("action"), QStringLiteral("0")}));
    ASSERT_TRUE(WaitUntil([&] { return !seen.viewRequested.isEmpty(); })) << dunst->log().toStdString();
    EXPECT_EQ(Signals::ids(seen.viewRequested), std::vector<quint64>{viewed});

    const quint64 dismissed =
        notes->notify(QStringLiteral("更新的网址:"), QStringLiteral("http://b.example/"));
    ASSERT_TRUE(WaitUntil([&] { return seen.shown.size() == 2; })) << dunst->log().toStdString();
    ASSERT_TRUE(dunst->control({QStringLiteral("close-all")}));
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<quint64> closed = Signals::ids(seen.closed);
        return std::find(closed.begin(), closed.end(), dismissed) != closed.end();
    })) << dunst->log().toStdString();
    EXPECT_EQ(Signals::ids(seen.viewRequested), std::vector<quint64>{viewed});
}

} // namespace

#include "DesktopNotificationsTest.moc"
