// The tree popup's filter entries: "New" on the filters heading and "Edit" on a saved filter open the filter
// editor; a save rebuilds the filters section, Close leaves the tree as it was.
#include "desktop/filters/FilterForm.h"
#include "desktop/main/tests/DeskFixture.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTimer>

#include <functional>

using tn::desktop::filterForm;

namespace {

struct FilterEntries : ::testing::Test, tn::test::DeskFixture {
    // Runs `act` on the editor once it shows modally; the popup entry returns when the editor is closed.
    void whenEditorShows(std::function<void(filterForm&)> act) {
        QTimer::singleShot(0, form.get(), [act = std::move(act)] {
            auto* editor = qobject_cast<filterForm*>(QApplication::activeModalWidget());
            ASSERT_NE(editor, nullptr);
            act(*editor);
            if (editor->isVisible())
                editor->closeBut_Click();
        });
    }
};

} // namespace

TEST_F(FilterEntries, NewAndEditOpenTheEditorAndASaveShowsInTheTree) {
    row(QStringLiteral("Ann"), QStringLiteral("Love Songs"));
    row(QStringLiteral("Bob"), QStringLiteral("Other"));
    ASSERT_TRUE(start());

    // Closed without saving: nothing stored, the tree not built again.
    select(QStringLiteral("_fil"));
    const int builds = form->treeBuilds();
    whenEditorShows([](filterForm& f) { EXPECT_EQ(f.currentFilterId(), 0); });
    form->popAction_Click(0);
    EXPECT_EQ(form->treeBuilds(), builds);
    EXPECT_EQ(column("SELECT count(*) FROM MFILTERS"), QStringLiteral("0"));

    whenEditorShows([](filterForm& f) {
        f.fltName()->setText(QStringLiteral("Ann's songs"));
        f.cmbCondition(1)->setCurrentIndex(1);
        f.fTxt(1)->setText(QStringLiteral("ann"));
        f.okBut_Click();
        EXPECT_TRUE(f.FilterSaved);
    });
    form->popAction_Click(0);
    const QString id = column("SELECT ID FROM MFILTERS WHERE DESCRIPT = 'Ann''s songs'");
    ASSERT_FALSE(id.isEmpty());
    QTreeWidgetItem* saved = node(QStringLiteral("_flt") + id);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->text(0), QStringLiteral("Ann's songs"));

    // Edit: the editor opens on the stored filter; a new name renames it in place.
    select(QStringLiteral("_flt") + id);
    whenEditorShows([&id](filterForm& f) {
        EXPECT_EQ(QString::number(f.currentFilterId()), id);
        EXPECT_EQ(f.fltName()->text(), QStringLiteral("Ann's songs"));
        EXPECT_EQ(f.fTxt(1)->text(), QStringLiteral("ann"));
        f.fltName()->setText(QStringLiteral("Songs of Ann"));
        f.okBut_Click();
    });
    form->popAction_Click(1);
    ASSERT_NE(node(QStringLiteral("_flt") + id), nullptr);
    EXPECT_EQ(node(QStringLiteral("_flt") + id)->text(0), QStringLiteral("Songs of Ann"));
    EXPECT_EQ(column("SELECT count(*) || QSQL FROM MFILTERS"), QStringLiteral("1select * from files where (MD_ARTIST='ann')"));

    // The built-in filter still cannot be edited.
    messages.clear();
    select(QStringLiteral("_flt0"));
    form->popAction_Click(1);
    EXPECT_EQ(messages.size(), 1);
}
