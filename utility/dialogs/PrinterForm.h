#pragma once
// The window "Select Printer": a list of the installed printers with the default one selected.
#include <QDialog>

class QComboBox;
class QPushButton;
namespace tn::lang {
class clsMUI;
}

namespace tn::dialogs {

class PrinterForm : public QDialog {
    Q_OBJECT
public:
    explicit PrinterForm(QWidget* parent = nullptr);
    void setLanguage(const tn::lang::clsMUI* mui);

    // Fills the list in the given order and selects the first name equal to the default, without regard to
    // case; none when no name is. OK is disabled for an empty list.
    void setPrinters(const QStringList& names, const QString& defaultName);
    QString SelectedPrinter() const { return selected_; }
    QComboBox* list() const { return pCombo_; }
    QPushButton* okButton() const { return okBT_; }
    QPushButton* cancelButton() const { return cancelBT_; }

private:
    QComboBox* pCombo_;
    QPushButton* okBT_;
    QPushButton* cancelBT_;
    QString selected_;
};

} // namespace tn::dialogs
