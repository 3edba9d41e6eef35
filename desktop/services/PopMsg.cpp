/*
 * Notification pop-ups. popMsgClass holds the values for the next message. PopMessage copies them
 * into a new popMsgForm, which wraps its title and text and sizes itself in refreshForm, then gets
 * a resting rectangle from the popup functions and slides in. Each form moves from sliding in, to
 * a countdown on one single-shot timer, then on a click to Idle with its own timeout. A timeout or
 * the × button slides it out and closes it, which deletes it. Forms are tracked through QPointer,
 * so deleted ones read as null. A file-static weak pointer holds the program's service for
 * ShowPopMessage.
 */
#include "desktop/services/PopMsg.h"

#include "utility/controls/OvButton.h"
#include "utility/controls/OvGradFrame.h"
#include "utility/controls/Twips.h"
#include "utility/controls/WindowText.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVariantAnimation>

namespace tn::desktop {

namespace popup {

int taskbarOffset(const QRect& screen, const QRect& workArea) {
    if (!screen.isValid() || !workArea.isValid())
        return 0;
    // For example, a 1920x1080 screen with a work area 1040 high gives 40. Bars on the top or side
    // give 0 or less, and the result is then 0.
    const int below = (screen.y() + screen.height()) - (workArea.y() + workArea.height());
    return below > 0 ? below : 0;
}

QRect restingRect(const QRect& screen, const QRect& workArea, const QSize& window) {
    const int h = qMax(0, qMin(window.height(), screen.height()));
    const int w = qMax(0, qMin(window.width(), screen.width()));
    // With a screen 1080 high, an offset of 40 and a window 100 high, top = 940.
    int top = screen.y() + screen.height() - h - taskbarOffset(screen, workArea);
    if (top < screen.y())
        top = screen.y();
    return QRect(screen.x() + screen.width() - w, top, w, h);
}

int slideTop(int from, int to, qint64 elapsedMs, int durationMs) {
    if (durationMs <= 0 || elapsedMs >= durationMs)
        return to;
    if (elapsedMs <= 0)
        return from;
    // Linear: from 1100 to 940 over 300 ms, at 150 ms this gives 1100 + (-160 × 150 / 300) = 1020.
    // The qint64 product avoids overflow.
    return from + int((qint64(to) - from) * elapsedMs / durationMs);
}

QString wrapText(const QString& text, int maxWidth, const std::function<int(const QString&)>& widthOf) {
    const QString crlf = QStringLiteral("\r\n");
    // widthOf is measured on the widest line, so text whose every line already fits comes back
    // unchanged.
    if (widthOf(text) <= maxWidth)
        return text;
    QString result;
    bool first = true;
    // Joins lines with CRLF, with no separator before the first.
    auto emit = [&](const QString& line) {
        if (!first)
            result += crlf;
        result += line;
        first = false;
    };
    // Existing CRLF breaks are kept, and an empty line stays an empty line.
    for (const QString& line : text.split(crlf)) {
        if (line.isEmpty()) {
            emit(QString());
            continue;
        }
        QString current;
        // Greedy: words are added to the current line while it still fits; otherwise the line is
        // emitted and the word starts a new one.
        for (const QString& word : line.split(u' ')) {
            const QString candidate = current.isEmpty() ? word : current + u' ' + word;
            if (widthOf(candidate) <= maxWidth) {
                current = candidate;
                continue;
            }
            if (!current.isEmpty())
                emit(current);
            // A word wider than the area (a long path) is cut where it must, after a "/" where one is near, so
            // nothing of it is lost past the window's edge.
            current = word;
            // Binary search for the longest prefix that fits: `fits` always fits or is 1, and
            // `over` never fits, so at least one character is cut off each round.
            while (current.size() > 1 && widthOf(current) > maxWidth) {
                qsizetype fits = 1, over = current.size();
                while (over - fits > 1) {
                    const qsizetype mid = (fits + over) / 2;
                    (widthOf(current.left(mid)) <= maxWidth ? fits : over) = mid;
                }
                const qsizetype slash = current.lastIndexOf(u'/', fits - 1);
                // The cut goes after a "/" in the second half of the fitting prefix, else at the
                // fitting length. With fits 20, a slash at 14 cuts at 15; a slash at 5 cuts at 20.
                const qsizetype cut = slash >= fits / 2 ? slash + 1 : fits;
                emit(current.left(cut));
                current = current.mid(cut);
            }
        }
        // The remainder, possibly the tail of a cut word with later words added, ends the line.
        emit(current);
    }
    return result;
}

} // namespace popup

namespace {

using tn::controls::px;
constexpr int kInnerWidth = px(3930);
constexpr int kBarLeft = px(15), kBarTop = px(15), kBarWidth = px(435);
constexpr int kButLeft = px(3645), kButTop = px(45), kButSize = px(240);
constexpr int kIconLeft = px(90), kIconTop = px(75), kIconSize = px(240);

QFont popFont(bool bold) {
    QFont f = QApplication::font();
    // A fixed 8.25 pt, used for measuring and for painting alike, so the layout and the drawing
    // agree.
    f.setPointSizeF(8.25);
    f.setBold(bold);
    return f;
}

int linesHeight(const QFontMetrics& m, const QString& text) {
    // Number of lines times line height; a trailing CRLF counts one extra empty line.
    return m.height() * int(text.split(QStringLiteral("\r\n")).size());
}

int widestLine(const QFontMetrics& m, const QString& text) {
    int widest = 0;
    for (const QString& line : text.split(QStringLiteral("\r\n")))
        widest = qMax(widest, m.horizontalAdvance(line));
    return widest;
}

QPointer<popMsgClass>& service() {
    // The QPointer becomes null by itself when the service object is destroyed.
    static QPointer<popMsgClass> s;
    return s;
}

} // namespace

popMsgForm::popMsgForm(const tn::lang::clsMUI* mui)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus),
      mui_(mui) {
    setObjectName(QStringLiteral("popMsgForm"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    // The window deletes itself when closed, so anything holding it must use a QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setFont(popFont(false));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    leftBar_ = new tn::controls::OvGradFrame(this);
    leftBar_->setObjectName(QStringLiteral("leftBar"));
    leftBar_->setColorA(0xFFFFFF);
    leftBar_->setColorB(0xB2C2C0); // red 192, green 194, blue 178
    leftBar_->setOrient(0);
    leftBar_->setBorderStyle(0);
    // A height of 40 is provisional; refreshForm and slideIn size the bar to the window.
    leftBar_->setGeometry(kBarLeft, kBarTop, kBarWidth, 40);
    connect(leftBar_, &tn::controls::OvGradFrame::Click, this, &popMsgForm::GoIdle);

    icon_ = new QLabel(leftBar_);
    icon_->setObjectName(QStringLiteral("MIcon"));
    // The icon is a child of the bar, so its position is made relative to the bar.
    icon_->setGeometry(kIconLeft - kBarLeft, kIconTop - kBarTop, kIconSize, kIconSize);
    icon_->setAttribute(Qt::WA_TransparentForMouseEvents);

    QStyle* style = QApplication::style();
    // This order fixes the indices setIcon uses: 0 critical, 1 warning, 2 information, 3 question.
    for (QStyle::StandardPixmap p : {QStyle::SP_MessageBoxCritical, QStyle::SP_MessageBoxWarning,
                                     QStyle::SP_MessageBoxInformation, QStyle::SP_MessageBoxQuestion})
        icImg_ << style->standardIcon(p).pixmap(kIconSize, kIconSize);

    xBut_ = new tn::controls::OvButton(this);
    xBut_->setObjectName(QStringLiteral("xBut"));
    xBut_->setText(QStringLiteral("×"));
    xBut_->setGeometry(kButLeft, kButTop, kButSize, kButSize);
    // It stays disabled until the slide in finishes. GoIdle and SlideOut read the enabled state as
    // "at rest".
    xBut_->setEnabled(false);
    connect(xBut_, &QAbstractButton::clicked, this, [this] {
        ctlTimer_->stop();
        SlideOut();
    });

    ctlTimer_ = new QTimer(this);
    ctlTimer_->setObjectName(QStringLiteral("ctlTimer"));
    // One timer serves both the show countdown and the idle timeout; each start replaces the
    // other.
    ctlTimer_->setSingleShot(true);
    connect(ctlTimer_, &QTimer::timeout, this, &popMsgForm::timerFired);
    resize(kInnerWidth, 60);
}

popMsgForm::~popMsgForm() = default;

QRect popMsgForm::textArea() const {
    const int left = kBarLeft + kBarWidth + px(60);
    // The area spans from px(60) past the bar to px(60) short of the × button.
    return QRect(left, px(60), kButLeft - (kBarLeft + kBarWidth + px(120)), height());
}

void popMsgForm::refreshForm() {
    const int areaWidth = textArea().width();
    // An empty title falls back to window text 103.
    if (mTitle.isEmpty())
        mTitle = tn::controls::windowText(mui_, 103, QStringLiteral("Information"));
    const QFontMetrics bold(popFont(true)), regular(popFont(false));
    auto boldWidth = [&](const QString& s) { return widestLine(bold, s); };
    auto regularWidth = [&](const QString& s) { return widestLine(regular, s); };
    // The wrapped strings replace the stored ones, so painting and the height use the same breaks.
    mTitle = popup::wrapText(mTitle, areaWidth, boldWidth);
    textTop_ = linesHeight(bold, mTitle) + px(180);
    MText = popup::wrapText(MText, areaWidth, regularWidth);
    // Height = message lines + the title block (title lines plus px(180)) + a px(120) bottom
    // margin; the width is fixed.
    const int h = linesHeight(regular, MText) + textTop_ + px(120);
    resize(kInnerWidth, h);
    leftBar_->setGeometry(kBarLeft, kBarTop, kBarWidth, qMax(0, h - px(30)));
    update();
}

void popMsgForm::setIcon(qint32 icon) {
    int index = -1;
    switch (icon) {
    case PopCritical:
        index = 0;
        break;
    case PopQuestion:
        index = 3;
        break;
    case PopExclamation:
        index = 1;
        break;
    case PopInformation:
        index = 2;
        break;
    default:
        break;
    }
    // PopNoIcon and any value not listed clear the label.
    if (index < 0)
        icon_->clear();
    else
        icon_->setPixmap(icImg_[index]);
}

bool popMsgForm::hasIcon() const {
    return !icon_->pixmap().isNull();
}

void popMsgForm::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect area = textArea();
    // Each CRLF line is drawn at its baseline and steps down by the line height, matching
    // linesHeight.
    auto print = [&](const QString& text, int y) {
        const QFontMetrics m(p.font());
        for (const QString& line : text.split(QStringLiteral("\r\n"))) {
            p.drawText(area.x(), y + m.ascent(), line);
            y += m.height();
        }
    };
    p.setFont(popFont(true));
    p.setPen(Qt::black);
    print(mTitle, area.y());
    p.setFont(popFont(false));
    p.setPen(QColor(64, 64, 64));
    print(MText, textTop_);
    p.setPen(QColor(128, 128, 128));
    p.drawRect(0, 0, width() - 1, height() - 1);
}

bool popMsgForm::sliding() const {
    return animation_ != nullptr;
}

int popMsgForm::countdownMs() const {
    return ctlTimer_->isActive() ? ctlTimer_->interval() : -1;
}

void popMsgForm::slide(int from, int to, int durationMs, const std::function<void()>& done) {
    delete animation_;
    // The position follows the clock, so the slide takes as long on any machine.
    animation_ = new QVariantAnimation(this);
    animation_->setStartValue(0);
    animation_->setEndValue(durationMs);
    animation_->setDuration(durationMs);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this, from, to, durationMs](const QVariant& v) {
        move(x(), popup::slideTop(from, to, v.toInt(), durationMs));
    });
    connect(animation_, &QVariantAnimation::finished, this, [this, to, done] {
        move(x(), to);
        // deleteLater, because this code runs inside the animation's own signal.
        animation_->deleteLater();
        animation_ = nullptr;
        // The pointer is cleared before done runs, so sliding() is false inside it, even when done
        // closes the window.
        done();
    });
    animation_->start();
}

void popMsgForm::slideIn(const QRect& resting, int screenBottom, int showSeconds) {
    ctlTimer_->stop();
    resize(resting.size());
    leftBar_->setGeometry(kBarLeft, kBarTop, kBarWidth, qMax(0, resting.height() - px(30)));
    // It starts px(90) below the screen's bottom, out of sight, and slides up to its resting top.
    move(resting.x(), screenBottom + px(90));
    xBut_->setEnabled(false);
    show();
    raise();
    slide(y(), resting.y(), kSlideInMs, [this, showSeconds] {
        xBut_->setEnabled(true);
        // showSeconds 0 starts no countdown.
        if (showSeconds > 0)
            ctlTimer_->start(showSeconds * 1000);
        Q_EMIT slidIn();
    });
}

void popMsgForm::GoIdle() {
    // Clicks while sliding, and repeated clicks, change nothing.
    if (state_ == Idle || state_ == Closing || !xBut_->isEnabled())
        return;
    ctlTimer_->stop();
    state_ = Idle;
    // An MIdleTimeout of 0 leaves the window open until it is closed.
    if (MIdleTimeout > 0)
        ctlTimer_->start(1000 * MIdleTimeout);
}

void popMsgForm::timerFired() {
    // A timeout after closing has begun is ignored.
    if (state_ == Showing || state_ == Idle)
        SlideOut();
}

void popMsgForm::SlideOut() {
    // Returns only while a slide is running and the button is disabled, i.e. during a slide in or
    // out.
    if (!xBut_->isEnabled() && sliding())
        return;
    ctlTimer_->stop();
    xBut_->setEnabled(false);
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    // bottom() + 1 is the first row below the screen; without a screen, the window's own bottom
    // edge is used.
    const int bottom = s ? s->geometry().bottom() + 1 : y() + height();
    // Ends 2 pixels below the screen and closes, which deletes the form.
    slide(y(), bottom + 2, kSlideOutMs, [this] { close(); });
}

void popMsgForm::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton)
        GoIdle();
}

void popMsgForm::closeEvent(QCloseEvent* e) {
    // Marked Closing first, so openWindows and GoIdle skip this form from now on.
    state_ = Closing;
    ctlTimer_->stop();
    if (animation_)
        animation_->stop();
    e->accept();
}

popMsgClass::popMsgClass(const tn::lang::clsMUI* mui, QObject* parent) : QObject(parent), mui_(mui) {
    ResetDefaultValues();
}

popMsgClass::~popMsgClass() {
    DestroyAll();
}

void popMsgClass::setShowTime(int seconds) {
    // For example, 90 becomes 60 and -5 becomes 0.
    showTime_ = qint16(qBound(0, seconds, 60));
}

void popMsgClass::setIdleTimeout(int seconds) {
    idleTimeout_ = qint16(qBound(0, seconds, 60));
}

void popMsgClass::ResetDefaultValues() {
    Title = QStringLiteral("Information");
    Text.clear();
    Icon = PopInformation;
    showTime_ = 10;
    idleTimeout_ = 60;
    MsgParams = QVariant();
}

popMsgForm* popMsgClass::PopMessage() {
    auto* form = new popMsgForm(mui_);
    form->mTitle = Title;
    form->MText = Text;
    form->MIdleTimeout = idleTimeout_;
    form->refreshForm();
    form->setIcon(Icon);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect full = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    const QRect work = screen ? screen->availableGeometry() : full;
    const QRect resting = popup::restingRect(full, work, form->size());
    // Drops entries whose forms were already deleted, as their QPointers are now null.
    windows_.removeAll(nullptr);
    windows_ << form;
    form->slideIn(resting, full.y() + full.height(), showTime_);
    return form;
}

void popMsgClass::DestroyAll() {
    // Newest first; entries already deleted are skipped.
    for (qsizetype i = windows_.size() - 1; i >= 0; --i)
        if (popMsgForm* w = windows_[i])
            delete w;
    windows_.clear();
}

QList<popMsgForm*> popMsgClass::openWindows() const {
    QList<popMsgForm*> open;
    for (const QPointer<popMsgForm>& w : windows_)
        if (w && w->state() != popMsgForm::Closing)
            open << w.data();
    return open;
}

void setPopMsgService(popMsgClass* s) {
    // Only a weak reference is stored; the caller keeps ownership.
    service() = s;
}

popMsgClass* popMsgService() {
    return service().data();
}

void ShowPopMessage(const QString& text, qint32 icon, const QString& title, qint16 showTime) {
    popMsgClass* s = service().data();
    if (!s)
        return;
    // Each call starts from the defaults, so an earlier message's values do not carry over. An
    // empty title then replaces "Information" and falls back to window text 103 in refreshForm.
    s->ResetDefaultValues();
    s->setShowTime(showTime);
    s->Icon = icon;
    s->Title = title;
    s->Text = text;
    s->PopMessage();
}

} // namespace tn::desktop
