// The window with the real engine services: its start-up starts and connects to a real engine for the
// test's library, and the windows that come with the engine are offered in the menus and the toolbar.
#include "desktop/engine/IndexEngineForm.h"
#include "desktop/main/EngineWiring.h"
#include "desktop/main/tests/DeskFixture.h"
#include "indexer/engine/EngineProgram.h"

#include <QAction>

namespace {

struct EngineWiringTest : ::testing::Test, tn::test::DeskFixture {
    tn::test::OwnEngine engineHome;
    ~EngineWiringTest() override { form.reset(); } // the window goes before its engine is ended
};

} // namespace

TEST_F(EngineWiringTest, StartUpConnectsToTheEngineAndOffersItsWindows) {
    auto* engine = new tn::desktop::WiredDeskEngine;
    engine->client()->setEnginePath(tn::test::binaryDir() + QStringLiteral("/bin/tnrindex"));
    ASSERT_TRUE(start({}, engine));
    EXPECT_EQ(form->engine(), engine);

    // The connection step started the engine for this data folder and identified over its link.
    EXPECT_TRUE(engine->client()->Connected());
    EXPECT_TRUE(tn::indexer::engineRunning());

    for (const char* entry : {"mmHelp(0)", "mmHelp(1)", "smLibrary(1)"}) {
        QAction* a = form->menuEntry(QString::fromLatin1(entry));
        ASSERT_NE(a, nullptr) << entry;
        EXPECT_TRUE(a->isEnabled()) << entry;
    }
    for (const char* button : {"toolbarBut(0)", "toolbarBut(5)"}) {
        QWidget* b = form->findChild<QWidget*>(QString::fromLatin1(button));
        ASSERT_NE(b, nullptr) << button;
        EXPECT_TRUE(b->isEnabled()) << button;
    }

    // A refresh asked for by the window reaches the engine, and its report comes back as the window's news.
    QSignalSpy completed(engine, &tn::desktop::DeskEngine::IndexCompleted);
    form->RefreshLibraryContents(true);
    EXPECT_TRUE(completed.wait(60000));
    EXPECT_TRUE(messages.isEmpty()) << qPrintable(messages.join(u'\n'));
}
