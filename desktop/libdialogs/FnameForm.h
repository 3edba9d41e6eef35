#pragma once
// fnameForm: the user enters a file-name pattern of free text and tags ("%N" track, "%T" title, "%A" artist,
// "%B" album, "%Y" year). OK takes it only when it holds at least one tag; the caller reads the pattern
// exactly as typed.
#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tn::lang {
class clsMUI;
}

namespace tn::desktop {

// Whether the pattern holds at least one of the tags, in any letter case.
bool HasNameTag(const QString& pattern);

class fnameForm : public QDialog {
    Q_OBJECT
public:
    using Report = std::function<void(QWidget* parent, const QString& text, const QString& title)>;
    // `reportMissingTags` tells the user that the pattern holds no tag (a warning box when not given).
    explicit fnameForm(const tn::lang::clsMUI* mui = nullptr, QWidget* parent = nullptr,
                       Report reportMissingTags = {});

    // 1 after an accepted OK, 2 otherwise.
    qint32 DialogResult = 2;

    QLineEdit* Result() const { return Result_; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void accept() override;
    void reject() override;

private:
    Report report_;
    QLineEdit* Result_;
    QPushButton* okBut_;
    QPushButton* cancelBUT_;
    bool firstActivation_ = true;
};

} // namespace tn::desktop
