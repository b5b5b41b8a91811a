/*
 * A skinned notification pop-up that sits in a screen corner, waits through a countdown, then
 * slides away and closes itself. SetSkin supplies the image that is cut into a nine-piece frame
 * and button states. CreatePopup lays out the close and view buttons, the headline and the body,
 * and starts the countdown. SetMessage fills in the text and the addresses that a click hands to
 * showChanged. Every change redraws an off-screen buffer, which paintEvent copies to the screen,
 * while the mouse handlers track the hot and pressed item and pause the countdown until the slide
 * has begun.
 */
#include "app/MsgWindow.h"

#include "platform/Services.h"
#include "res/Resources.h"

#include <QApplication>
#include <QBitmap>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTextOption>
#include <QTimer>

namespace {

const QString kCaption = QStringLiteral("Vorlant-高阶版");
const QString kHeadline = QStringLiteral("你监控的网址广告有更新");
// Skin pixels of exactly this RGB, whatever their alpha, become fully transparent in the corner
// pieces; the edges and middle are drawn from the unmasked skin and stay opaque.
const QRgb kTransparentKey = qRgb(255, 0, 255);

// Skin layout: the 80 x 60 frame with its corner sizes and middle band, then the
// button rows with their states side by side.
constexpr int kFrameWidth = 80;
constexpr int kFrameHeight = 60;
constexpr int kCornerWidth = 35;
constexpr int kTopHeight = 25;
constexpr int kBottomHeight = 30;
// Source y of the close and view button rows; within a row each state sits one button width
// further right: normal, hot, pressed.
constexpr int kCloseRow = 60;
constexpr int kViewRow = 80;

// QTimer repeats until it is stopped, which is why onCountdown stops the countdown the first time
// it fires.
class QtPopupTimer final : public PopupTimer {
public:
    explicit QtPopupTimer(std::function<void()> fire)
    {
        QObject::connect(&timer, &QTimer::timeout, std::move(fire));
    }
    void start(int periodMs) override { timer.start(periodMs); }
    void stop() override { timer.stop(); }
    bool isActive() const override { return timer.isActive(); }

private:
    QTimer timer;
};

// Returns an ARGB32 copy in which every pixel whose RGB matches the key is set to 0, transparent
// black; all other pixels keep their colour.
QImage withTransparentKey(const QImage &skin)
{
    QImage out = skin.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            if ((line[x] & 0xFFFFFF) == (kTransparentKey & 0xFFFFFF))
                line[x] = 0;
    }
    return out;
}

// The window's region: a rectangle one pixel larger than the window with 5 x 5 corner ellipses.
QRegion roundedRegion()
{
    QBitmap bits(CMsgWindow::kWidth + 1, CMsgWindow::kHeight + 1);
    bits.clear();
    QPainter painter(&bits);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::color1);
    // color1 marks the pixels inside the region; the cleared rest of the bitmap lies outside it.
    painter.drawRoundedRect(QRectF(0, 0, CMsgWindow::kWidth + 1, CMsgWindow::kHeight + 1), 2.5, 2.5);
    painter.end();
    return QRegion(bits);
}

// Icon 128 at 16 x 16, drawn once for all pop-ups.
const QImage &smallProgramIcon()
{
    static const QImage icon = res::drawAppIcon(16);
    return icon;
}

} // namespace

const QColor CMsgWindow::HotTextColor = QColor(22, 122, 235);
const QColor CMsgWindow::TextColor = QColor(12, 78, 124);

CMsgWindow::CMsgWindow(PopupTimerFactory timers)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    // Without a factory each timer is a QtPopupTimer; a caller can pass its own to drive the
    // countdown and the slide by hand.
    if (!timers)
        timers = [](std::function<void()> fire) { return std::make_unique<QtPopupTimer>(std::move(fire)); };
    countdown = timers([this] { onCountdown(); });
    slide = timers([this] { onSlideStep(); });
    setAttribute(Qt::WA_DeleteOnClose);
    // The main window may be hidden in the tray: the last pop-up closing must not end the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    setMouseTracking(true);
    setCursor(arrowCursor);
    normalFont = QApplication::font();
    boldFont = normalFont;
    boldFont.setWeight(QFont::Bold);
}

CMsgWindow::~CMsgWindow() = default;

// A null image is ignored and the previous skin is kept; otherwise the skin is stored opaque for
// the stretched pieces and as a keyed copy for the corners.
void CMsgWindow::SetSkin(const QImage &image)
{
    if (image.isNull())
        return;
    skin = image.convertToFormat(QImage::Format_RGB32);
    skinMasked = withTransparentKey(skin);
    titleColor = Qt::black;
    Refresh();
}

// A second call returns false and changes nothing. The window starts at the origin with full
// height, and its countdown runs from here whether or not it is shown yet; placeAtCorner moves it
// afterwards.
bool CMsgWindow::CreatePopup(QWidget *parent)
{
    if (created)
        return false;
    if (programIcon.isNull())
        programIcon = smallProgramIcon();
    setWindowTitle(kCaption);
    setGeometry(0, 0, kWidth, kHeight);
    // Items are read back as items[HeadlineItem] and items[BodyItem], so this order has to follow
    // the item numbers; an item's index marks it live for hitTest and render.
    items = {
        PopupItem{{}, CloseItem, QRect(210, 1, 40, 18)}, PopupItem{{}, ViewItem, QRect(195, 155, 50, 20)},
        PopupItem{{}, HeadlineItem, QRect(8, 26, 234, 20)}, PopupItem{{}, BodyItem, QRect(8, 51, 234, 94)}};
    setMask(roundedRegion());
    // onSlideStep counts this height down.
    height = kHeight;
    width = kWidth;
    autoCloseOn = true;
    countdown->start(kCountdownMs);
    parentWindow = parent;
    created = true;
    return true;
}

// Returns false before CreatePopup, because the items are only laid out there; the headline is
// always the fixed text.
bool CMsgWindow::SetMessage(const QString &text, const QStringList &addresses)
{
    if (!created)
        return false;
    items[HeadlineItem].text = kHeadline;
    items[BodyItem].text = text;
    Refresh();
    urls = addresses;
    return true;
}

// Example: for a work area at (0, 0) sized 1920 x 1040, the top-left goes to (1920 - kWidth, 1040
// - kHeight), flush with the bottom-right corner.
void CMsgWindow::placeAtCorner(const QRect &area)
{
    move(area.x() + area.width() - kWidth, area.y() + area.height() - kHeight);
}

bool CMsgWindow::countdownRunning() const
{
    return countdown->isActive();
}

bool CMsgWindow::slideRunning() const
{
    return slide->isActive();
}

// An out-of-range index gives an empty text or rectangle instead of reading past items.
QString CMsgWindow::itemText(int index) const
{
    return index >= 0 && index < ItemCount ? items[size_t(index)].text : QString();
}

QRect CMsgWindow::itemRect(int index) const
{
    return index >= 0 && index < ItemCount ? items[size_t(index)].rect : QRect();
}

// The buffer is redrawn even while the window is hidden, so the first paint after show already has
// the current content.
void CMsgWindow::Refresh()
{
    render();
    if (isVisible())
        update();
}

void CMsgWindow::render()
{
    // Without a skin no buffer is made, and paintEvent then draws nothing.
    if (skin.isNull())
        return;
    if (buffer.isNull()) {
        buffer = QImage(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    }
    // Cleared each time, so that the keyed corners do not keep the previous drawing.
    buffer.fill(Qt::transparent);
    QPainter painter(&buffer);
    drawFrame(painter);

    int captionLeft = 8;
    if (!programIcon.isNull()) {
        painter.drawImage(QRect(8, 5, 16, 16), programIcon);
        captionLeft = 33;
    }
    // A QRect built from two points includes both of them: x runs from captionLeft to kWidth - 51
    // and y from 5 to 20, a band 16 pixels high that leaves the right 50 pixels to the close
    // button.
    const QRect captionRect(QPoint(captionLeft, 5), QPoint(kWidth - 50 - 1, 21 - 1));
    painter.setFont(normalFont);
    painter.setPen(titleColor);
    painter.drawText(captionRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetrics(normalFont).elidedText(windowTitle(), Qt::ElideRight, captionRect.width()));

    for (const int index : {int(CloseItem), int(ViewItem)}) {
        const PopupItem &item = items[size_t(index)];
        if (item.index < 0)
            continue;
        // Example: the 40 x 18 close button, when pressed, is cut from (80, 60, 40, 18) in the
        // skin, and when hot from (40, 60, 40, 18).
        const int state = index == pressed ? 2 : index == hot ? 1 : 0;
        const int row = index == CloseItem ? kCloseRow : kViewRow;
        painter.drawImage(item.rect.topLeft(), skin,
                          QRect(state * item.rect.width(), row, item.rect.width(), item.rect.height()));
    }

    const PopupItem &headline = items[HeadlineItem];
    if (!headline.text.isEmpty()) {
        painter.setFont(boldFont);
        painter.setPen(hot == HeadlineItem ? HotTextColor : TextColor);
        painter.drawText(
            headline.rect, Qt::AlignCenter | Qt::TextSingleLine,
            QFontMetrics(boldFont).elidedText(headline.text, Qt::ElideRight, headline.rect.width()));
    }
    const PopupItem &body = items[BodyItem];
    if (!body.text.isEmpty()) {
        painter.setFont(normalFont);
        painter.setPen(hot == BodyItem ? HotTextColor : TextColor);
        QTextOption option(Qt::AlignLeft | Qt::AlignTop);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        painter.save();
        painter.setClipRect(body.rect);
        QString text = body.text;
        // Each CRLF becomes a single line break; lines wider than the box wrap, and the clip cuts
        // off anything below the body's rectangle.
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        painter.drawText(QRectF(body.rect), text, option);
        painter.restore();
    }
}

// Nine pieces: the corners unscaled with the transparent key, the edges and the middle
// stretched and opaque.
void CMsgWindow::drawFrame(QPainter &painter)
{
    const int w = kWidth;
    const int h = kHeight;
    // With the 80 x 60 frame, the stretchable middle of the source is 80 - 2 * 35 = 10 pixels wide
    // and 60 - 25 - 30 = 5 high; the right pieces start at source x 45 and the bottom pieces at
    // source y 30.
    const int midSrcW = kFrameWidth - 2 * kCornerWidth;
    const int midSrcH = kFrameHeight - kTopHeight - kBottomHeight;
    const int midW = w - 2 * kCornerWidth;
    const int midH = h - kTopHeight - kBottomHeight;
    const int rightSrc = kFrameWidth - kCornerWidth;
    const int bottomSrc = kFrameHeight - kBottomHeight;
    const int right = w - kCornerWidth;
    const int bottom = h - kBottomHeight;

    // The corners are copied at their own size from the keyed skin, so key-coloured pixels around
    // the rounded corners are see-through.
    painter.drawImage(QPoint(0, 0), skinMasked, QRect(0, 0, kCornerWidth, kTopHeight));
    painter.drawImage(QPoint(right, 0), skinMasked, QRect(rightSrc, 0, kCornerWidth, kTopHeight));
    painter.drawImage(QPoint(0, bottom), skinMasked, QRect(0, bottomSrc, kCornerWidth, kBottomHeight));
    painter.drawImage(QPoint(right, bottom), skinMasked,
                      QRect(rightSrc, bottomSrc, kCornerWidth, kBottomHeight));

    painter.drawImage(QRect(kCornerWidth, 0, midW, kTopHeight), skin,
                      QRect(kCornerWidth, 0, midSrcW, kTopHeight));
    painter.drawImage(QRect(kCornerWidth, bottom, midW, kBottomHeight), skin,
                      QRect(kCornerWidth, bottomSrc, midSrcW, kBottomHeight));
    painter.drawImage(QRect(0, kTopHeight, kCornerWidth, midH), skin,
                      QRect(0, kTopHeight, kCornerWidth, midSrcH));
    painter.drawImage(QRect(right, kTopHeight, kCornerWidth, midH), skin,
                      QRect(rightSrc, kTopHeight, kCornerWidth, midSrcH));
    painter.drawImage(QRect(kCornerWidth, kTopHeight, midW, midH), skin,
                      QRect(kCornerWidth, kTopHeight, midSrcW, midSrcH));
}

// Returns the first live item whose rectangle holds the point, or -1; the rectangles set in
// CreatePopup do not overlap, so the order of the items does not change the result.
int CMsgWindow::hitTest(const QPoint &pos) const
{
    for (const PopupItem &item : items)
        if (item.index >= 0 && item.rect.contains(pos))
            return item.index;
    return -1;
}

// Renders on demand if nothing has been drawn yet, then copies only the exposed part of the
// buffer.
void CMsgWindow::paintEvent(QPaintEvent *event)
{
    if (buffer.isNull())
        render();
    if (buffer.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(event->rect(), buffer, event->rect());
}

// Only a change of the hot item redraws; the view button, headline and body get a hand cursor,
// because clicking them hands on the addresses.
void CMsgWindow::setHotItem(int item)
{
    if (item == hot)
        return;
    hot = item;
    Refresh();
    setCursor(item == ViewItem || item == HeadlineItem || item == BodyItem ? handCursor : arrowCursor);
}

void CMsgWindow::mouseMoveEvent(QMouseEvent *event)
{
    setHotItem(hitTest(event->position().toPoint()));
}

// Only the left button counts; a press outside every item stores -1, which the release then
// ignores.
void CMsgWindow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const int item = hitTest(event->position().toPoint());
    if (item != pressed) {
        pressed = item;
        Refresh();
    }
}

void CMsgWindow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || pressed == -1)
        return;
    const int item = hitTest(event->position().toPoint());
    // A click counts only when the button is released over the item that was pressed; it is queued
    // so that the handler, which may close the window, runs after this event has returned.
    if (item == pressed)
        QMetaObject::invokeMethod(
            this, [this, item] { onItemClicked(item); }, Qt::QueuedConnection);
    pressed = -1;
    Refresh();
}

void CMsgWindow::enterEvent(QEnterEvent *)
{
    // Hovering pauses the countdown so the pop-up stays while it is read; once the slide has
    // begun, the pointer no longer stops it.
    if (autoCloseOn && !closingOn)
        countdown->stop();
}

void CMsgWindow::leaveEvent(QEvent *)
{
    // Leaving clears any hover or press, so a press dragged outside and released there clicks
    // nothing.
    if (hot != -1 || pressed != -1) {
        hot = -1;
        pressed = -1;
        Refresh();
        setCursor(arrowCursor);
    }
    // The countdown restarts at its full length, not where it paused.
    if (autoCloseOn && !closingOn)
        countdown->start(kCountdownMs);
}

void CMsgWindow::closeEvent(QCloseEvent *event)
{
    // Both timers stop, so that no countdown or slide step reaches a window that is being deleted.
    countdown->stop();
    slide->stop();
    event->accept();
    deleteLater();
}

void CMsgWindow::onItemClicked(int item)
{
    if (item < 0 || item >= ItemCount)
        return;
    if (item == CloseItem) {
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        return;
    }
    if (showChanged) {
        // The copy is taken before the call, so the list stays valid if showChanged closes this
        // window.
        const QStringList list = urls; // stays valid even if the handler closes this window
        showChanged(list);
    }
}

// The countdown acts only once: it is stopped, the slide starts, and closingOn keeps enter and
// leave from restarting the countdown.
void CMsgWindow::onCountdown()
{
    countdown->stop();
    slide->start(kSlideStepMs);
    closingOn = true;
}

void CMsgWindow::onSlideStep()
{
    const QRect area = currentWorkArea();
    // The step that takes height to zero or below hides the window; the close comes on a later
    // step that finds height already negative.
    if (height < 0) {
        slide->stop();
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        return;
    }
    height -= kSlidePixels;
    const int shown = std::max(height, 0);
    const bool wasVisible = isVisible();
    // The bottom edge stays on the work area's bottom while the top drops by kSlidePixels each
    // step; the geometry keeps at least one pixel, and hiding takes over at zero.
    setGeometry(area.x() + area.width() - kWidth, area.y() + area.height() - height, kWidth,
                std::max(shown, 1));
    if (wasVisible && shown == 0)
        hide();
}

QRect CMsgWindow::currentWorkArea() const
{
    // When workAreaSource is set, it replaces the desktop service's work area for the parent
    // window.
    if (workAreaSource)
        return workAreaSource();
    return platform::currentServices().desktop->workAreaOf(parentWindow.data());
}
