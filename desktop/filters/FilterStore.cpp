/*
 * Turns the filter editor's controls into FDATA text and back, maps picker dates to serial day
 * numbers, and reads and writes rows of MFILTERS. SplitFdata reads the "name*index NUL value"
 * lines, joined by CR LF, that JoinFdata writes. SaveFilter looks the name up with idOfName and
 * asks the caller's `replace` callback before any transaction is open. It then repeats the lookup
 * inside a transaction and updates, deletes or inserts only if the name's owner is unchanged,
 * retrying at most three times.
 */
#include "desktop/filters/FilterStore.h"

namespace tn::desktop {

namespace {

// Serial 0 is this day, so 1899-12-31 is 1 and 1900-01-01 is 2; earlier days give negative
// serials.
const QDate kDayZero(1899, 12, 30);

// The id of the filter of that name (the column compares without case); 0 when none.
qint64 idOfName(db::Database& db, const QString& name, db::Error* error) {
    auto st = db.query(QStringLiteral("SELECT ID FROM MFILTERS WHERE DESCRIPT = ?1"), name);
    // A statement that fails to prepare reports -1 with the error filled in, which callers treat
    // as a failed save.
    if (!st.ok()) {
        *error = st.error();
        return -1;
    }
    // Only the first matching row is read.
    if (st->next())
        return st->int64(0);
    *error = st->error();
    // When next() finds no row, the statement's error tells end of rows (0, name is free) from a
    // failed step (-1).
    return error->isError() ? -1 : 0;
}

} // namespace

const QList<FdataLine>& FdataControlOrder() {
    // Built once, on the first call, and shared by every caller after that.
    static const QList<FdataLine> order = [] {
        QList<FdataLine> o;
        // Leaving out `index` gives -1, which JoinFdata writes without a "*" suffix.
        const auto add = [&o](const char* name, int index = -1) { o.append({QLatin1String(name), index, {}}); };
        add("dTxt");
        add("cmbCondition", 10);
        add("qTxt");
        add("cmbCondition", 9);
        add("cmbLogic");
        add("cmbCondition", 8);
        add("cmbFSize");
        add("cmbCondition", 7);
        add("cmbCondition", 6);
        add("cmbCondition", 5);
        add("cmbGenre");
        add("cmbCondition", 4);
        add("cmbCondition", 3);
        add("fTxt", 3);
        add("cmbCondition", 2);
        add("fTxt", 2);
        add("cmbCondition", 1);
        add("fTxt", 1);
        add("cmbCondition", 0);
        add("fTxt", 0);
        add("dtF", 1);
        add("szTxt");
        add("dtI", 0);
        add("dtDays", 0);
        add("dtI", 1);
        add("dtDays", 1);
        add("dtF", 0);
        // The negation boxes go out in this fixed index order, not 0 to 10, bringing the total to
        // 38 entries.
        for (int i : {5, 4, 3, 2, 1, 0, 6, 7, 8, 9, 10})
            add("ckNOT", i);
        return o;
    }();
    return order;
}

QString JoinFdata(const QList<FdataLine>& lines) {
    QStringList out;
    for (const FdataLine& l : lines) {
        QString line = l.name;
        if (l.index >= 0)
            line += u'*' + QString::number(l.index);
        // For example, {"cmbCondition", 3, "4"} becomes "cmbCondition*3", a NUL, then "4".
        out << line + QChar(u'\0') + l.value;
    }
    // No CR LF follows the last line, and an empty list gives an empty text.
    return out.join(QStringLiteral("\r\n"));
}

QList<FdataLine> SplitFdata(const QString& fdata) {
    QList<FdataLine> out;
    for (const QString& line : fdata.split(QStringLiteral("\r\n"))) {
        const qsizetype nul = line.indexOf(QChar(u'\0'));
        // Lines without a NUL, including the empty piece after a trailing CR LF, are dropped.
        if (nul < 0)
            continue;
        FdataLine l;
        l.name = line.left(nul);
        // The value ends at a further NUL, as splitting the line at NUL keeps only the second piece.
        l.value = line.mid(nul + 1).section(QChar(u'\0'), 0, 0);
        const qsizetype star = l.name.indexOf(u'*');
        if (star >= 0) {
            bool ok = false;
            l.index = l.name.mid(star + 1).toInt(&ok);
            // A line whose text after the first "*" is not a whole number, or is negative (as in
            // "ckNOT*x" or "a*1*2"), is dropped, so a kept name with an index never holds "*".
            if (!ok || l.index < 0)
                continue;
            l.name = l.name.left(star);
        }
        out << l;
    }
    return out;
}

qint64 SerialDay(const QDate& day) {
    return kDayZero.daysTo(day);
}

QDate DayOfSerial(qint64 serial) {
    return kDayZero.addDays(serial);
}

std::optional<StoredFilter> LoadFilterRow(db::Database& db, qint64 id) {
    auto st = db.query(QStringLiteral("SELECT ID, DESCRIPT, FDATA, QSQL FROM MFILTERS WHERE ID = ?1"), id);
    // A failed query and a missing row both give nullopt.
    if (!st.ok() || !st->next())
        return std::nullopt;
    return StoredFilter{st->int64(0), st->text(1), st->text(2), st->text(3)};
}

SaveOutcome SaveFilter(db::Database& db, qint64 currentId, const QString& name, const QString& fdata,
                       const QString& qsql, const std::function<bool(const QString& name)>& replace,
                       qint64* savedId, db::Error* error) {
    db::Error ignored;
    // With no `error` given, errors still go to a local, because the steps below test them.
    db::Error& err = error ? *error : ignored;
    err = {};
    // The question is asked before the write lock is taken, so no other program waits on the user; the lookup
    // is made again under the lock, and asked again should another program have changed it meanwhile.
    qint64 agreed = 0; // the other filter's row the user agreed to replace
    for (int attempt = 0; attempt < 3; ++attempt) {
        const qint64 owner = idOfName(db, name, &err);
        if (owner < 0)
            return SaveOutcome::Failed;
        // A retry that finds the same owner the user already agreed to replace does not ask again.
        if (owner > 0 && owner != currentId && owner != agreed) {
            if (!replace || !replace(name))
                return SaveOutcome::Declined;
            agreed = owner;
        }
        // The write lock is taken only after the question, and the transaction is left uncommitted
        // on every early return.
        auto tx = db.begin();
        if (!tx.ok()) {
            err = tx.error();
            return SaveOutcome::Failed;
        }
        const qint64 now = idOfName(db, name, &err);
        if (now < 0)
            return SaveOutcome::Failed;
        // For example, if another program took the name between the two lookups, `now` differs
        // from `owner`, so the loop asks and looks again.
        if (now != owner)
            continue; // changed meanwhile: look again (the transaction rolls back)
        qint64 written = 0;
        // The edited filter keeps its own name, possibly in another letter case, so its row is
        // overwritten in place.
        if (owner > 0 && owner == currentId) {
            err = db.run(QStringLiteral("UPDATE MFILTERS SET DESCRIPT = ?1, FDATA = ?2, QSQL = ?3 WHERE ID = ?4"),
                         name, fdata, qsql, owner);
            written = owner;
        } else {
            // The other filter's row is deleted; the edited filter's own row, if any, is left
            // alone and a new row is inserted.
            if (owner > 0)
                err = db.run(QStringLiteral("DELETE FROM MFILTERS WHERE ID = ?1"), owner);
            bool renamed = false;
            if (err.ok() && owner == 0 && currentId > 0) {
                // A stored filter given a new, free name is renamed in place, if its row is still there.
                err = db.run(QStringLiteral("UPDATE MFILTERS SET DESCRIPT = ?1, FDATA = ?2, QSQL = ?3 WHERE ID = ?4"),
                             name, fdata, qsql, currentId);
                // No changed row means the edited row is gone, so the filter is inserted as a new
                // row and `written` takes the new id.
                renamed = err.ok() && db.changes() > 0;
                written = currentId;
            }
            if (err.ok() && !renamed) {
                err = db.run(QStringLiteral("INSERT INTO MFILTERS (DESCRIPT, FDATA, QSQL) VALUES (?1, ?2, ?3)"), name,
                             fdata, qsql);
                written = db.lastInsertId();
            }
        }
        // The commit runs only when every write succeeded; otherwise the transaction is not
        // committed and the save reports Failed.
        if (err.ok())
            err = tx->commit();
        if (err.isError())
            return SaveOutcome::Failed;
        if (savedId)
            *savedId = written;
        return SaveOutcome::Saved;
    }
    // All three rounds saw the owner change under the lock.
    err = db::Error(5, QStringLiteral("the filters kept changing while saving"));
    return SaveOutcome::Failed;
}

} // namespace tn::desktop
