#pragma once
// filterForm: the modal editor of a saved filter. A name and eleven condition rows (one per library field,
// joined all by AND or all by OR, each optionally negated), or in expert mode a condition typed in SQLite's
// syntax; Test runs the statement on the library, OK stores it with the state of the controls.
#include "desktop/filters/FilterSql.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace tn::lang {
class clsMUI;
}
namespace tn::db {
class Database;
}

namespace tn::desktop {

// How the editor talks to the user where it must wait for an answer; tests give their own.
struct FilterPrompts {
    // A message box: icon 16 critical, 48 exclamation, 64 information.
    std::function<void(QWidget* owner, const QString& text, const QString& title, int icon)> message;
    // A Yes/No question with the exclamation icon; true for Yes.
    std::function<bool(QWidget* owner, const QString& text, const QString& title)> ask;
};
FilterPrompts FilterBoxPrompts();

class filterForm : public QDialog {
    Q_OBJECT
public:
    // `db` is the library connection (the one whose saved-filter guard admits the file tables only).
    explicit filterForm(db::Database* db, const lang::clsMUI* mui = nullptr, QWidget* parent = nullptr,
                        FilterPrompts prompts = FilterBoxPrompts());
    ~filterForm() override;

    // Fills the window from the stored filter; an id without a row leaves a new, empty filter.
    void loadFilter(qint64 id);
    // True once OK stored the filter.
    bool FilterSaved = false;

    // The buttons.
    void swMode_Click();
    void testBUT_Click();
    void okBut_Click();
    void closeBut_Click();

    // The state of the controls as stored with the filter, and setting the controls from it.
    QString SaveControlState() const;
    void RestoreControlState(const QString& data);
    // What the rows hold now.
    FilterRows rows() const;
    bool expertMode() const;
    qint64 currentFilterId() const { return currentId_; }

    // Controls, by their control names (also their object names).
    QLineEdit* fltName() const { return fltName_; }
    QComboBox* cmbCondition(int i) const { return cmbCondition_[i]; }
    QCheckBox* ckNOT(int i) const { return ckNOT_[i]; }
    QLineEdit* fTxt(int i) const { return fTxt_[i]; }
    QComboBox* cmbGenre() const { return cmbGenre_; }
    QDateEdit* dtI(int p) const { return dtI_[p]; }
    QDateEdit* dtF(int p) const { return dtF_[p]; }
    QLineEdit* dtDays(int p) const { return dtDays_[p]; }
    QLabel* dtAnd(int p) const { return dtAnd_[p]; }
    QLineEdit* szTxt() const { return szTxt_; }
    QComboBox* cmbFSize() const { return cmbFSize_; }
    QLineEdit* qTxt() const { return qTxt_; }
    QLineEdit* dTxt() const { return dTxt_; }
    QComboBox* cmbLogic() const { return cmbLogic_; }
    QLabel* logLbl() const { return logLbl_; }
    QFrame* sqlFrame() const { return sqlFrame_; }
    QPlainTextEdit* fSQL() const { return fSQL_; }
    QPushButton* swMode() const { return swMode_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildWindow();
    void Form_Load();
    void ResetEditor();
    void cmbCondition_Click(int i);
    void ckNOT_Click(int i);
    void cmbLogic_Click();
    void RefreshPreview();
    // Produces the statement of the current mode and checks it; false (with its message shown) when it fails.
    bool ValidateSQL(QString* statement);
    // The field checks when a value field is left.
    void checkField(QLineEdit* field);
    QString text(int number, const QString& english) const;
    QStringList fieldLabels() const;
    QWidget* controlOf(const QString& name, int index) const;

    db::Database* db_;
    const lang::clsMUI* mui_;
    FilterPrompts prompts_;
    bool loading_ = false;
    bool checking_ = false;
    qint64 currentId_ = 0;

    QLabel* Label5_;
    QLineEdit* fltName_;
    QLabel* lblField_[kFilterRows];
    QComboBox* cmbCondition_[kFilterRows];
    QCheckBox* ckNOT_[kFilterRows];
    QLineEdit* fTxt_[4];
    QLabel* yrLbl_;
    QLabel* szLbl_;
    QComboBox* cmbGenre_;
    QDateEdit* dtI_[2];
    QDateEdit* dtF_[2];
    QLabel* dtAnd_[2];
    QLineEdit* dtDays_[2];
    QLineEdit* szTxt_;
    QComboBox* cmbFSize_;
    QLineEdit* qTxt_;
    QLabel* qLbl_;
    QLineEdit* dTxt_;
    QLabel* dLbl_;
    QLabel* logicLbl_;
    QComboBox* cmbLogic_;
    QLabel* logLbl_;
    QFrame* sqlFrame_;
    QPlainTextEdit* fSQL_;
    QPushButton* swMode_;
    QPushButton* testBUT_;
    QPushButton* okBut_;
    QPushButton* closeBut_;
};

} // namespace tn::desktop
