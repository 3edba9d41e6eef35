/*
 * Modal dialog that shows one check box per file-list column or per library-tree section and
 * writes the ticks back into the AppSettings it holds by reference. The caller picks which set to
 * show with setSelectionType before the first show. showEvent then calls load once, which fills
 * List1_ from the settings and disables OK. accept copies the ticks back by row position. The
 * itemChanged handler uses filling_ to ignore changes made by load or by itself, keeps row 0
 * checked, and enables OK on any other change.
 */
#include "desktop/libdialogs/ListTreeConfig.h"

#include "desktop/services/AppSettings.h"
#include "utility/controls/DialogParts.h"
#include "utility/controls/WindowText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace tn::desktop {

namespace {

// number is the text key handed to windowText, and english is the default text passed with it.
struct Entry {
    int number;
    const char* english;
};

// Entry i is column i + 1.
const Entry kColumns[12] = {{181, "Filename"}, {182, "Track"},  {183, "Title"},   {184, "Duration"},
                            {185, "Artist"},   {186, "Album"},  {187, "Year"},    {188, "Genre"},
                            {189, "Size"},     {190, "Bitrate"}, {191, "Frequency"}, {67, "Folder"}};
// Row order matters: accept reads row 1 as filters, row 2 as ratings and row 3 as virtual folders.
const Entry kSections[4] = {{194, "Library"}, {195, "Filters"}, {196, "Rating"}, {197, "My Virtual Folders"}};

} // namespace

listTreeConfig::listTreeConfig(AppSettings& settings, const tn::lang::clsMUI* mui, QWidget* parent)
    : QDialog(parent), settings_(settings), mui_(mui) {
    setObjectName(QStringLiteral("listTreeConfig"));
    setWindowTitle(QStringLiteral("List Columns"));
    setModal(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    Title_ = new QLabel(QStringLiteral("Select the list columns to display"), this);
    Title_->setObjectName(QStringLiteral("Title"));
    Title_->setWordWrap(true);
    List1_ = new QListWidget(this);
    List1_->setObjectName(QStringLiteral("List1"));
    const tn::controls::OkCancel pair = tn::controls::MakeOkCancel(this);
    okBut_ = pair.okBut;
    cancelBUT_ = pair.cancelBUT;
    QHBoxLayout* buttons = tn::controls::OkCancelRow(pair);
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(Title_);
    outer->addWidget(List1_, 1);
    outer->addLayout(buttons);
    resize(300, 360);

    connect(List1_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        // Changes made by load, and the re-check below, arrive with filling_ set and are ignored,
        // so they neither enable OK nor loop back into this branch.
        if (filling_)
            return;
        if (List1_->row(item) == 0) {
            // The first column and the library section cannot be switched off.
            if (item->checkState() != Qt::Checked) {
                // setCheckState emits itemChanged again. filling_ stops that second call from
                // running this branch.
                filling_ = true;
                item->setCheckState(Qt::Checked);
                filling_ = false;
            }
            return;
        }
        okBut_->setEnabled(true);
    });
    connect(okBut_, &QPushButton::clicked, this, &listTreeConfig::accept);
    connect(cancelBUT_, &QPushButton::clicked, this, &listTreeConfig::reject);
    tn::controls::localizeWindow(mui_, this);
}

void listTreeConfig::setSelectionType(qint32 type) {
    // Any other value keeps the current type; for example, setSelectionType(5) leaves ListColumns
    // in place.
    if (type == ListColumns || type == TreeSections)
        selectionType_ = type;
}

void listTreeConfig::showEvent(QShowEvent* event) {
    // load runs once per dialog object and before the base class shows the window, so the rows
    // exist on first paint. A later show keeps the ticks the list already has.
    if (!loaded_)
        load();
    QDialog::showEvent(event);
}

void listTreeConfig::load() {
    loaded_ = true;
    filling_ = true;
    DialogResult = 2;
    List1_->clear();
    const bool tree = selectionType_ == TreeSections;
    setWindowTitle(tree ? tn::controls::windowText(mui_, 192, QStringLiteral("Library Tree"))
                        : tn::controls::windowText(mui_, 179, QStringLiteral("List Columns")));
    Title_->setText(tree ? tn::controls::windowText(mui_, 193, QStringLiteral("Select the tree sections to display"))
                         : tn::controls::windowText(mui_, 180, QStringLiteral("Select the list columns to display")));
    const auto add = [this](const Entry& e, bool on) {
        auto* item = new QListWidgetItem(tn::controls::windowText(mui_, e.number, QLatin1String(e.english)), List1_);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    };
    if (tree) {
        // The library section is always shown ticked, whatever the settings say.
        const bool shown[4] = {true, settings_.ShowFilters, settings_.ShowRatings, settings_.ShowVFolders};
        for (int i = 0; i < 4; ++i)
            add(kSections[i], shown[i]);
    } else {
        for (int i = 0; i < 12; ++i)
            add(kColumns[i], i == 0 || settings_.ListColumns[size_t(i + 1)].Show);
    }
    // OK starts disabled and only the itemChanged handler enables it.
    okBut_->setEnabled(false);
    filling_ = false;
}

void listTreeConfig::accept() {
    // Guards an accept that comes before any show, so List1_ holds the rows the lookups below
    // dereference.
    if (!loaded_)
        load();
    const auto checked = [this](int row) { return List1_->item(row)->checkState() == Qt::Checked; };
    if (selectionType_ == TreeSections) {
        // Forced on to match the locked first row; rows 1 to 3 come from the ticks.
        settings_.ShowLibrarySection = true;
        settings_.ShowFilters = checked(1);
        settings_.ShowRatings = checked(2);
        settings_.ShowVFolders = checked(3);
    } else {
        settings_.ListColumns[1].Show = true;
        // Uses the same mapping as load, from row i to ListColumns[i + 1], covering indexes 2
        // through 12.
        for (int i = 1; i < 12; ++i)
            settings_.ListColumns[size_t(i + 1)].Show = checked(i);
    }
    DialogResult = 1;
    hide();
}

void listTreeConfig::reject() {
    // Writes nothing to settings_.
    DialogResult = 2;
    hide();
}

} // namespace tn::desktop
