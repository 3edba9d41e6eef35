#pragma once
// The system check: whether the machine has what the desktop needs (a supported system, the tag writer, the
// MP3 and WMA encoders, the MP3 and WMA decoders and the audio-CD library), one coloured line each, and a
// result line that sums them up.
#include <QDialog>
#include <QList>
#include <QString>

#include <optional>

class QLabel;
class QPushButton;
class QTreeWidget;

namespace tn::lang {
class clsMUI;
}

namespace tn::desktop {

// What the components tell; an empty optional is a component that could not be created.
struct SystemFacts {
    struct Os {
        QString osID, osName;
    };
    struct Audio {
        bool wmpInstalled = false;
        QString wmpVersion;
        bool lameInstalled = false;
        QString lameVersion;
        bool wmEncoderInstalled = false;
    };
    struct Decoders {
        bool mp3 = false, wma = false;
        QString missingFilters; // one per line, CR LF between
    };
    std::optional<Os> os;
    std::optional<Audio> audio;
    std::optional<Decoders> decoders;
    std::optional<QString> cdLibraryVersion;
};
// Asks the components of this machine.
SystemFacts probeSystem();

enum CheckStatus { CheckOK = 0, CheckWarning = 1, CheckError = 2 };

struct CheckLine {
    QString label, value;
    int status = CheckOK;
};

struct CheckReport {
    QList<CheckLine> lines; // blank lines end each group
    int result = CheckOK;   // 0 no problems, 1 warnings, 2 errors
};

// The lines and the result for these facts, with the language's texts.
CheckReport CheckSystem(const SystemFacts& facts, const tn::lang::clsMUI& mui);

class sysInfoForm : public QDialog {
    Q_OBJECT
public:
    // Fills itself from `facts`, or from this machine when none are given.
    explicit sysInfoForm(const tn::lang::clsMUI& mui, const std::optional<SystemFacts>& facts = std::nullopt,
                         QWidget* parent = nullptr);

    // The result of the check the window shows.
    int result() const { return result_; }

    QTreeWidget* llist() const { return llist_; }
    QLabel* msg(int index) const { return msg_[index]; }

private:
    void AddLine(const CheckLine& line);

    QTreeWidget* llist_;
    QLabel* msg_[2];
    QPushButton* closeBut_;
    int result_ = CheckOK;
};

} // namespace tn::desktop
