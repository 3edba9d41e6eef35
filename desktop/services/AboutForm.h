#pragma once
// aboutForm: the about box, a borderless window with its own title bar.
#include <QDialog>

class QLabel;
class QPlainTextEdit;

namespace tn::lang {
class clsMUI;
}
namespace tn::controls {
class OvGradFrame;
}

namespace tn::desktop {

class aboutForm : public QDialog {
    Q_OBJECT
public:
    explicit aboutForm(const tn::lang::clsMUI* mui = nullptr, QWidget* parent = nullptr);

    QString titleText() const;
    QString versionText() const;
    QString creditsText() const;

private:
    tn::controls::OvGradFrame* menuBar_;
    QLabel* vrs_;
    QPlainTextEdit* text1_;
};

} // namespace tn::desktop
