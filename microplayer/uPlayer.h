#pragma once
// The micro player: seven buttons, a title and time display, a progress bar, a volume bar and an optional
// playlist, over one player object. Child widgets are named by their control names ("mpButton(3)"), so the
// language engine's control keys reach them. Sizes are the design's twips at 15 to a pixel.
#include "microplayer/ClsMPlayer.h"
#include "microplayer/Icons.h"

#include <QWidget>

class QLabel;
class QTimer;
class QTreeWidget;

namespace tn::controls {
class OvButton;
class OvGradFrame;
class OvProgressBar;
class PropertyBag;
} // namespace tn::controls

namespace tn::microplayer {

class VolumeBar;

class uPlayer : public QWidget {
    Q_OBJECT
public:
    explicit uPlayer(QWidget* parent = nullptr, clsMPlayer::Clock clock = {});
    ~uPlayer() override;

    bool ShowPLaylist() const { return showPlaylist_; }
    void setShowPLaylist(bool show);
    void Reset();
    // Loads a file or a CD drive's tracks into the playlist and plays the chosen entry. `tTitle` (may be
    // null) gets the title used for a file when it was empty.
    void LoadMedia(const QString& pMedia, QString* tTitle = nullptr, qint32 cdTrackNr = 0, bool appendFile = false);

    void ReadProperties(const controls::PropertyBag& bag);
    controls::PropertyBag WriteProperties() const;

    // What tests and the host may look at.
    QTreeWidget* playlist() const { return plList_; }
    QString listTag() const { return listTag_; }
    clsMPlayer* player() const { return mpClass_; }

Q_SIGNALS:
    // The Close button: a handler that sets cancelStop to non-zero keeps playback running. Connect directly.
    void ClosePlayer(qint16& cancelStop);
    void TogglePlaylist();
    void Resize();
    // A saved property changed (its key), so the host saves it again.
    void PropertyChanged(const QString& key);

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void mpButtonClick(int index);
    void PlaySelected();
    QPixmap ButtonImage(int index, bool enabled) const;
    void UpdateDisplay(bool playing);
    void DrawVolume(float percent);
    QString FitTitle(const QString& text) const;
    void ShowMessage(const QString& text);
    void layoutPass();
    void onTimer();
    int selectedIndex() const;
    void selectIndex(int index);

    std::shared_ptr<const IconSet> icons_;
    clsMPlayer* mpClass_;
    bool showPlaylist_ = false;
    bool inLayout_ = false;
    QString listTag_;

    controls::OvGradFrame* mpInterface_;
    controls::OvGradFrame* mpDisplay_;
    QLabel* mpTitle_;
    QLabel* mpTime_;
    controls::OvProgressBar* mpPBar_;
    controls::OvButton* mpButton_[7];
    VolumeBar* volCTL_;
    controls::OvGradFrame* mpBack_;
    QTreeWidget* plList_;
    QTimer* pTimer_;
};

// The volume bar: draws a level, and turns a drag with the left button into a new level.
class VolumeBar : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    float level() const { return level_; }
    void draw(float percent);

Q_SIGNALS:
    void dragged(float percent);

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;

private:
    float level_ = 0;
};

} // namespace tn::microplayer
