// Test helper: writes into a shared database from its own process, as the suite's programs do at once.
// Usage: tn_db_writer <database> <writer name> <rounds>
// Each round adds one row in an autocommit statement and bumps a shared counter in an immediate transaction
// (read, then write). Any error ends the program with status 3 and the error on stderr.
#include "platform/db/Database.h"

#include <QCoreApplication>

#include <cstdio>

namespace {
int fail(const tn::db::Error& e) {
    std::fprintf(stderr, "%s\n", qPrintable(e.text()));
    return 3;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return 2;
    auto db = tn::db::Database::open(args[1]);
    if (!db)
        return fail(db.error());
    const QString writer = args[2];
    const int rounds = args[3].toInt();
    for (int i = 0; i < rounds; ++i) {
        if (auto e = db->run(QStringLiteral("INSERT INTO log(writer, n) VALUES (?, ?)"), writer, i);
            e.isError())
            return fail(e);
        auto tx = db->begin();
        if (!tx)
            return fail(tx.error());
        auto st = db->query(QStringLiteral("SELECT value FROM counter WHERE id = 1"));
        if (!st)
            return fail(st.error());
        if (!st->next())
            return fail(st->error());
        const qint64 value = st->int64(0);
        st->reset();
        if (auto e = db->run(QStringLiteral("UPDATE counter SET value = ? WHERE id = 1"), value + 1);
            e.isError())
            return fail(e);
        if (auto e = tx->commit(); e.isError())
            return fail(e);
    }
    return 0;
}
