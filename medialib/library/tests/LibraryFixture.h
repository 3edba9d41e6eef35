#pragma once
// A library database for a test: the built template copied into the test's TUNARO_HOME.
#include "tests/support/TestHome.h"

#include <QFile>
#include <QString>
#include <gtest/gtest.h>

namespace tn::test {

inline QString builtTemplatePath() {
    return binaryDir() + QStringLiteral("/share/tunaro/data.blk");
}

inline QString copyTemplate(const TempHome& home, const QString& name = QStringLiteral("data.tnd")) {
    const QString path = home.file(name);
    EXPECT_TRUE(QFile::copy(builtTemplatePath(), path)) << qPrintable(builtTemplatePath());
    return path;
}

} // namespace tn::test
