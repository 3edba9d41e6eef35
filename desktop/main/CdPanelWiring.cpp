// The main window's side of the audio-CD panel: the watcher's news, and the panel's way to the micro player.
#include "desktop/cdpanel/CdPanel.h"
#include "desktop/main/MainForm.h"
#include "desktop/services/AppSettings.h"
#include "desktop/services/PopMsg.h"
#include "microplayer/uPlayer.h"
#include "shared/lang/MUI.h"

namespace tn::desktop {

void mainForm::wireCdPanel() {
    CdPanelServices& services = acdFrame_->services();
    services.play = [this](const QString& media, const QString& title, qint32 track) {
        // The player makes room for itself when it was hidden, then lists the drive and plays the track.
        if (microPlayer_->isHidden()) {
            microPlayer_->setVisible(true);
            mmPic_Resize();
        }
        QString shown = title;
        microPlayer_->LoadMedia(media, &shown, track);
    };
}

void mainForm::CDSniff_AudioCdIN() {
    requestTreeBuild(TS_CDS);
    if (appSettings().MsgNewAudioCD && mui_)
        ShowPopMessage(mui_->Text(17), PopInformation, mui_->Text(18), 10);
}

void mainForm::CDSniff_AudioCdOUT() { requestTreeBuild(TS_CDS); }

} // namespace tn::desktop
