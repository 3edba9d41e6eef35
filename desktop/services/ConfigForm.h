#pragma once
// configForm: the program's options, eight check boxes bound to desktop settings; OK saves them.
#include <QDialog>

#include <functional>

namespace tn::lang {
class clsMUI;
}
namespace tn::controls {
class OvCheckBox;
}

namespace tn::desktop {

struct AppSettings;

class configForm : public QDialog {
    Q_OBJECT
public:
    // `reportFailure` tells the user that the settings could not be saved (a message box when not given).
    explicit configForm(AppSettings& settings, const tn::lang::clsMUI* mui = nullptr, QWidget* parent = nullptr,
                        std::function<void(QWidget*, const QString& text, const QString& title)> reportFailure = {});

    // 1 after OK (the settings saved), 2 after Cancel.
    qint32 DialogResult = 0;
    // The list logo option changed by the last OK.
    bool LogoChanged = false;

    tn::controls::OvCheckBox* cfg_opt(int index) const { return boxes_[index]; }
    static constexpr int kOptions = 8;

private:
    void okClicked();

    AppSettings& settings_;
    const tn::lang::clsMUI* mui_;
    std::function<void(QWidget*, const QString&, const QString&)> reportFailure_;
    tn::controls::OvCheckBox* boxes_[kOptions];
    bool playerMenuShown_ = false;
};

} // namespace tn::desktop
