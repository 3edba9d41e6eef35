#pragma once
// encSetForm: the modal dialog for the MP3 and WMA encoder parameters. It edits one entry of the desktop's
// encoder settings table; OK writes the entry in memory (the table is saved with the other desktop settings),
// Cancel leaves it alone.
#include "desktop/services/AppSettings.h"

#include <QDialog>

class QComboBox;
class QFrame;
class QLabel;
class QSlider;
class QTabBar;

namespace tn::lang {
class clsMUI;
}

namespace tn::desktop {

class encSetForm : public QDialog {
    Q_OBJECT
public:
    explicit encSetForm(AppSettings& settings, const tn::lang::clsMUI* mui = nullptr, QWidget* parent = nullptr);

    // Selects the page of OF_MP3 or OF_WMA and fills it from the table. There is no WAV page: any other value
    // is ignored.
    void setFileType(qint32 fileType);

private:
    int page() const;
    void tabClicked();
    void brModeClicked();
    void brValueClicked();
    void okClicked();

    AppSettings& settings_;
    const tn::lang::clsMUI* mui_;
    QTabBar* tabs_;
    QComboBox* brMode_;
    QComboBox* brValue_;
    QLabel* kbps_;
    QComboBox* channelMode_;
    QLabel* channelLabel_;
    QFrame* vbrFrame_;
    QSlider* quality_;
};

} // namespace tn::desktop
