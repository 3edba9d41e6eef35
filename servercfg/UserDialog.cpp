/*
 * Builds the user dialog and checks what is typed in it. It has four line edits; the fourth, the
 * old password, sits in the login's grid cell and is shown only in ChangePassword, so one layout
 * serves all three modes. The constructor fixes which boxes show, which one is locked and where
 * focus starts. okClicked runs its checks in order and stops at the first refusal, which refuse()
 * shows before putting focus back in the box at fault.
 */
#include "servercfg/UserDialog.h"

#include "servercfg/Prompter.h"
#include "servercfg/UserStore.h"
#include "shared/lang/MUI.h"
#include "shared/password/LoginRule.h"
#include "shared/password/Password.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace tn::servercfg {

UserDialog::UserDialog(const tn::lang::clsMUI& lang, UserStore& store, Prompter& prompter, Mode mode,
                       const QString& login, QWidget* parent)
    : QDialog(parent), lang_(lang), store_(store), prompter_(prompter), mode_(mode) {
    setObjectName(QStringLiteral("usrForm"));
    setWindowTitle(QStringLiteral("Users"));
    setModal(true);
    const char* labels[3] = {"Username", "Password", "Password (confirm)"};
    auto* grid = new QGridLayout;
    // Boxes 1 to 3 hide what is typed: the new password, its confirmation and the old password.
    for (int i = 0; i < 4; ++i) {
        fld_[i] = new QLineEdit(this);
        fld_[i]->setObjectName(QStringLiteral("fld(%1)").arg(i));
        if (i > 0)
            fld_[i]->setEchoMode(QLineEdit::Password);
    }
    for (int i = 0; i < 3; ++i) {
        lbl_[i] = new QLabel(QString::fromLatin1(labels[i]), this);
        lbl_[i]->setObjectName(QStringLiteral("lbl(%1)").arg(i));
        grid->addWidget(lbl_[i], i, 0);
        grid->addWidget(fld_[i], i, 1);
    }
    grid->addWidget(fld_[3], 0, 1); // over the login box
    // It stays hidden unless the mode is ChangePassword, so NewUser and SetPassword show a plain
    // three-row form.
    fld_[3]->hide();
    auto* ok = new QPushButton(QStringLiteral("&OK"), this);
    ok->setObjectName(QStringLiteral("okBUT"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("&Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelBUT"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* outer = new QVBoxLayout(this);
    outer->addLayout(grid);
    outer->addLayout(buttons);
    // Down the boxes as they stand (the old password's box stands over the login's), then OK and Cancel.
    QWidget::setTabOrder(fld_[0], fld_[3]);
    QWidget::setTabOrder(fld_[3], fld_[1]);
    QWidget::setTabOrder(fld_[1], fld_[2]);
    QWidget::setTabOrder(fld_[2], ok);
    QWidget::setTabOrder(ok, cancel);
    connect(ok, &QPushButton::clicked, this, &UserDialog::okClicked);
    connect(cancel, &QPushButton::clicked, this, [this] {
        Accepted = false;
        reject();
    });

    if (lang_.LCID() > 0)
        lang_.SetFormLang(this);
    // Outside NewUser the login is given and locked. ChangePassword keeps it in the hidden box
    // too, since okClicked checks the old password against that text.
    if (mode_ != Mode::NewUser) {
        fld_[0]->setText(login);
        fld_[0]->setEnabled(false);
    }
    if (mode_ == Mode::ChangePassword) {
        fld_[0]->hide();
        fld_[3]->show();
        // These are set after the form's language pass, so whatever that pass sets, these texts
        // come last.
        for (int i = 0; i < 3; ++i)
            lbl_[i]->setText(lang_.Text(219 + i));
        fld_[3]->setFocus();
    } else {
        // SetPassword starts on the password box, because the login is locked.
        fld_[mode_ == Mode::NewUser ? 0 : 1]->setFocus();
    }
}

QString UserDialog::login() const {
    return tn::password::loginKey(fld_[0]->text());
}

QString UserDialog::password() const {
    return fld_[1]->text();
}

void UserDialog::refuse(int number, const QVariantList& params, QLineEdit* field, bool exclamation) {
    const int title = exclamation ? 233 : 229;
    prompter_.message(this, number, lang_.Text(number, params), lang_.Text(title),
                      exclamation ? BoxIcon::Exclamation : BoxIcon::Information);
    field->setFocus();
}

int UserDialog::loginRefusal(const QString& login, QVariantList* params) {
    // params may be null, and then only the number is returned.
    const auto refused = [params](int number, QVariantList p) {
        if (params)
            *params = std::move(p);
        return number;
    };
    if (login.size() < kMinLength)
        return refused(228, {kMinLength});
    if (login.size() > kMaxLogin)
        return refused(247, {kMaxLogin});
    // Only lowercase a to z and digits pass. "Bob12" has five characters yet fails here with 230,
    // while "abcd" has already failed the length test with 228 and parameter 5.
    for (QChar c : login)
        if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')))
            return refused(230, {});
    return 0;
}

int UserDialog::passwordRefusal(const QString& password, QVariantList* params) {
    using namespace tn::password;
    const LengthVerdict length = passwordLength(password);
    if (length == LengthVerdict::Fits)
        return 0;
    const bool tooShort = length == LengthVerdict::TooShort;
    // The parameter is the bound that was crossed: the minimum when too short, the maximum when
    // too long.
    if (params)
        *params = {tooShort ? kMinPasswordLength : kMaxPasswordLength};
    return tooShort ? 218 : 246;
}

void UserDialog::okClicked() {
    // Checks run in order and stop at the first refusal: a new login's rule and uniqueness, the
    // old password, the match of the two new boxes, then the password rule.
    if (mode_ == Mode::NewUser) {
        const QString name = fld_[0]->text();
        QVariantList params;
        // The rule is applied to the text as typed, before any loginKey() form is taken.
        if (const int refusal = loginRefusal(name, &params))
            return refuse(refusal, params, fld_[0], false);
        if (store_.exists(name))
            return refuse(231, {name}, fld_[0], false);
    }
    // Only Refused rejects the old password; any other verdict lets the change go on.
    if (mode_ == Mode::ChangePassword &&
        store_.check(fld_[0]->text(), fld_[3]->text()) == tn::password::Verdict::Refused)
        return refuse(232, {}, fld_[3], true);
    if (fld_[1]->text() != fld_[2]->text())
        return refuse(217, {}, fld_[1], true);
    QVariantList params;
    if (const int refusal = passwordRefusal(fld_[1]->text(), &params))
        return refuse(refusal, params, fld_[1], true);
    // This is set before accept(), so a caller that reads it after the dialog returns sees true
    // only when every check passed.
    Accepted = true;
    accept();
}

} // namespace tn::servercfg
