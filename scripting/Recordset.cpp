/*
 * Exposes an in-memory table to scripts as a recordset with a cursor. Recordset keeps its column
 * names, a row list shared until the first append copies it, a cursor position with a BOF flag,
 * and an open flag that each member of its script class checks first. Fields and Field are made on
 * demand, hold a reference to the recordset and read the current row through fieldValue, so they
 * follow later cursor moves. Rows appended under a budget are charged to it and released on close
 * or destruction.
 */
#include "scripting/Recordset.h"

#include "vbscript/Convert.h"

#include <algorithm>

namespace tn::scripting {

using vbs::Args;
using vbs::ClassBuilder;
using vbs::ClassDesc;
using vbs::Ref;
using vbs::Value;

namespace {

// Any number other than the first two gets the closed-recordset text, so kRecordsetClosed is
// served by the default case.
[[noreturn]] void raiseAdo(int number) {
    switch (number) {
    case kNoCurrentRecord:
        vbs::raise(number, QStringLiteral("Either BOF or EOF is True, or the current record has been deleted. "
                                          "Requested operation requires a current record."));
    case kItemNotFound:
        vbs::raise(number,
                   QStringLiteral("Item cannot be found in the collection corresponding to the requested name "
                                  "or ordinal."));
    default:
        vbs::raise(number, QStringLiteral("Operation is not allowed when the object is closed."));
    }
}

// One field of a recordset: its name and the current row's value.
class Field : public vbs::HostObject {
public:
    // The Field keeps its recordset alive and fixes only the column; Value reads whichever row is
    // current when it is asked.
    Field(Ref<Recordset> rs, int column) : HostObject(describe()), rs_(std::move(rs)), column_(column) {}
    static const ClassDesc& describe() {
        static const ClassDesc d = ClassBuilder<Field>("Field")
                                       .get("Value", [](Field& f) { return f.rs_->fieldValue(f.column_); })
                                       .get("Name", [](Field& f) { return f.rs_->columns().at(f.column_); })
                                       .defaultMember("Value")
                                       .build();
        return d;
    }

private:
    Ref<Recordset> rs_;
    int column_;
};

class Fields : public vbs::HostObject {
public:
    explicit Fields(Ref<Recordset> rs) : HostObject(describe()), rs_(std::move(rs)) {}
    Value item(const Value& key) const { return fieldOf(rs_, key); }
    // The field of `rs` named or numbered by `key`; rs("name") comes here without making the collection.
    static Value fieldOf(const Ref<Recordset>& rs, const Value& key) {
        const Value k = vbs::deref(key);
        int column = -1;
        // Strings match by name; numbers are 0-based ordinals checked against the column count.
        // With three columns, 2 is the last and 3 raises kItemNotFound, as does any key of another
        // type, which leaves column at -1.
        if (k.isString())
            column = rs->columnIndex(k.rawString());
        else if (k.isNumeric()) {
            const int64_t i = vbs::toInt64(k);
            column = i >= 0 && i < rs->columns().size() ? static_cast<int>(i) : -1;
        }
        if (column < 0)
            raiseAdo(kItemNotFound);
        return Value(Ref<Field>(new Field(rs, column)));
    }
    static const ClassDesc& describe() {
        static const ClassDesc d =
            ClassBuilder<Fields>("Fields")
                .get("Item", [](Fields& f, const Args& a) { return f.item(a.has(0) ? a[0] : Value()); })
                .get("Count", [](Fields& f) { return static_cast<int>(f.rs_->columns().size()); })
                .defaultMember("Item")
                .forEach([](Fields& f) {
                    // One new Field per column, in column order.
                    std::vector<Value> v;
                    for (int i = 0; i < f.rs_->columns().size(); ++i)
                        v.emplace_back(Ref<Field>(new Field(f.rs_, i)));
                    return v;
                })
                .build();
        return d;
    }

private:
    Ref<Recordset> rs_;
};

} // namespace

namespace {
// One shared empty list stands in whenever a recordset has no rows, so rows_ is never null and
// isEof and rowCount need no null check.
const std::shared_ptr<const Recordset::Rows>& noRows() {
    static const auto none = std::make_shared<const Recordset::Rows>();
    return none;
}
} // namespace

Recordset::Recordset(QStringList columns, std::shared_ptr<PageBudget> budget)
    : HostObject(describe()), columns_(std::move(columns)), rows_(noRows()), budget_(std::move(budget)) {}

// Gives back what append charged; after close this is zero.
Recordset::~Recordset() {
    if (budget_)
        budget_->release(charged_);
}

// Counts the vector itself, one Value slot per column, and two bytes per character of each string.
// For a row holding "abc" and 5, the result is sizeof(vector) + 2*sizeof(Value) + 6.
qint64 Recordset::bytesOf(const std::vector<Value>& row) {
    qint64 bytes = qint64(sizeof(std::vector<Value>));
    for (const Value& v : row)
        bytes += qint64(sizeof(Value)) + (v.isString() ? qint64(v.rawString().size()) * qint64(sizeof(QChar)) : 0);
    return bytes;
}

Recordset::Recordset(QStringList columns, std::shared_ptr<const Rows> rows)
    : HostObject(describe()), columns_(std::move(columns)), rows_(std::move(rows)) {}

void Recordset::append(std::vector<Value> row) {
    // Short rows are padded with empty values and long ones cut, so each row has exactly one slot
    // per column and fieldValue stays in range.
    row.resize(static_cast<size_t>(columns_.size()));
    if (budget_) {
        const qint64 bytes = bytesOf(row);
        budget_->charge(bytes);
        // charged_ grows only after charge returns, so the destructor never releases more than was
        // charged.
        charged_ += bytes;
    }
    // Copy on write: other holders of the shared list never see this row.
    if (!own_) {
        own_ = std::make_shared<Rows>(*rows_);
        rows_ = own_;
    }
    own_->push_back(std::move(row));
    pos_ = static_cast<qsizetype>(rows_->size()) - 1;
    bof_ = false;
}

int Recordset::columnIndex(const QString& name) const {
    // Pages name columns as they are spelled: an exact match costs a length check and a compare of equals.
    for (int i = 0; i < columns_.size(); ++i)
        if (columns_[i] == name)
            return i;
    // The exact pass runs first, so with columns "id" and "ID", a lookup of "ID" finds the second
    // column.
    for (int i = 0; i < columns_.size(); ++i)
        if (columns_[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

bool Recordset::isEof() const {
    // An empty recordset is at EOF from the start, since pos_ 0 equals the row count.
    return pos_ >= static_cast<qsizetype>(rows_->size());
}

bool Recordset::isBof() const {
    return bof_ || rows_->empty();
}

void Recordset::moveFirst() {
    pos_ = 0;
    bof_ = false;
}

void Recordset::moveTo(qsizetype row) {
    // With 3 rows, -5 becomes 0 and 9 becomes 3, which is EOF.
    pos_ = std::clamp<qsizetype>(row, 0, static_cast<qsizetype>(rows_->size()));
    bof_ = false;
}

void Recordset::moveNext() {
    // Moving from the last row reaches EOF without error; only moving from EOF raises.
    if (isEof())
        raiseAdo(kNoCurrentRecord);
    ++pos_;
    bof_ = false;
}

void Recordset::close() {
    if (budget_)
        budget_->release(std::exchange(charged_, 0));
    own_.reset();
    rows_ = noRows();
    pos_ = 0;
    open_ = false;
}

Value Recordset::fieldValue(int column) const {
    checkOpen();
    if (isEof() || bof_)
        raiseAdo(kNoCurrentRecord);
    return (*rows_)[static_cast<size_t>(pos_)][static_cast<size_t>(column)];
}

void Recordset::checkOpen() const {
    if (!open_)
        raiseAdo(kRecordsetClosed);
}

const ClassDesc& Recordset::describe() {
    static const ClassDesc d =
        ClassBuilder<Recordset>("Recordset")
            .get("EOF",
                 [](Recordset& r) {
                     r.checkOpen();
                     return r.isEof();
                 })
            .get("BOF",
                 [](Recordset& r) {
                     r.checkOpen();
                     return r.isBof();
                 })
            .method("MoveNext",
                    [](Recordset& r) {
                        r.checkOpen();
                        r.moveNext();
                    })
            .method("MoveFirst",
                    [](Recordset& r) {
                        r.checkOpen();
                        r.moveFirst();
                    })
            .get("RecordCount",
                 [](Recordset& r) {
                     r.checkOpen();
                     return static_cast<int>(r.rowCount());
                 })
            .get("Fields",
                 [](Recordset& r, const Args& a) -> Value {
                     r.checkOpen();
                     // No argument returns the collection. One argument goes straight to fieldOf,
                     // so rs("Key") through the default member builds no collection. More than one
                     // argument raises.
                     if (a.size() == 0)
                         return Value(Ref<Fields>(new Fields(Ref<Recordset>(&r))));
                     if (a.size() > 1)
                         vbs::raise(vbs::err::WrongArgCount);
                     return Fields::fieldOf(Ref<Recordset>(&r), a[0]);
                 })
            .method("Close",
                    [](Recordset& r) {
                        r.checkOpen();
                        r.close();
                    })
            .defaultMember("Fields")
            .build();
    return d;
}

} // namespace tn::scripting
