#pragma once
// usrForm: a new login, or a new password for a login (the old one checked first).
#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tn::lang {
class clsMUI;
}

namespace tn::servercfg {

class Prompter;
class UserStore;

class UserDialog : public QDialog {
    Q_OBJECT
public:
    // NewUser: login and password. ChangePassword: the old password, then the new one. SetPassword: a first
    // password for a login that has no usable one (nothing old to check).
    enum class Mode { NewUser, ChangePassword, SetPassword };

    UserDialog(const tn::lang::clsMUI& lang, UserStore& store, Prompter& prompter, Mode mode,
               const QString& login, QWidget* parent = nullptr);

    bool Accepted = false;
    // The login (by loginKey()) and the new password, once accepted.
    QString login() const;
    QString password() const;

    static constexpr int kMinLength = 5;
    static constexpr int kMaxLogin = 15;

    // Why a new login is refused: language text 228 (too short), 247 (too long), 230 (a character other than
    // a to z or 0 to 9), or 0 when it is a login the dialog makes; `params` get the text's parameters.
    static int loginRefusal(const QString& login, QVariantList* params = nullptr);
    // Why a new password is refused by the one password rule: language text 218 (too short) or 246 (too
    // long), or 0; `params` get the text's parameters.
    static int passwordRefusal(const QString& password, QVariantList* params = nullptr);

private:
    void okClicked();
    void refuse(int number, const QVariantList& params, QLineEdit* field, bool exclamation);

    const tn::lang::clsMUI& lang_;
    UserStore& store_;
    Prompter& prompter_;
    Mode mode_;
    QLineEdit* fld_[4];
    QLabel* lbl_[3];
};

} // namespace tn::servercfg
