#pragma once
// Pop-up notifications: small windows that slide up at the bottom right of the screen, stay on top without
// taking the focus, and close by themselves.
#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>

class QLabel;
class QTimer;
class QVariantAnimation;

namespace tn::lang {
class clsMUI;
}
namespace tn::controls {
class OvButton;
class OvGradFrame;
} // namespace tn::controls

namespace tn::desktop {

// The geometry of a notification, in pixels, as pure functions of the screen.
namespace popup {
// The height of the bars at the bottom of the screen: what the work area leaves below it; 0 when the bars
// stand elsewhere or the work area is unknown.
int taskbarOffset(const QRect& screen, const QRect& workArea);
// Where a window of this size rests: flush with the screen's right edge, its bottom on the bottom bars (or
// the screen's bottom). A window taller than the screen is cut to the screen's height.
QRect restingRect(const QRect& screen, const QRect& workArea, const QSize& window);
// The top while sliding from `from` to `to` over `durationMs`, `elapsedMs` into it (a steady pace; a
// duration of 0 or less is there at once).
int slideTop(int from, int to, qint64 elapsedMs, int durationMs);
// The text with line breaks ("\r\n") so that no line is wider than maxWidth; existing breaks stay, empty
// lines stay, and a single word wider than the line stands alone, uncut.
QString wrapText(const QString& text, int maxWidth, const std::function<int(const QString&)>& widthOf);
} // namespace popup

enum PopIcon { PopNoIcon = 0, PopCritical = 16, PopQuestion = 32, PopExclamation = 48, PopInformation = 64 };

// One notification window.
class popMsgForm : public QWidget {
    Q_OBJECT
public:
    enum State { Closing = 0, Showing = 1, Idle = 2 };

    explicit popMsgForm(const tn::lang::clsMUI* mui = nullptr);
    ~popMsgForm() override;

    QString mTitle;
    QString MText;
    qint16 MIdleTimeout = 60;

    // Lays the window out for its title and message.
    void refreshForm();
    void setIcon(qint32 icon);
    // Slides in to the resting place, then counts down `showSeconds` (0: stays until clicked or closed).
    void slideIn(const QRect& resting, int screenBottom, int showSeconds);

    State state() const { return state_; }
    bool sliding() const;
    int countdownMs() const; // the running countdown's length; -1 when none runs
    QRect textArea() const;  // where the title and message are drawn
    bool hasIcon() const;

    void GoIdle();
    void SlideOut();

    static constexpr int kSlideInMs = 300;
    static constexpr int kSlideOutMs = 250;

Q_SIGNALS:
    void slidIn();

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void closeEvent(QCloseEvent*) override;

private:
    void slide(int from, int to, int durationMs, const std::function<void()>& done);
    void timerFired();

    const tn::lang::clsMUI* mui_;
    tn::controls::OvGradFrame* leftBar_;
    QLabel* icon_;
    tn::controls::OvButton* xBut_;
    QTimer* ctlTimer_;
    QVariantAnimation* animation_ = nullptr;
    State state_ = Showing;
    int textTop_ = 0;
    QList<QPixmap> icImg_;
};

// The notification service: the values of the next notification and the windows it opened.
class popMsgClass : public QObject {
    Q_OBJECT
public:
    explicit popMsgClass(const tn::lang::clsMUI* mui = nullptr, QObject* parent = nullptr);
    ~popMsgClass() override;

    QString Title;
    QString Text;
    qint32 Icon = PopInformation;
    QVariant MsgParams;
    qint16 ShowTime() const { return showTime_; }
    void setShowTime(int seconds); // clamped to 0..60
    qint16 IdleTimeout() const { return idleTimeout_; }
    void setIdleTimeout(int seconds); // clamped to 0..60

    // Opens one notification with the current values; it slides in by itself.
    popMsgForm* PopMessage();
    void ResetDefaultValues();
    // Closes every open notification, newest first.
    void DestroyAll();
    // The notifications still open, oldest first; a closed one is gone from the list.
    QList<popMsgForm*> openWindows() const;

private:
    const tn::lang::clsMUI* mui_;
    qint16 showTime_ = 10;
    qint16 idleTimeout_ = 60;
    QList<QPointer<popMsgForm>> windows_;
};

// The program's one notification service (held weakly: once it is gone, ShowPopMessage shows nothing).
void setPopMsgService(popMsgClass* service);
popMsgClass* popMsgService();
// Shows one notification through the program's service with these values and its defaults for the rest.
void ShowPopMessage(const QString& text, qint32 icon = PopInformation, const QString& title = QString(),
                    qint16 showTime = 10);

} // namespace tn::desktop
