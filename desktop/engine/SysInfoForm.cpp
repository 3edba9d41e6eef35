/*
 * Runs the system check and shows it. probeSystem asks each component of this machine for its
 * facts. CheckSystem turns those facts into labelled lines, each with a status, plus an overall
 * result. sysInfoForm lists the lines with the value column coloured by status, and writes the
 * result line below in the result's colour. CheckSystem only reads the facts and the language's
 * texts, so it can be given made-up facts; the window probes the machine only when it is given
 * none.
 */
#include "desktop/engine/SysInfoForm.h"

#include "audio/decoder/DSADecoder.h"
#include "audio/syscom/SysCom.h"
#include "shared/colors/Colors.h"
#include "shared/lang/MUI.h"
#include "utility/cdaudio/CdRipper.h"
#include "utility/controls/Twips.h"
#include "utility/system/System.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

namespace tn::desktop {

namespace {

// The text of the Windows line: the key the other programs' texts left free.
constexpr int kSystemLineText = 7003;

constexpr qint32 kStatusColor[3] = {0x404040, 0x0D88D5, 0x0000FF};
constexpr qint32 kWarningResultColor = 0x225CBE;
constexpr qint32 kErrorResultColor = 0x0000FF;

// The value for an installed component: the two language texts lowercased around the version, with
// single spaces between.
QString installedText(const tn::lang::clsMUI& mui, const QString& version) {
    return mui.Text(120).toLower() + u' ' + version + u' ' + mui.Text(117).toLower();
}

using tn::controls::px;

} // namespace

// Sets each of the four optionals, so the error lines in CheckSystem can only come from facts
// passed in by a caller.
SystemFacts probeSystem() {
    SystemFacts facts;
    const tn::shared::OSINFO_TYPE os = tn::utility::ovkSystem().sysOSInfo();
    facts.os = SystemFacts::Os{os.osID, os.osName};
    const tn::audio::ovSysCom com;
    facts.audio = SystemFacts::Audio{com.WMPInstalled(), com.WMPVersion(), com.LameInstalled(),
                                     com.LameVersion(), com.WMEncoderInstalled()};
    const tn::audio::ovDSADecoder decoder;
    facts.decoders =
        SystemFacts::Decoders{decoder.MP3DecAvailable(), decoder.WMADecAvailable(), decoder.MissingFilters()};
    facts.cdLibraryVersion = tn::utility::CdRipper().Version();
    return facts;
}

CheckReport CheckSystem(const SystemFacts& facts, const tn::lang::clsMUI& mui) {
    CheckReport report;
    auto add = [&report](const QString& label, const QString& value, int status) {
        report.lines.append({label, value, status});
    };
    // A separator row; its OK status keeps it out of the warning and error counts.
    auto blank = [&add] { add({}, {}, CheckOK); };

    if (!facts.os) {
        add(mui.Text(118), mui.Text(119), CheckError);
    } else {
        // Only the first five characters of the id are compared, so an id such as "WIN98SE" also
        // counts as old and gets a warning.
        const QString id = facts.os->osID.left(5);
        const bool old = id == u"WIN32" || id == u"WIN95" || id == u"WIN98";
        add(mui.Text(kSystemLineText), facts.os->osName, old ? CheckWarning : CheckOK);
    }
    blank();

    if (!facts.audio) {
        add(mui.Text(125), mui.Text(119), CheckError);
    } else {
        const SystemFacts::Audio& a = *facts.audio;
        // What writes the WMA tags here, named for what it is.
        const QString tagWriter = QStringLiteral("WMA tag writer");
        if (a.wmpInstalled)
            add(tagWriter, installedText(mui, a.wmpVersion), CheckOK);
        else
            add(tagWriter, mui.Text(119), CheckWarning);
        blank();
        if (a.lameInstalled)
            add(mui.Text(123), installedText(mui, a.lameVersion), CheckOK);
        else
            add(mui.Text(123), mui.Text(119), CheckWarning);
        add(mui.Text(124), mui.Text(a.wmEncoderInstalled ? 121 : 122),
            a.wmEncoderInstalled ? CheckOK : CheckWarning);
    }
    blank();

    if (!facts.decoders) {
        add(mui.Text(131), mui.Text(119), CheckError);
    } else {
        const SystemFacts::Decoders& d = *facts.decoders;
        add(mui.Text(126), mui.Text(d.mp3 ? 127 : 128), d.mp3 ? CheckOK : CheckWarning);
        add(mui.Text(129), mui.Text(d.wma ? 127 : 128), d.wma ? CheckOK : CheckWarning);
        // The missing filters are listed only when neither decoder is available. Their CR LF pairs
        // become commas so the list fits on one row, e.g. "A\r\nB" shows as "A, B".
        if (!d.mp3 && !d.wma)
            add(QStringLiteral("  - ") + mui.Text(130),
                QString(d.missingFilters).replace(QStringLiteral("\r\n"), QStringLiteral(", ")),
                CheckWarning);
    }
    blank();

    // Three cases: no version at all means the library could not be asked (error), an empty
    // version means it answered without one (warning), and any other text is shown as installed.
    if (!facts.cdLibraryVersion) {
        add(mui.Text(133), mui.Text(119), CheckError);
    } else if (!facts.cdLibraryVersion->isEmpty()) {
        add(mui.Text(132), installedText(mui, *facts.cdLibraryVersion), CheckOK);
    } else {
        add(mui.Text(132), mui.Text(128), CheckWarning);
    }

    int warnings = 0, errors = 0;
    // Normalises every line before counting: the texts are trimmed and the status is clamped to
    // 0..2, so a status of 5 counts as an error and -1 as OK. For example, two warnings and no
    // errors give CheckWarning.
    for (CheckLine& line : report.lines) {
        line.label = line.label.trimmed();
        line.value = line.value.trimmed();
        line.status = qBound(0, line.status, 2);
        warnings += line.status == CheckWarning;
        errors += line.status == CheckError;
    }
    // Any line the program cannot work without makes the whole result an error.
    report.result = errors > 0 ? CheckError : warnings > 0 ? CheckWarning : CheckOK;
    return report;
}

sysInfoForm::sysInfoForm(const tn::lang::clsMUI& mui, const std::optional<SystemFacts>& facts,
                         QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("sysInfoForm"));
    setWindowTitle(QStringLiteral("System Information"));
    setFixedSize(px(7200), px(5400));

    llist_ = new QTreeWidget(this);
    llist_->setObjectName(QStringLiteral("llist"));
    llist_->setColumnCount(2);
    llist_->setHeaderHidden(true);
    llist_->setRootIsDecorated(false);
    llist_->setSelectionMode(QAbstractItemView::NoSelection);
    llist_->setGeometry(px(120), px(120), px(6960), px(3900));
    llist_->header()->resizeSection(0, px(3000));
    // The list only shows; the focus goes on to the close button.
    llist_->setFocusPolicy(Qt::NoFocus);

    for (int i = 0; i < 2; ++i) {
        msg_[i] = new QLabel(this);
        msg_[i]->setObjectName(QStringLiteral("msg(%1)").arg(i));
        msg_[i]->setWordWrap(true);
        msg_[i]->setGeometry(px(120), px(4110 + i * 15), px(5300), px(900));
    }
    QFont bold = msg_[0]->font();
    bold.setBold(true);
    msg_[0]->setFont(bold);
    msg_[1]->hide(); // the design's shadow of the result line; text only

    closeBut_ = new QPushButton(QStringLiteral("&Close"), this);
    closeBut_->setObjectName(QStringLiteral("closeBut"));
    closeBut_->setGeometry(px(5640), px(4800), px(1440), px(420));
    closeBut_->setDefault(true);
    connect(closeBut_, &QPushButton::clicked, this, &QDialog::hide);

    // Translates the window's texts only for a language id above zero, and does so before the
    // lines are added.
    if (mui.LCID() > 0)
        mui.SetFormLang(this);

    // Uses the given facts when there are any, else those of this machine; the stored result is
    // what result() returns.
    const CheckReport report = CheckSystem(facts ? *facts : probeSystem(), mui);
    for (const CheckLine& line : report.lines)
        AddLine(line);
    result_ = report.result;
    QPalette palette = msg_[0]->palette();
    if (result_ == CheckOK) {
        msg_[0]->setText(mui.Text(134));
        palette.setColor(QPalette::WindowText, Qt::black);
    } else if (result_ == CheckError) {
        msg_[0]->setText(mui.Text(136));
        palette.setColor(QPalette::WindowText, tn::color::toQColor(kErrorResultColor));
    } else {
        msg_[0]->setText(mui.Text(135));
        palette.setColor(QPalette::WindowText, tn::color::toQColor(kWarningResultColor));
    }
    msg_[0]->setPalette(palette);
    // Keeps the hidden copy in step with the visible result line.
    msg_[1]->setText(msg_[0]->text());
}

void sysInfoForm::AddLine(const CheckLine& line) {
    auto* item = new QTreeWidgetItem(llist_);
    // An empty label or value becomes a single space, so blank separator rows still carry text in
    // both columns.
    item->setText(0, line.label.isEmpty() ? QStringLiteral(" ") : line.label);
    item->setText(1, line.value.isEmpty() ? QStringLiteral(" ") : line.value);
    item->setForeground(1, tn::color::toQColor(kStatusColor[qBound(0, line.status, 2)]));
}

} // namespace tn::desktop
