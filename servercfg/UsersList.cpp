// The users list of the security page: new users, changed passwords, deletions, and the password "admin" must
// have before logins are required.
#include "servercfg/MainWindow.h"

#include "servercfg/UserDialog.h"
#include "servercfg/UserStore.h"
#include "shared/password/LoginRule.h"

#include <QListWidget>
#include <QPushButton>

namespace tn::servercfg {

void MainWindow::loadUsers() {
    uList_->clear();
    uList_->addItems(users_->logins());
    uList_->setCurrentRow(-1);
    usrBUT_[1]->setEnabled(false);
    usrBUT_[2]->setEnabled(false);
}

void MainWindow::userButton(int index) {
    if (index == 2) {
        QListWidgetItem* item = uList_->currentItem();
        if (!item)
            return;
        const QString login = tn::password::loginKey(item->text());
        if (login == u"admin")
            return;
        if (askUser(222, 223, {login})) {
            if (!users_->remove(login))
                tell(241, BoxIcon::Exclamation, 2, {users_->lastError()});
            loadUsers();
        }
        return;
    }
    QString login;
    if (index == 1) {
        if (!uList_->currentItem())
            return;
        login = tn::password::loginKey(uList_->currentItem()->text());
        // Another program may have deleted it since the list was read: it is gone, not made again. "admin" is
        // listed also without a row, and gets one.
        if (login != u"admin" && !users_->exists(login)) {
            tell(232, BoxIcon::Exclamation, 233);
            loadUsers();
            return;
        }
    }
    // A login without a usable password has no old one to give: it is set, not changed.
    const UserDialog::Mode mode = index == 0                          ? UserDialog::Mode::NewUser
                                  : users_->hasUsablePassword(login) ? UserDialog::Mode::ChangePassword
                                                                     : UserDialog::Mode::SetPassword;
    UserDialog dialog(lang_, *users_, prompter_, mode, login, this);
    runDialog(dialog);
    if (!dialog.Accepted)
        return;
    const bool stored = index == 1 && login != u"admin" ? users_->changePassword(login, dialog.password())
                                                         : users_->setPassword(dialog.login(), dialog.password());
    if (!stored && users_->lastError().isEmpty())
        tell(232, BoxIcon::Exclamation, 233);
    else if (!stored)
        tell(241, BoxIcon::Exclamation, 2, {users_->lastError()});
    loadUsers();
}

bool MainWindow::ensureAdminPassword() {
    const QString admin = QStringLiteral("admin");
    if (users_->hasUsablePassword(admin))
        return true;
    nodeClicked(QStringLiteral("security")); // what the password is for, also when asked on closing
    tell(242, BoxIcon::Information, 229);
    UserDialog dialog(lang_, *users_, prompter_, UserDialog::Mode::SetPassword, admin, this);
    runDialog(dialog);
    if (!dialog.Accepted)
        return false;
    if (!users_->setPassword(admin, dialog.password())) {
        tell(241, BoxIcon::Exclamation, 2, {users_->lastError()});
        return false;
    }
    return true;
}

} // namespace tn::servercfg
