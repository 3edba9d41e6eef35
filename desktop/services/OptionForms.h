#pragma once
// optionForm: the user picks one of several alternatives. propMForm: a summary of several selected files.
#include <QDialog>
#include <QList>

class QLabel;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace tn::lang {
class clsMUI;
}

namespace tn::desktop {

class optionForm : public QDialog {
    Q_OBJECT
public:
    explicit optionForm(const tn::lang::clsMUI* mui = nullptr, QWidget* parent = nullptr);

    // Adds one alternative below the last one; the first is checked again, so preselect after the last Add.
    void Add(const QString& caption);
    // The first checked alternative; 0 when none is.
    qint32 OptionSelected() const;
    // Checks that alternative; an index outside the list is ignored.
    void setOptionSelected(qint32 index);
    // 1 after OK, 2 after Cancel, 0 when the window was closed otherwise.
    qint32 DialogResult = 0;

    QRadioButton* opt(int index) const { return opt_.value(index); }
    int count() const { return count_; }

protected:
    // Esc is the Cancel button's key, as Enter is OK's.
    void keyPressEvent(QKeyEvent* event) override;

private:
    QList<QRadioButton*> opt_;
    int count_ = 0;
    QPushButton* okBut_;
    QPushButton* cancelBUT_;
};

class propMForm : public QDialog {
    Q_OBJECT
public:
    explicit propMForm(const tn::lang::clsMUI* mui = nullptr, QWidget* parent = nullptr);

    // Filled by the caller: the file names and the values beside "Files:", "Size:" and "Duration:".
    QListWidget* flist() const { return flist_; }
    QLabel* info(int index) const { return info_[index]; }

private:
    QListWidget* flist_;
    QLabel* info_[3];
};

} // namespace tn::desktop
