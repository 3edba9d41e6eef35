#pragma once
// selForm: the user picks a value from a list or types one. The caller fills the list (texts with an item
// number as Qt::UserRole data), may preset the value box, shows the dialog modally and reads DialogResult,
// the value's text and its tag: the item number of the last entry picked from the list.
#include <QDialog>

class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace tn::lang {
class clsMUI;
}

namespace tn::desktop {

class selForm : public QDialog {
    Q_OBJECT
public:
    explicit selForm(const tn::lang::clsMUI* mui = nullptr, QWidget* parent = nullptr);

    // 1 after OK, 2 otherwise.
    qint32 DialogResult = 2;

    QGroupBox* Frame1() const { return Frame1_; }
    QListWidget* sList() const { return sList_; }
    QLineEdit* Value() const { return Value_; }
    // The value's tag text: the item number of the last entry picked, as decimal text.
    QString ValueTag() const;
    void setValueTag(const QString& tag);

protected:
    void showEvent(QShowEvent* event) override;
    void accept() override;
    void reject() override;

private:
    void pick();

    QGroupBox* Frame1_;
    QListWidget* sList_;
    QLineEdit* Value_;
    QPushButton* okBut_;
    QPushButton* cancelBUT_;
    bool firstActivation_ = true;
};

} // namespace tn::desktop
