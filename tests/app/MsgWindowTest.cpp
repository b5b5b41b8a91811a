/*
 * Tests the corner pop-up against a virtual clock instead of real time. The fixture hands each
 * pop-up a timer factory bound to VirtualClock. Tests move the clock with advanceTo and deliver
 * Qt's posted events with settle, so the countdown, the slide and the self-deletion can be checked
 * at exact millisecond marks. Mouse, enter and leave events are sent synchronously through the
 * helpers. QPointer handles show whether a pop-up has deleted itself, and the rendering checks
 * read pixels from the pop-up's back buffer and compare them with the skin image.
 */
#include "app/MsgWindow.h"

#include "res/Resources.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// Runs the pop-up's timers on a virtual clock in milliseconds.
class VirtualClock {
public:
    // Each Timer stays in its clock's list for its whole lifetime, which is how advanceTo finds
    // it. The clock must therefore outlive every Timer, because the destructor erases itself from
    // clock.timers.
    class Timer final : public PopupTimer {
    public:
        Timer(VirtualClock &clock, std::function<void()> fire) : clock(clock), fire(std::move(fire))
        {
            clock.timers.push_back(this);
        }
        ~Timer() override { std::erase(clock.timers, this); }
        // Starting an already active timer just moves its due time to now + period. A restart made
        // from inside fire therefore counts from the firing moment: started at now 9000 with
        // 10000, it falls due at 19000.
        void start(int periodMs) override
        {
            period = periodMs;
            due = clock.now + periodMs;
            active = true;
        }
        // Only the active flag is cleared; a later start recomputes both period and due.
        void stop() override { active = false; }
        bool isActive() const override { return active; }

        VirtualClock &clock;
        std::function<void()> fire;
        int period = 0;
        qint64 due = 0;
        bool active = false;
    };

    PopupTimerFactory factory()
    {
        // The lambda captures the clock by pointer, so each timer the pop-up creates is tied to
        // this clock, while the pop-up owns the returned timer.
        return [this](std::function<void()> fire) { return std::make_unique<Timer>(*this, std::move(fire)); };
    }

    // Fires every timer that falls due up to `until`, in time order, delivering the
    // window's posted calls after each one.
    void advanceTo(qint64 until)
    {
        // The list is rescanned after every firing because fire and the posted calls may start,
        // stop, create or destroy timers, which would invalidate any iterator held across the
        // call.
        for (;;) {
            Timer *next = nullptr;
            for (Timer *timer : timers)
                if (timer->active && timer->due <= until && (!next || timer->due < next->due))
                    next = timer;
            if (!next)
                break;
            now = next->due;
            // Due is advanced before firing so the timer repeats every period: a 20 ms timer
            // firing at 10020 is next due at 10040. A start or stop made inside fire overrides
            // this.
            next->due += next->period;
            next->fire();
            QCoreApplication::sendPostedEvents();
        }
        // The clock ends at until even when nothing fired, so a timer started afterwards counts
        // from that moment.
        now = until;
    }

    qint64 now = 0;
    std::vector<Timer *> timers;
};

void sendMouse(QWidget &widget, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons = Qt::NoButton)
{
    // A move carries no button of its own, while presses and releases report the left button.
    // `buttons` is the held state after the event, so a release passes NoButton.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event{type, QPointF(pos), widget.mapToGlobal(QPointF(pos)), button, buttons, Qt::NoModifier};
    QApplication::sendEvent(&widget, &event);
}

void enter(QWidget &widget, QPoint pos = {100, 100})
{
    QEnterEvent event{QPointF(pos), QPointF(pos), widget.mapToGlobal(QPointF(pos))};
    QApplication::sendEvent(&widget, &event);
}

void leave(QWidget &widget)
{
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(&widget, &event);
}

// Delivers posted clicks and closes and the deletions they cause.
// A click posts the item, the item posts the close, the close posts the deletion.
void settle()
{
    // Three rounds cover the three-step chain. Deferred deletions are requested by their own event
    // type because the plain call leaves them queued.
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

class MsgWindowTest : public ::testing::Test {
protected:
    // A skinned pop-up with its texts, placed in the corner of `area`; shown unless told not to.
    CMsgWindow *makePopup(bool show = true)
    {
        // Allocated with new because a closed pop-up deletes itself; the fixture keeps only a
        // QPointer to it.
        auto *popup = new CMsgWindow(clock.factory());
        popup->SetSkin(res::popupSkin());
        EXPECT_TRUE(popup->CreatePopup(nullptr));
        EXPECT_TRUE(popup->SetMessage(QStringLiteral("更新的网址:\r\nhttp://a.com"),
                                      {QStringLiteral("http://a.com"), QStringLiteral("http://b.com")}));
        // The lambda reads the fixture's area each time it is called, not a copy taken here.
        popup->setWorkAreaSource([this] { return area; });
        popup->setShowChangedHandler([this](const QStringList &urls) { delivered.push_back(urls); });
        popup->placeAtCorner(area);
        if (show)
            popup->show();
        // Held as a QPointer so pop-ups that have already freed themselves read as null.
        popups.emplace_back(popup);
        return popup;
    }

    void TearDown() override
    {
        // Deleting a null pointer does nothing, so only surviving pop-ups are destroyed; settle
        // then flushes whatever their deletion posted.
        for (const QPointer<CMsgWindow> &popup : popups)
            delete popup.data();
        settle();
    }

    void click(CMsgWindow &popup, int item)
    {
        // Press and release land on the same centre point so the pair counts as a click on that
        // item.
        const QPoint at = popup.itemRect(item).center();
        sendMouse(popup, QEvent::MouseButtonPress, at, Qt::LeftButton);
        sendMouse(popup, QEvent::MouseButtonRelease, at);
    }

    // Declared first, so it is destroyed after the other members; timers erase themselves from it
    // when destroyed.
    VirtualClock clock;
    // With this default area, the 250 by 180 pop-up sits at (1030, 804).
    QRect area{0, 0, 1280, 984};
    std::vector<QPointer<CMsgWindow>> popups;
    std::vector<QStringList> delivered;
};

TEST_F(MsgWindowTest, IsAFramelessTopmostToolWindowInTheCornerOfTheWorkArea)
{
    area = QRect(40, 30, 1000, 700);
    CMsgWindow *popup = makePopup();
    EXPECT_TRUE(popup->isWindow());
    const Qt::WindowFlags flags = popup->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    // Its closing never counts as the program's last window closing (the main window may be in the tray).
    EXPECT_FALSE(popup->testAttribute(Qt::WA_QuitOnClose));
    // The pop-up hugs the bottom-right corner: x = 40 + 1000 - 250 = 790 and y = 30 + 700 - 180 =
    // 550.
    EXPECT_EQ(popup->geometry(), QRect(40 + 1000 - 250, 30 + 700 - 180, 250, 180));
    EXPECT_EQ(popup->windowTitle(), QStringLiteral("Vorlant-高阶版"));
    // The rounded region cuts the outermost corner pixel and keeps the edges.
    EXPECT_FALSE(popup->mask().contains(QPoint(0, 0)));
    EXPECT_TRUE(popup->mask().contains(QPoint(125, 0)));
    EXPECT_TRUE(popup->mask().contains(QPoint(125, 90)));
    EXPECT_EQ(popup->itemText(CMsgWindow::HeadlineItem), QStringLiteral("你监控的网址广告有更新"));
    EXPECT_EQ(popup->urlList(),
              QStringList({QStringLiteral("http://a.com"), QStringLiteral("http://b.com")}));
}

TEST_F(MsgWindowTest, CreateOnceAndMessageOnlyAfterCreate)
{
    auto *popup = new CMsgWindow(clock.factory());
    popups.emplace_back(popup);
    EXPECT_FALSE(popup->SetMessage(QStringLiteral("x"), {}));
    EXPECT_TRUE(popup->CreatePopup(nullptr));
    EXPECT_FALSE(popup->CreatePopup(nullptr));
    EXPECT_TRUE(popup->SetMessage(QStringLiteral("x"), {}));
}

TEST_F(MsgWindowTest, WithoutThePointerItSlidesAfterTenSecondsAndIsGoneAfterFortySevenSteps)
{
    QPointer<CMsgWindow> popup = makePopup();
    clock.advanceTo(9'999);
    EXPECT_FALSE(popup->closing());
    // The 10000 ms countdown fires exactly at 10000, not a millisecond earlier.
    clock.advanceTo(10'000);
    EXPECT_TRUE(popup->closing());
    EXPECT_FALSE(popup->countdownRunning());
    clock.advanceTo(10'000 + 20);
    // The first 20 ms slide step lands at 10020 and takes 4 px, so 180 becomes 176; the bottom
    // stays on the work area's edge while the top moves down.
    EXPECT_EQ(popup->slideHeight(), 176);
    EXPECT_EQ(popup->geometry(), QRect(1280 - 250, 984 - 176, 250, 176));
    clock.advanceTo(10'000 + 46 * 20);
    ASSERT_FALSE(popup.isNull());
    // After 46 steps the height is 180 - 46 * 4 = -4, past empty.
    EXPECT_EQ(popup->slideHeight(), -4);
    EXPECT_FALSE(popup->isVisible()) << "nothing is left to show";
    // The 47th step, at 10940, asks for deletion, and settle delivers it.
    clock.advanceTo(10'000 + 47 * 20);
    settle();
    EXPECT_TRUE(popup.isNull());
}

TEST_F(MsgWindowTest, HoverStopsTheCountdownAndLeavingRestartsItInFull)
{
    QPointer<CMsgWindow> popup = makePopup();
    clock.advanceTo(9'000);
    // Entering at 9000 stops the countdown with 1000 ms left.
    enter(*popup);
    EXPECT_FALSE(popup->countdownRunning());
    clock.advanceTo(20'000);
    EXPECT_FALSE(popup->closing());
    // Leaving restarts the full 10000 ms rather than the remainder, so closing comes at 30000
    // instead of 21000.
    leave(*popup);
    EXPECT_TRUE(popup->countdownRunning());
    clock.advanceTo(29'999);
    EXPECT_FALSE(popup->closing());
    clock.advanceTo(30'000);
    EXPECT_TRUE(popup->closing());
}

TEST_F(MsgWindowTest, HoverDuringTheSlideDoesNotStopIt)
{
    QPointer<CMsgWindow> popup = makePopup();
    // The slide began at 10000, so five of its steps have run by 10100.
    clock.advanceTo(10'100);
    ASSERT_TRUE(popup->closing());
    enter(*popup);
    EXPECT_TRUE(popup->slideRunning());
    leave(*popup);
    EXPECT_FALSE(popup->countdownRunning()) << "the countdown is over once sliding";
    clock.advanceTo(12'000);
    settle();
    EXPECT_TRUE(popup.isNull());
}

TEST_F(MsgWindowTest, CloseButtonClosesOnlyWhenReleasedOnIt)
{
    QPointer<CMsgWindow> popup = makePopup();
    const QPoint close = popup->itemRect(CMsgWindow::CloseItem).center();
    sendMouse(*popup, QEvent::MouseButtonPress, close, Qt::LeftButton);
    EXPECT_EQ(popup->pressedItem(), CMsgWindow::CloseItem);
    // The pointer is dragged with the button held onto the body and released there.
    sendMouse(*popup, QEvent::MouseMove, {20, 100}, Qt::LeftButton);
    sendMouse(*popup, QEvent::MouseButtonRelease, {20, 100});
    settle();
    ASSERT_FALSE(popup.isNull()) << "released elsewhere";
    // Releasing off the pressed item clears the press, and the body gets no click either.
    EXPECT_EQ(popup->pressedItem(), -1);
    EXPECT_TRUE(delivered.empty());

    click(*popup, CMsgWindow::CloseItem);
    settle();
    EXPECT_TRUE(popup.isNull());
}

TEST_F(MsgWindowTest, CloseButtonClosesWhileSliding)
{
    QPointer<CMsgWindow> popup = makePopup();
    // At 10200 the slide is ten steps in.
    clock.advanceTo(10'200);
    ASSERT_TRUE(popup->slideRunning());
    click(*popup, CMsgWindow::CloseItem);
    settle();
    EXPECT_TRUE(popup.isNull());
}

TEST_F(MsgWindowTest, ViewHeadlineAndBodyHandOverTheAddressesAndStayOpen)
{
    struct Case {
        const char *name;
        int item;
    };
    // Each case uses a fresh pop-up. Entering first stops the countdown, so nothing closes while
    // the click is handled.
    for (const Case &c : {Case{"view", CMsgWindow::ViewItem}, Case{"headline", CMsgWindow::HeadlineItem},
                          Case{"body", CMsgWindow::BodyItem}}) {
        SCOPED_TRACE(c.name);
        delivered.clear();
        QPointer<CMsgWindow> popup = makePopup();
        enter(*popup);
        click(*popup, c.item);
        EXPECT_TRUE(delivered.empty()) << "the click is posted, not handled inside the release";
        settle();
        ASSERT_FALSE(popup.isNull());
        ASSERT_EQ(delivered.size(), 1u);
        EXPECT_EQ(delivered[0],
                  QStringList({QStringLiteral("http://a.com"), QStringLiteral("http://b.com")}));
        EXPECT_FALSE(popup->countdownRunning());
        leave(*popup);
        EXPECT_TRUE(popup->countdownRunning()) << "the countdown restarts when the pointer leaves";
    }
}

TEST_F(MsgWindowTest, HitTestingSetsTheHotItemAndTheCursor)
{
    struct Case {
        const char *name;
        QPoint at;
        int hot;
        Qt::CursorShape cursor;
    };
    CMsgWindow *popup = makePopup();
    // Points are in the pop-up's own 250 by 180 coordinates; of the items, only the close button
    // keeps the arrow cursor.
    for (const Case &c : {Case{"close", {230, 10}, CMsgWindow::CloseItem, Qt::ArrowCursor},
                          Case{"view", {220, 165}, CMsgWindow::ViewItem, Qt::PointingHandCursor},
                          Case{"headline", {125, 36}, CMsgWindow::HeadlineItem, Qt::PointingHandCursor},
                          Case{"body", {20, 100}, CMsgWindow::BodyItem, Qt::PointingHandCursor},
                          Case{"caption", {60, 10}, -1, Qt::ArrowCursor},
                          Case{"between body and view", {20, 150}, -1, Qt::ArrowCursor}}) {
        SCOPED_TRACE(c.name);
        sendMouse(*popup, QEvent::MouseMove, c.at);
        EXPECT_EQ(popup->hotItem(), c.hot);
        EXPECT_EQ(popup->cursor().shape(), c.cursor);
    }
    leave(*popup);
    EXPECT_EQ(popup->hotItem(), -1);
}

TEST_F(MsgWindowTest, BackBufferHasTransparentCornersAndTheHotHeadlineColour)
{
    CMsgWindow *popup = makePopup();
    const QImage &buffer = popup->backBuffer();
    ASSERT_EQ(buffer.size(), QSize(250, 180));
    // The rounded shape leaves all four corner pixels fully transparent.
    for (const QPoint corner : {QPoint(0, 0), QPoint(249, 0), QPoint(0, 179), QPoint(249, 179)})
        EXPECT_EQ(qAlpha(buffer.pixel(corner)), 0) << corner.x() << "," << corner.y();
    EXPECT_EQ(qAlpha(buffer.pixel(125, 90)), 255) << "the middle is opaque";
    for (int y = 0; y < buffer.height(); ++y)
        for (int x = 0; x < buffer.width(); ++x)
            ASSERT_NE(buffer.pixel(x, y) & 0xFFFFFF, 0xFF00FFu) << "magenta left at " << x << "," << y;

    const QRect headline = popup->itemRect(CMsgWindow::HeadlineItem);
    auto countColour = [&](const QColor &colour) {
        int count = 0;
        for (int y = headline.top(); y <= headline.bottom(); ++y)
            for (int x = headline.left(); x <= headline.right(); ++x)
                count += QColor(buffer.pixel(x, y)).rgb() == colour.rgb();
        return count;
    };
    EXPECT_GT(countColour(CMsgWindow::TextColor), 0);
    EXPECT_EQ(countColour(CMsgWindow::HotTextColor), 0);
    sendMouse(*popup, QEvent::MouseMove, headline.center());
    EXPECT_GT(countColour(CMsgWindow::HotTextColor), 0);
    EXPECT_EQ(countColour(CMsgWindow::TextColor), 0);

    // The pressed close button is copied from the third cell of its row, the hot one from the second.
    const QImage skin = res::popupSkin();
    const QRect close = popup->itemRect(CMsgWindow::CloseItem);
    // The same (12, 3) offset into the button is compared against the skin, where 12 is added to
    // each cell's left edge.
    const QPoint inButton = close.topLeft() + QPoint(12, 3);
    sendMouse(*popup, QEvent::MouseMove, inButton);
    EXPECT_EQ(QColor(popup->backBuffer().pixel(inButton)).rgb(), QColor(skin.pixel(40 + 12, 63)).rgb());
    sendMouse(*popup, QEvent::MouseButtonPress, inButton, Qt::LeftButton);
    EXPECT_EQ(QColor(popup->backBuffer().pixel(inButton)).rgb(), QColor(skin.pixel(80 + 12, 63)).rgb());
}

TEST_F(MsgWindowTest, TextIsDrawnAsPlainText)
{
    // Neither markup nor '&' prefixes are interpreted: each pair renders differently.
    CMsgWindow *popup = makePopup();
    // Setting the text with no addresses redraws the buffer; only the body's rectangle is copied
    // out for comparison.
    auto bodyImage = [&](const QString &text) {
        popup->SetMessage(text, {});
        return popup->backBuffer().copy(popup->itemRect(CMsgWindow::BodyItem));
    };
    EXPECT_NE(bodyImage(QStringLiteral("<b>x</b>")), bodyImage(QStringLiteral("x")));
    EXPECT_NE(bodyImage(QStringLiteral("&&a")), bodyImage(QStringLiteral("&a")));
    EXPECT_NE(bodyImage(QStringLiteral("&amp;")), bodyImage(QStringLiteral("&")));
}

TEST_F(MsgWindowTest, TwoPopupsLiveAtTheSameCornerAndCloseIndependently)
{
    QPointer<CMsgWindow> first = makePopup();
    clock.advanceTo(5'000);
    QPointer<CMsgWindow> second = makePopup();
    // Both pop-ups take the same corner rectangle; neither is shifted to make room for the other.
    EXPECT_EQ(first->geometry(), second->geometry());
    // The first pop-up's countdown ends at 10000 and its slide at 10940. The second started at
    // 5000, so its countdown still has until 15000.
    clock.advanceTo(10'000 + 47 * 20);
    settle();
    EXPECT_TRUE(first.isNull());
    ASSERT_FALSE(second.isNull());
    EXPECT_FALSE(second->closing()) << "its own countdown runs until 15 s";
    clock.advanceTo(15'000 + 47 * 20);
    settle();
    EXPECT_TRUE(second.isNull());
}

TEST_F(MsgWindowTest, NeverShownPopupStillCountsDownAndFreesItself)
{
    // The countdown starts without the pop-up ever being shown.
    QPointer<CMsgWindow> popup = makePopup(false);
    clock.advanceTo(10'000 + 47 * 20);
    settle();
    EXPECT_TRUE(popup.isNull());
}

TEST_F(MsgWindowTest, WithoutSkinNothingIsRendered)
{
    auto *popup = new CMsgWindow(clock.factory());
    popups.emplace_back(popup);
    ASSERT_TRUE(popup->CreatePopup(nullptr));
    popup->SetMessage(QStringLiteral("x"), {});
    popup->show();
    EXPECT_TRUE(popup->backBuffer().isNull());
    // An empty image given as the skin likewise leaves the buffer unrendered.
    popup->SetSkin(QImage());
    EXPECT_TRUE(popup->backBuffer().isNull());
}

} // namespace
