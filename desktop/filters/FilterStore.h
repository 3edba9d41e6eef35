#pragma once
// Saved filters in the library: the serialised state of the editor's controls (FDATA), writing a filter's
// row under its name (renaming in place, or replacing another filter of that name when the user agrees), and
// reading a row back.
#include "platform/db/Database.h"

#include <QDate>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace tn::desktop {

// One control of FDATA: its name, its index in its control array (-1 for a single control) and its value.
struct FdataLine {
    QString name;
    int index = -1;
    QString value;
    bool operator==(const FdataLine&) const = default;
};

// The editor's serialised controls in the order they are written: every operator list before its row's
// value controls, the negation boxes last (38 entries; values empty).
const QList<FdataLine>& FdataControlOrder();

// Lines joined by CR LF, each "name[*index]" NUL value.
QString JoinFdata(const QList<FdataLine>& lines);
// The lines of an FDATA text that hold a NUL; a name with "*" gives the array index after it.
QList<FdataLine> SplitFdata(const QString& fdata);

// Date pickers are kept as serial day numbers: days since 1899-12-30.
qint64 SerialDay(const QDate& day);
QDate DayOfSerial(qint64 serial);

struct StoredFilter {
    qint64 id = 0;
    QString name, fdata, qsql;
};
std::optional<StoredFilter> LoadFilterRow(db::Database& db, qint64 id);

enum class SaveOutcome { Saved, Declined, Failed };
// Writes the filter being edited (`currentId`, 0 for a new one) under `name`. A name of another filter (in
// any letter case) asks `replace` first; on yes that row gives way to a new one and the edited filter's own row
// stays. The edited filter keeping its name, or taking a free one, is written in place. `savedId` receives the
// written row's id; `error` why a write failed.
SaveOutcome SaveFilter(db::Database& db, qint64 currentId, const QString& name, const QString& fdata,
                       const QString& qsql, const std::function<bool(const QString& name)>& replace,
                       qint64* savedId = nullptr, db::Error* error = nullptr);

} // namespace tn::desktop
