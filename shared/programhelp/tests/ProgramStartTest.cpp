// A program of the suite that writes a file larger than the file-size limit (ulimit -f) lets the write fail
// and says why, instead of being killed with its working copy left behind.
#include "platform/files/Files.h"
#include "shared/programhelp/ProgramHelp.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tn;

TEST(ProgramStart, AWritePastTheFileSizeLimitFailsWithoutKillingTheProgram) {
    test::TempHome home;
    const QString file = home.file(QStringLiteral("song.mp3"));
    test::writeFile(file, "the old song");
    for (const char* program : {"tndesk", "tnrindex", "tnserver"}) {
        SCOPED_TRACE(program);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            char name[] = "program";
            char* argv[] = {name, nullptr};
            (void)shared::PrintHelpIfAsked(program, 1, argv);
            const struct rlimit limit{1 << 20, 1 << 20};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            QString error;
            const bool written = files::replaceFile(file, QByteArray(3 << 20, 'n'), &error);
            ::_exit(written ? 1 : error.contains(QLatin1String("too large")) ? 0 : 2);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(test::readFile(file), QByteArray("the old song"));
        EXPECT_EQ(QDir(home.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("song.mp3")});
    }
}
