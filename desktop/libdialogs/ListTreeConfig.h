#pragma once
// listTreeConfig: a check-box list of the file list's columns or of the library tree's sections. OK writes
// the choices into the in-memory settings (the caller applies them to the list or the tree and the settings
// store saves them); the first column and the library section always stay on.
#include <QDialog>

class QLabel;
class QListWidget;
class QPushButton;

namespace tn::lang {
class clsMUI;
}

namespace tn::desktop {

struct AppSettings;

class listTreeConfig : public QDialog {
    Q_OBJECT
public:
    enum { ListColumns = 0, TreeSections = 1 };

    explicit listTreeConfig(AppSettings& settings, const tn::lang::clsMUI* mui = nullptr,
                            QWidget* parent = nullptr);

    // 0 list columns (the initial value), 1 tree sections; any other value is ignored. Set it before the
    // window is shown.
    qint32 SelectionType() const { return selectionType_; }
    void setSelectionType(qint32 type);

    // 1 after OK, 2 otherwise.
    qint32 DialogResult = 2;

    QListWidget* List1() const { return List1_; }

protected:
    void showEvent(QShowEvent* event) override;
    void accept() override;
    void reject() override;

private:
    void load();

    AppSettings& settings_;
    const tn::lang::clsMUI* mui_;
    qint32 selectionType_ = ListColumns;
    bool loaded_ = false;
    bool filling_ = false;
    QLabel* Title_;
    QListWidget* List1_;
    QPushButton* okBut_;
    QPushButton* cancelBUT_;
};

} // namespace tn::desktop
