// The main window's side of the audio-CD panel: the watcher's news, and the panel's ways to the CD-database
// lookup, the rip wizard and the micro player.
#include "desktop/cdpanel/CdPanel.h"
#include "desktop/cdrip/CddbForm.h"
#include "desktop/cdrip/RipWizForm.h"
#include "desktop/main/MainForm.h"
#include "desktop/services/AppSettings.h"
#include "desktop/services/PopMsg.h"
#include "shared/lang/MUI.h"
#include "utility/cdaudio/CdWatcher.h"

#include <QTimer>

#include <cstring>
#include <utility>

namespace tn::desktop {

void mainForm::wireCdPanel() {
    CdPanelServices& services = acdFrame_->services();
    services.lookup = [this](QWidget* owner, const QString& query) {
        CdLookupResult r;
        if (!mui_)
            return r;
        cddbForm form(*mui_, owner);
        form.setCDDBQuery(query);
        form.exec();
        r.LookupSucceeded = form.LookupSucceeded;
        if (r.LookupSucceeded) {
            r.CDI_ARTIST = form.CDI_ARTIST();
            r.CDI_ALBUM = form.CDI_ALBUM();
            r.CDI_YEAR = form.CDI_YEAR();
            r.CDI_GENREDESC = form.CDI_GENREDESC();
            r.CDI_CATEGORY = form.CDI_CATEGORY();
            for (int i = 0; i < kMaxCddbTracksPerDisc; ++i)
                r.CDI_TRACK.append(form.CDI_TRACK(i));
        }
        return r;
    };
    services.rip = [this](QWidget* owner, const CdRipRequest& r) {
        if (!mui_)
            return;
        ripWizForm wizard(*mui_, mediaLib_.get(), owner);
        wizard.CDAlbum = r.CDAlbum;
        wizard.CDArtist = r.CDArtist;
        wizard.CDYear = r.CDYear;
        wizard.CDGenreID = r.CDGenreID;
        wizard.CDGenreDesc = r.CDGenreDesc;
        wizard.CDDriveIndex = r.CDDriveIndex;
        // The wizard takes tracks 1 .. 199.
        const int count = qMin(int(r.CDTrackCount), kMaxRipTracks - 1);
        for (int k = 1; k <= count; ++k) {
            wizard.setCDTrackName(k, r.CDTrackName.value(k - 1));
            wizard.setCDTrackNumber(k, r.CDTrackNumber.value(k - 1));
        }
        wizard.CDTrackCount = count;
        wizard.exec();
    };
    services.play = [this](const QString& media, const QString& title, qint32 track) {
        PlayInMicroPlayer(media, title, track);
    };
}

void mainForm::CDSniff_AudioCdIN() {
    requestTreeBuild(TS_CDS);
    if (appSettings().MsgNewAudioCD && mui_)
        ShowPopMessage(mui_->Text(17), PopInformation, mui_->Text(18), 10);
}

void mainForm::CDSniff_AudioCdOUT() { requestTreeBuild(TS_CDS); }

void mainForm::CDSniff_ImageUnreadable(const utility::UnreadableImage& image) {
    if (!mui_)
        return;
    const QString system = image.systemError != 0 ? QString::fromLocal8Bit(std::strerror(image.systemError)) : QString();
    QString why;
    switch (image.fault) {
    case utility::UnreadableImage::Unreadable:
        why = system.isEmpty() ? mui_->Text(7161) : mui_->Text(7162, {system});
        break;
    // A sheet that names another data file is told with both names: the image is read from the file named as
    // its sheet, which is the one at fault.
    case utility::UnreadableImage::DataMissing:
        why = image.named.isEmpty() ? mui_->Text(7163, {image.file}) : mui_->Text(7167, {image.file, image.named});
        break;
    case utility::UnreadableImage::DataUnreadable:
        why = image.named.isEmpty() ? mui_->Text(7164, {image.file, system})
                                    : mui_->Text(7168, {image.file, system, image.named});
        break;
    case utility::UnreadableImage::TrackPastEnd:
        why = mui_->Text(7165, {image.track});
        break;
    case utility::UnreadableImage::NoAudio:
        why = mui_->Text(7166);
        break;
    }
    // Pop-ups shown at once lie on one another: the images found by one look at the drives are named in one.
    if (unreadableImages_.isEmpty())
        QTimer::singleShot(0, this, [this] {
            const QStringList images = std::exchange(unreadableImages_, {});
            if (!images.isEmpty())
                ShowPopMessage(images.join(QStringLiteral("\r\n\r\n")), PopExclamation, mui_->Text(18), 10);
        });
    unreadableImages_ << mui_->Text(7160, {image.image, why});
}

} // namespace tn::desktop
