/*
 * A modal dialog for editing one stored library filter. Each field row picks an operator, an
 * optional NOT and a value widget, and the rows are joined by AND or OR; an expert panel takes a
 * typed SQL condition instead. Every change goes to RefreshPreview, which rebuilds the condition
 * from rows() through BuildSQL unless loading_ is set while lists fill or a filter is restored. OK
 * validates the statement against the database, then saves the name, a control state serialized by
 * object name, and the statement. loadFilter resets the editor and replays a stored state into the
 * same widgets, and an event filter checks numeric fields when focus leaves them.
 */
#include "desktop/filters/FilterForm.h"

#include "desktop/filters/FilterStore.h"
#include "platform/db/Database.h"
#include "shared/lang/MUI.h"
#include "utility/controls/WindowText.h"
#include "desktop/services/WindowServices.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>

namespace tn::desktop {

namespace {

// Layout in pixels: row i sits at kRowTop + i * kRowHeight, so row 3 is at 50 + 3 * 28 = 134, and
// value widgets start at x 300.
constexpr int kRowTop = 50, kRowHeight = 28, kValueLeft = 300;
// Background of an operator list whose NOT box is ticked.
const QColor kNegated(255, 192, 192);

// English operator entries per row, with unused slots left null. The code tests entry indexes: 0
// ignores the row, 4 is "between" and 5 is "last (n days)" where the row has them.
const char* const kEnglishOperators[kFilterRows][6] = {
    {"{ignore}", "equals", "contains"},
    {"{ignore}", "equals", "contains"},
    {"{ignore}", "equals", "contains"},
    {"{ignore}", "equals", "lower than", "bigger than", "between"},
    {"{ignore}", "equals"},
    {"{ignore}", "equals", "before", "after", "between", "last (n days)"},
    {"{ignore}", "equals", "before", "after", "between", "last (n days)"},
    {"{ignore}", "equals", "smaller than", "bigger than", "between"},
    {"{ignore}", "MP3", "WAV", "WMA"},
    {"{ignore}", "equals", "lower than", "bigger than"},
    {"{ignore}", "equals", "lower than", "bigger than"},
};

// The text numbers of each row's operator entries; 0 for the fixed file types.
const int kOperatorTexts[kFilterRows][6] = {
    {166, 167, 168}, {166, 167, 168}, {166, 167, 168}, {166, 167, 169, 170, 171},
    {166, 167},      {166, 167, 172, 173, 171, 174}, {166, 167, 172, 173, 171, 174},
    {166, 167, 169, 170, 171}, {166, 0, 0, 0}, {166, 167, 169, 170}, {166, 167, 169, 170},
};

// Sets both palette roles and, for any colour but white, a style sheet as well, since the sheet
// colours the box even where the style draws it without these palette roles. White removes the
// sheet again.
void setRowColour(QComboBox* box, const QColor& colour) {
    QPalette pal = box->palette();
    pal.setColor(QPalette::Base, colour);
    pal.setColor(QPalette::Button, colour);
    box->setPalette(pal);
    box->setStyleSheet(colour == Qt::white ? QString()
                                           : QStringLiteral("QComboBox { background-color: %1; }").arg(colour.name()));
}

// Sets the object name by which controlOf and the saved control state find the widget, and passes
// the widget through.
template <class W> W* named(W* widget, const QString& name) {
    widget->setObjectName(name);
    return widget;
}

// Builds names such as "cmbCondition(3)", the same indexed form that controlOf looks up.
QString arrayName(const char* name, int index) {
    return QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(index);
}

} // namespace

// Default prompts: messages go to ShowMessageBox, and the replace question is a warning box with
// Yes and No in which only Yes answers true.
FilterPrompts FilterBoxPrompts() {
    FilterPrompts p;
    p.message = ShowMessageBox;
    p.ask = [](QWidget* owner, const QString& text, const QString& title) {
        QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Yes | QMessageBox::No, owner);
        return box.exec() == QMessageBox::Yes;
    };
    return p;
}

// The widgets must exist before Form_Load localizes and fills them. The prompts given decide how
// messages and questions reach the user.
filterForm::filterForm(db::Database* db, const lang::clsMUI* mui, QWidget* parent, FilterPrompts prompts)
    : QDialog(parent), db_(db), mui_(mui), prompts_(std::move(prompts)) {
    buildWindow();
    Form_Load();
}

filterForm::~filterForm() = default;

// Fetches text number `number` through windowText, passing the English text along with it.
QString filterForm::text(int number, const QString& english) const {
    return controls::windowText(mui_, number, english);
}

void filterForm::buildWindow() {
    setObjectName(QStringLiteral("filterForm"));
    setWindowTitle(QStringLiteral("Filter edition"));
    setModal(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    Label5_ = named(new QLabel(QStringLiteral("Filter Name"), this), QStringLiteral("Label5"));
    Label5_->setGeometry(12, 14, 90, 22);
    fltName_ = named(new QLineEdit(this), QStringLiteral("fltName"));
    fltName_->setGeometry(105, 12, 300, 24);
    fltName_->setMaxLength(100);

    // Labels are taken by row index, so the list must hold one for every row.
    const QStringList labels = defaultFieldLabels();
    for (int i = 0; i < kFilterRows; ++i) {
        const int y = kRowTop + i * kRowHeight;
        lblField_[i] = named(new QLabel(labels[i], this), arrayName("lblField", i));
        lblField_[i]->setGeometry(12, y + 2, 90, 22);
        cmbCondition_[i] = named(new QComboBox(this), arrayName("cmbCondition", i));
        cmbCondition_[i]->setGeometry(105, y, 130, 24);
        // All six slots are visited and null ones skipped, so rows with fewer operators get
        // shorter lists.
        for (const char* e : kEnglishOperators[i])
            if (e)
                cmbCondition_[i]->addItem(QLatin1String(e));
        ckNOT_[i] = named(new QCheckBox(QStringLiteral("NOT"), this), arrayName("ckNOT", i));
        ckNOT_[i]->setGeometry(242, y + 2, 56, 22);
        // Each row's list and NOT box call back with their own row index captured.
        connect(cmbCondition_[i], &QComboBox::currentIndexChanged, this, [this, i] { cmbCondition_Click(i); });
        connect(ckNOT_[i], &QCheckBox::toggled, this, [this, i] { ckNOT_Click(i); });
    }
    const auto rowY = [](int row) { return kRowTop + row * kRowHeight; };
    for (int i = 0; i < 4; ++i) {
        fTxt_[i] = named(new QLineEdit(this), arrayName("fTxt", i));
        // fTxt_ 0 to 2 hold up to 100 characters. fTxt_[3], the year, is 80 px wide and holds 4
        // characters until "between" widens it.
        fTxt_[i]->setGeometry(kValueLeft, rowY(i), i < 3 ? 300 : 80, 24);
        fTxt_[i]->setMaxLength(i < 3 ? 100 : 4);
    }
    yrLbl_ = named(new QLabel(QStringLiteral("(\"n-m\")"), this), QStringLiteral("yrLbl"));
    yrLbl_->setGeometry(kValueLeft + 88, rowY(FR_YEAR) + 2, 120, 22);
    cmbGenre_ = named(new QComboBox(this), QStringLiteral("cmbGenre"));
    cmbGenre_->setGeometry(kValueLeft, rowY(FR_GENRE), 220, 24);
    // The two date rows (p = 0 and 1) each get a from date, a to date, a label that reads "and" or
    // "days", and a days box on the same line. The operator decides which of them show.
    for (int p = 0; p < 2; ++p) {
        const int y = rowY(FR_DATEADDED + p);
        dtI_[p] = named(new QDateEdit(this), arrayName("dtI", p));
        dtF_[p] = named(new QDateEdit(this), arrayName("dtF", p));
        for (QDateEdit* d : {dtI_[p], dtF_[p]}) {
            d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
            d->setCalendarPopup(true);
            connect(d, &QDateEdit::dateChanged, this, [this] { RefreshPreview(); });
        }
        dtI_[p]->setGeometry(kValueLeft, y, 110, 24);
        dtAnd_[p] = named(new QLabel(QStringLiteral("and"), this), arrayName("dtAnd", p));
        dtAnd_[p]->setGeometry(kValueLeft + 116, y + 2, 44, 22);
        dtF_[p]->setGeometry(kValueLeft + 164, y, 110, 24);
        dtDays_[p] = named(new QLineEdit(this), arrayName("dtDays", p));
        dtDays_[p]->setGeometry(kValueLeft + 56, y, 54, 24);
        dtDays_[p]->setMaxLength(4);
    }
    szTxt_ = named(new QLineEdit(this), QStringLiteral("szTxt"));
    szTxt_->setGeometry(kValueLeft, rowY(FR_SIZE), 80, 24);
    szTxt_->setMaxLength(4);
    cmbFSize_ = named(new QComboBox(this), QStringLiteral("cmbFSize"));
    cmbFSize_->addItems({QStringLiteral("bytes"), QStringLiteral("KB"), QStringLiteral("MB"), QStringLiteral("GB")});
    cmbFSize_->setGeometry(kValueLeft + 86, rowY(FR_SIZE), 70, 24);
    szLbl_ = named(new QLabel(QStringLiteral("(\"n-m\")"), this), QStringLiteral("szLbl"));
    szLbl_->setGeometry(kValueLeft + 162, rowY(FR_SIZE) + 2, 120, 22);
    qTxt_ = named(new QLineEdit(this), QStringLiteral("qTxt"));
    qTxt_->setGeometry(kValueLeft, rowY(FR_BITRATE), 60, 24);
    qTxt_->setMaxLength(4);
    qLbl_ = named(new QLabel(QStringLiteral("Kbps"), this), QStringLiteral("qLbl"));
    qLbl_->setGeometry(kValueLeft + 66, rowY(FR_BITRATE) + 2, 60, 22);
    dTxt_ = named(new QLineEdit(this), QStringLiteral("dTxt"));
    dTxt_->setGeometry(kValueLeft, rowY(FR_DURATION), 80, 24);
    dTxt_->setMaxLength(8);
    dLbl_ = named(new QLabel(QStringLiteral("(hh:mm:ss)"), this), QStringLiteral("dLbl"));
    dLbl_->setGeometry(kValueLeft + 86, rowY(FR_DURATION) + 2, 90, 22);

    // Every value edit refreshes the preview as it changes. The numeric ones also get this dialog
    // as event filter, so they are checked when focus leaves them.
    for (QLineEdit* e : {fTxt_[0], fTxt_[1], fTxt_[2], fTxt_[3], szTxt_, qTxt_, dTxt_, dtDays_[0], dtDays_[1]})
        connect(e, &QLineEdit::textChanged, this, [this] { RefreshPreview(); });
    for (QLineEdit* e : {fTxt_[3], szTxt_, qTxt_, dTxt_, dtDays_[0], dtDays_[1]})
        e->installEventFilter(this);
    connect(cmbFSize_, &QComboBox::currentIndexChanged, this, [this] { RefreshPreview(); });
    connect(cmbGenre_, &QComboBox::currentIndexChanged, this, [this] { RefreshPreview(); });

    // The logic row sits 8 px below where a row after the last field row would start.
    const int logicY = rowY(kFilterRows) + 8;
    logicLbl_ = named(new QLabel(QStringLiteral("Logical Operation"), this), QStringLiteral("logicLbl"));
    logicLbl_->setGeometry(12, logicY + 2, 120, 22);
    cmbLogic_ = named(new QComboBox(this), QStringLiteral("cmbLogic"));
    cmbLogic_->addItems({QStringLiteral("AND"), QStringLiteral("OR")});
    cmbLogic_->setGeometry(135, logicY, 80, 24);
    connect(cmbLogic_, &QComboBox::currentIndexChanged, this, [this] { cmbLogic_Click(); });
    logLbl_ = named(new QLabel(QStringLiteral("e.g. \"album\" AND \"artist\": the files that meet every condition"),
                               this),
                    QStringLiteral("logLbl"));
    logLbl_->setGeometry(225, logicY + 2, 390, 22);

    // The expert panel lies over the rows: in expert mode the typed condition takes their place.
    sqlFrame_ = named(new QFrame(this), QStringLiteral("sqlFrame"));
    sqlFrame_->setFrameShape(QFrame::StyledPanel);
    sqlFrame_->setAutoFillBackground(true);
    // Reaches from just above the first row to below the logic row, so while it is shown it covers
    // the rows and the AND/OR choice.
    sqlFrame_->setGeometry(8, kRowTop - 4, 608, logicY + 30 - (kRowTop - 4));
    auto* label1 = named(new QLabel(QStringLiteral("select * from MyCollection where"), sqlFrame_),
                         QStringLiteral("Label1"));
    label1->setGeometry(8, 30, 590, 20);
    auto* label6 = named(new QLabel(QStringLiteral("Just fill out the conditions. The 'SELECT/FROM' statement is "
                                                   "not editable."),
                                    sqlFrame_),
                         QStringLiteral("Label6"));
    label6->setGeometry(8, 6, 590, 20);
    fSQL_ = named(new QPlainTextEdit(sqlFrame_), QStringLiteral("fSQL"));
    QFont mono(QStringLiteral("Courier New"));
    mono.setStyleHint(QFont::TypeWriter);
    fSQL_->setFont(mono);
    fSQL_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    fSQL_->setGeometry(8, 52, 590, 170);
    const char* const help[][2] = {
        {"Label2", "Here you can set the filter's properties by editing the SQL syntax."},
        {"Label3", "If you are not sure of what you're doing, please switch back to 'Basic Mode'."},
        {"Label4", "The SQL syntax must be compliant with the SQLite SQL statements."},
        {"Label8", "Please note that the conditions you set in 'Expert Mode' are lost if you return to 'Basic Mode'."},
    };
    int helpY = 226;
    for (const auto& h : help) {
        auto* l = named(new QLabel(QLatin1String(h[1]), sqlFrame_), QLatin1String(h[0]));
        l->setWordWrap(true);
        l->setGeometry(8, helpY, 590, 22);
        helpY += 24;
    }
    sqlFrame_->hide();

    const int buttonsY = logicY + 44;
    swMode_ = named(new QPushButton(QStringLiteral("Expert Mode"), this), QStringLiteral("swMode"));
    swMode_->setGeometry(12, buttonsY, 120, 28);
    testBUT_ = named(new QPushButton(QStringLiteral("&Test Filter"), this), QStringLiteral("testBUT"));
    testBUT_->setGeometry(286, buttonsY, 105, 28);
    okBut_ = named(new QPushButton(QStringLiteral("&OK"), this), QStringLiteral("okBut"));
    okBut_->setGeometry(398, buttonsY, 105, 28);
    okBut_->setDefault(true);
    closeBut_ = named(new QPushButton(QStringLiteral("&Close"), this), QStringLiteral("closeBut"));
    closeBut_->setGeometry(510, buttonsY, 105, 28);
    connect(swMode_, &QPushButton::clicked, this, [this] { swMode_Click(); });
    connect(testBUT_, &QPushButton::clicked, this, [this] { testBUT_Click(); });
    connect(okBut_, &QPushButton::clicked, this, [this] { okBut_Click(); });
    connect(closeBut_, &QPushButton::clicked, this, [this] { closeBut_Click(); });
    // The size follows the layout above: the buttons' row plus room below it.
    setFixedSize(626, buttonsY + 42);
}

// The lists are refilled in the chosen language only when a language is loaded (LCID > 0);
// otherwise the English entries from buildWindow stay. Clearing a list fires currentIndexChanged
// with index -1, which runs cmbCondition_Click; loading_ keeps that from moving focus or
// rebuilding the preview in the middle of the fill.
void filterForm::Form_Load() {
    loading_ = true; // the lists fill before any row is chosen
    if (mui_ && mui_->LCID() > 0) {
        controls::localizeWindow(mui_, this);
        for (int i = 0; i < kFilterRows; ++i) {
            cmbCondition_[i]->clear();
            for (int e = 0; e < 6 && kEnglishOperators[i][e]; ++e) {
                const int n = kOperatorTexts[i][e];
                cmbCondition_[i]->addItem(n ? text(n, QLatin1String(kEnglishOperators[i][e]))
                                            : QLatin1String(kEnglishOperators[i][e]));
            }
            // Upper-cased to match the "NOT", "AND" and "OR" captions that buildWindow gives.
            ckNOT_[i]->setText(text(175, QStringLiteral("not")).toUpper());
        }
        cmbLogic_->clear();
        cmbLogic_->addItems({text(151, QStringLiteral("and")).toUpper(), text(177, QStringLiteral("or")).toUpper()});
    }
    loading_ = false;
    ResetEditor();
}

// Returns every control to an empty filter: the genre list refilled with "{none}" (id 255) first,
// every row on entry 0, the unit on bytes, AND, both date ranges on today, and currentId_ 0.
// loading_ is saved and restored, so a caller that is already loading stays loading and the final
// refresh is then skipped.
void filterForm::ResetEditor() {
    const bool wasLoading = loading_;
    loading_ = true;
    cmbGenre_->clear();
    cmbGenre_->addItem(text(176, QStringLiteral("{none}")), 255);
    if (db_) {
        auto st = db_->prepare(QStringLiteral("SELECT ID, DESCRIPT FROM ID3_GENRES ORDER BY DESCRIPT"));
        // A failed prepare or an empty table leaves only the "{none}" entry; each genre entry
        // carries its ID as item data.
        while (st.ok() && st->next())
            cmbGenre_->addItem(st->text(1), st->integer(0));
    }
    cmbGenre_->setCurrentIndex(0);
    for (int i = 0; i < kFilterRows; ++i) {
        cmbCondition_[i]->setCurrentIndex(0);
        // Calling the handler directly applies the row's visibility rule even when the index was
        // already 0 and no signal fires.
        cmbCondition_Click(i);
    }
    cmbFSize_->setCurrentIndex(0);
    cmbLogic_->setCurrentIndex(0);
    cmbLogic_Click();
    const QDate today = QDate::currentDate();
    for (int p = 0; p < 2; ++p) {
        dtI_[p]->setDate(today);
        dtF_[p]->setDate(today);
    }
    currentId_ = 0;
    loading_ = wasLoading;
    RefreshPreview();
}

// Shows the value widgets that fit the chosen entry and hides them for 0, and also for -1 while a
// list is being refilled. On an unused row the NOT box is hidden and unticked.
void filterForm::cmbCondition_Click(int i) {
    const int entry = cmbCondition_[i]->currentIndex();
    const bool used = entry >= 1;
    ckNOT_[i]->setVisible(used);
    QWidget* focus = nullptr;
    // A year or size holding a range is emptied when the row leaves "between", which takes the longer text.
    const auto rangeText = [entry](QLineEdit* box) {
        if (entry != 4) {
            // For example, leaving "between" with "1990-1999" clears the box, as does any text of
            // 5 or more characters; "1995" stays.
            if (box->text().size() >= 5 || box->text().contains(u'-'))
                box->clear();
            box->setMaxLength(4);
        } else {
            // Nine characters fit a range such as "1990-1999".
            box->setMaxLength(9);
        }
    };
    switch (i) {
    case FR_ALBUM:
    case FR_ARTIST:
    case FR_TITLE:
        fTxt_[i]->setVisible(used);
        focus = fTxt_[i];
        break;
    case FR_YEAR:
        fTxt_[3]->setVisible(used);
        rangeText(fTxt_[3]);
        yrLbl_->setVisible(entry == 4);
        focus = fTxt_[3];
        break;
    case FR_GENRE:
        cmbGenre_->setVisible(used);
        focus = cmbGenre_;
        break;
    case FR_DATEADDED:
    // Entries 1 to 3 show one date, 4 shows both dates with "and" between them, and 5 shows only
    // the days box followed by "days".
    case FR_FILEDATE: {
        const int p = i - FR_DATEADDED;
        dtI_[p]->setVisible(used && entry < 5);
        dtF_[p]->setVisible(used && entry == 4);
        dtDays_[p]->setVisible(used && entry == 5);
        dtAnd_[p]->setText(entry == 5 ? text(150, QStringLiteral("days")) : text(151, QStringLiteral("and")));
        // After the number of days the word follows the box; between two dates it stands between them.
        dtAnd_[p]->move(entry == 5 ? dtDays_[p]->geometry().right() + 6 : dtI_[p]->geometry().right() + 6,
                        dtAnd_[p]->y());
        dtAnd_[p]->setVisible(used && entry >= 4);
        focus = entry == 5 ? static_cast<QWidget*>(dtDays_[p]) : dtI_[p];
        break;
    }
    case FR_SIZE:
        szTxt_->setVisible(used);
        cmbFSize_->setVisible(used);
        szLbl_->setVisible(entry == 4);
        rangeText(szTxt_);
        focus = szTxt_;
        break;
    // The bitrate and duration rows set no focus widget, so choosing an operator there leaves
    // focus where it was.
    case FR_BITRATE:
        qTxt_->setVisible(used);
        qLbl_->setVisible(used);
        break;
    case FR_DURATION:
        dTxt_->setVisible(used);
        dLbl_->setVisible(used);
        break;
    default:
        break;
    }
    // Focus moves only for a choice made while the window is shown and nothing is loading.
    if (used && focus && !loading_ && isVisible())
        focus->setFocus();
    // Unticking fires toggled, which runs ckNOT_Click and puts the white background back.
    if (!used)
        ckNOT_[i]->setChecked(false);
    RefreshPreview();
}

void filterForm::ckNOT_Click(int i) {
    setRowColour(cmbCondition_[i], ckNOT_[i]->isChecked() ? kNegated : QColor(Qt::white));
    RefreshPreview();
}

void filterForm::cmbLogic_Click() {
    logLbl_->setText(cmbLogic_->currentIndex() == 0
                         ? text(152, QStringLiteral("e.g. \"album\" AND \"artist\": the files that meet every condition"))
                         : text(153, QStringLiteral("e.g. \"album\" OR \"artist\": the files that meet any condition")));
    RefreshPreview();
}

QStringList filterForm::fieldLabels() const {
    QStringList labels;
    for (QLabel* l : lblField_)
        labels << l->text();
    return labels;
}

// A snapshot of all controls as plain values for BuildSQL. genreId falls back to 255, the "{none}"
// id, when no genre is current and so there is no item data.
FilterRows filterForm::rows() const {
    FilterRows r;
    for (int i = 0; i < kFilterRows; ++i) {
        r.condition[i] = cmbCondition_[i]->currentIndex();
        r.negated[i] = ckNOT_[i]->isChecked();
    }
    for (int i = 0; i < 4; ++i)
        r.text[i] = fTxt_[i]->text();
    r.genreEntry = cmbGenre_->currentIndex();
    r.genreId = cmbGenre_->currentData().isValid() ? cmbGenre_->currentData().toInt() : 255;
    r.genreName = cmbGenre_->currentText();
    for (int p = 0; p < 2; ++p) {
        r.dateFrom[p] = dtI_[p]->date();
        r.dateTo[p] = dtF_[p]->date();
        r.days[p] = dtDays_[p]->text();
    }
    r.sizeText = szTxt_->text();
    r.sizeUnit = cmbFSize_->currentIndex();
    r.bitRate = qTxt_->text();
    r.duration = dTxt_->text();
    r.useOr = cmbLogic_->currentIndex() == 1;
    return r;
}

// isHidden rather than isVisible, so the answer is right even while the dialog itself is not
// shown.
bool filterForm::expertMode() const {
    return !sqlFrame_->isHidden();
}

void filterForm::RefreshPreview() {
    if (loading_)
        return;
    // Rewrites the expert text box from the rows, so any typed condition is replaced on the next
    // change to a row.
    fSQL_->setPlainText(ConditionOf(BuildSQL(rows())));
}

// Only switches which mode is shown. ValidateSQL reads whichever mode is showing at the time.
void filterForm::swMode_Click() {
    if (expertMode()) {
        swMode_->setText(text(148, QStringLiteral("Expert Mode")));
        sqlFrame_->hide();
    } else {
        swMode_->setText(text(149, QStringLiteral("Basic Mode")));
        sqlFrame_->show();
        sqlFrame_->raise();
    }
}

// Builds the statement from the expert text, or from the rows while collecting the names of
// incomplete fields, and checks it against the open database. A database error is reported before
// incomplete fields. On either one the message is shown and the statement is cleared, so a caller
// cannot save a rejected statement.
bool filterForm::ValidateSQL(QString* statement) {
    QStringList incomplete;
    *statement = expertMode() ? ExpertStatement(fSQL_->toPlainText()) : BuildSQL(rows(), &incomplete, fieldLabels());
    // Without a database every statement fails with a fixed error, which also keeps okBut_Click
    // from reaching SaveFilter with a null db_.
    const db::Error e = db_ ? ValidateStatement(*db_, *statement)
                            : db::Error(1, QStringLiteral("the library is not open"));
    bool ok = true;
    if (e.isError()) {
        QString message = text(156, QStringLiteral("The filter cannot be run on the library. Please check its "
                                                   "conditions."));
        // In expert mode the reason helps the user mend the condition.
        if (expertMode())
            message += QStringLiteral("\n\n") + e.message();
        prompts_.message(this, message, text(155, QStringLiteral("Filter")), 16);
        ok = false;
    } else if (!incomplete.isEmpty()) {
        prompts_.message(this,
                         text(154, QStringLiteral("These fields are incomplete or not valid:\n%1"))
                             .replace(QStringLiteral("%1"), incomplete.join(u'\n')),
                         text(155, QStringLiteral("Filter")), 48);
        ok = false;
    }
    if (!ok)
        statement->clear();
    return ok;
}

void filterForm::testBUT_Click() {
    QString statement;
    if (ValidateSQL(&statement))
        prompts_.message(this, text(164, QStringLiteral("The filter is valid.")),
                         text(165, QStringLiteral("Test Filter")), 64);
}

// The trimmed name needs at least 3 characters, so "ab " is refused. Once the statement validates,
// SaveFilter receives a callback that asks before replacing a filter of the same name. A declined
// replacement keeps the dialog open with no message, and only a successful save sets FilterSaved
// and hides the dialog.
void filterForm::okBut_Click() {
    const QString name = fltName_->text().trimmed();
    if (name.size() < 3) {
        prompts_.message(this, text(157, QStringLiteral("Please give the filter a name of at least 3 characters.")),
                         text(158, QStringLiteral("Filter Name")), 48);
        return;
    }
    QString statement;
    if (!ValidateSQL(&statement))
        return;
    const auto replace = [this](const QString& n) {
        return prompts_.ask(this,
                            text(159, QStringLiteral("A filter named %1 exists already. Do you want to replace it?"))
                                .replace(QStringLiteral("%1"), u'"' + n + u'"'),
                            text(160, QStringLiteral("Save Filter")));
    };
    db::Error error;
    const SaveOutcome outcome = SaveFilter(*db_, currentId_, name, SaveControlState(), statement, replace, nullptr, &error);
    if (outcome == SaveOutcome::Failed) {
        prompts_.message(this, error.message(), text(155, QStringLiteral("Filter")), 16);
        return;
    }
    if (outcome == SaveOutcome::Declined)
        return;
    FilterSaved = true;
    hide();
}

void filterForm::closeBut_Click() {
    // Only hides the dialog; FilterSaved keeps its current value.
    hide();
}

// A negative index means a plain name. Only direct children are searched, so the widgets inside
// the expert frame can never be found here.
QWidget* filterForm::controlOf(const QString& name, int index) const {
    const QString object = index >= 0 ? QStringLiteral("%1(%2)").arg(name).arg(index) : name;
    return findChild<QWidget*>(object, Qt::FindDirectChildrenOnly);
}

// Walks FdataControlOrder and fills each line from the widget of that name: a box gives 1 or 0, a
// list its index, an edit its text, and a date its serial day. A line whose widget is not found
// keeps the value the order gave it.
QString filterForm::SaveControlState() const {
    QList<FdataLine> lines = FdataControlOrder();
    for (FdataLine& l : lines) {
        QWidget* w = controlOf(l.name, l.index);
        if (auto* box = qobject_cast<QCheckBox*>(w))
            l.value = box->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
        else if (auto* list = qobject_cast<QComboBox*>(w))
            l.value = QString::number(list->currentIndex());
        else if (auto* edit = qobject_cast<QLineEdit*>(w))
            l.value = edit->text();
        else if (auto* date = qobject_cast<QDateEdit*>(w))
            l.value = QString::number(SerialDay(date->date()));
    }
    return JoinFdata(lines);
}

void filterForm::RestoreControlState(const QString& data) {
    // Only the controls the state is made of: a stored line cannot reach the name or any other control.
    QSet<QString> known;
    for (const FdataLine& l : FdataControlOrder())
        known << l.name.toLower();
    for (const FdataLine& l : SplitFdata(data)) {
        if (!known.contains(l.name.toLower()))
            continue;
        // Stored names may differ in case. The name from the control order is used because object
        // names are matched exactly.
        QString name = l.name;
        for (const FdataLine& k : FdataControlOrder())
            if (k.name.compare(name, Qt::CaseInsensitive) == 0)
                name = k.name;
        QWidget* w = controlOf(name, l.index);
        bool ok = false;
        // Parsed once as a number for boxes, lists and dates; edits take the raw text.
        const qint64 n = l.value.trimmed().toLongLong(&ok);
        if (auto* box = qobject_cast<QCheckBox*>(w)) {
            // Only 0 and 1 set a box; any other value leaves it as it is.
            if (ok && (n == 0 || n == 1))
                box->setChecked(n == 1);
        } else if (auto* list = qobject_cast<QComboBox*>(w)) {
            // Accepts -1 to count - 1, where -1 leaves the list with no entry. setCurrentIndex
            // emits no signal when the index does not change, hence the manual call below.
            if (ok && n >= -1 && n < list->count()) {
                const bool same = list->currentIndex() == n;
                list->setCurrentIndex(static_cast<int>(n));
                // Choosing an operator applies its row rule also when it was chosen already.
                if (same)
                    for (int i = 0; i < kFilterRows; ++i)
                        if (list == cmbCondition_[i])
                            cmbCondition_Click(i);
            }
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            edit->setText(l.value);
        } else if (auto* date = qobject_cast<QDateEdit*>(w)) {
            // A value that does not parse, an invalid serial, or a date outside the editor's
            // limits leaves the date as it is.
            const QDate d = DayOfSerial(n);
            if (ok && d.isValid() && d >= date->minimumDate() && d <= date->maximumDate())
                date->setDate(d);
        }
    }
}

void filterForm::loadFilter(qint64 id) {
    // loading_ stays set across the reset and the restore, so the many signals neither rebuild the
    // preview nor move focus, and the preview is refreshed once at the end.
    loading_ = true;
    ResetEditor();
    const std::optional<StoredFilter> row = db_ ? LoadFilterRow(*db_, id) : std::nullopt;
    // An unknown id or a missing database leaves the editor reset, with currentId_ 0.
    if (!row) {
        loading_ = false;
        RefreshPreview();
        return;
    }
    fltName_->setText(row->name);
    RestoreControlState(row->fdata);
    currentId_ = row->id;
    loading_ = false;
    RefreshPreview();
}

// Picks the checker by field: the year, the size (a range allowed only while the size row is on
// "between"), the duration, or a plain positive number for bitrate and the days boxes. A corrected
// text is written back even when nothing is reported.
void filterForm::checkField(QLineEdit* field) {
    FieldCheck c;
    if (field == fTxt_[3])
        c = CheckYearField(field->text());
    else if (field == szTxt_)
        c = CheckSizeField(field->text(), cmbCondition_[FR_SIZE]->currentIndex() == 4);
    else if (field == dTxt_)
        c = CheckDurationField(field->text());
    else
        c = CheckPositiveNumber(field->text());
    if (c.text != field->text())
        field->setText(c.text);
    if (!c.report)
        return;
    QString message = text(161, QStringLiteral("The value of this field is not valid."));
    const QString format = text(163, QStringLiteral("format"));
    if (c.hint == FieldCheck::SingleHint)
        message += QStringLiteral(" (") + format + QStringLiteral("=####)");
    else if (c.hint == FieldCheck::RangeHint)
        message += QStringLiteral(" (") + format + QStringLiteral("=####-####)");
    else if (c.hint == FieldCheck::MaxHint)
        message += QStringLiteral(" (max value(s)=1023).");
    // checking_ stops the focus-out caused by the message box from checking the field again while
    // the box is open.
    checking_ = true;
    prompts_.message(this, message, text(162, QStringLiteral("Filter edition")), 48);
    checking_ = false;
    // Focus goes back to the field whose value was refused.
    field->setFocus();
}

// Always hands the event on, so the field still loses focus in the usual way.
bool filterForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut && !checking_) {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // Only a move within the window counts as leaving the field, not another window coming up.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            if (auto* field = qobject_cast<QLineEdit*>(watched))
                checkField(field);
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace tn::desktop
