#pragma once
// A disconnected, in-memory recordset as pages walk it: EOF, BOF, MoveNext, MoveFirst, RecordCount,
// Fields by name (without regard to case) or index with Name and Value, Close; Fields is the default member,
// so rs("Key") reads a field.
#include "scripting/PageBudget.h"
#include "vbscript/Host.h"

#include <QStringList>
#include <memory>
#include <vector>

namespace tn::scripting {

// ADO's error for reading a field with no current row.
inline constexpr int kNoCurrentRecord = 3021;
// ADO's error for a field name or index that is not there.
inline constexpr int kItemNotFound = 3265;
// ADO's error for using a closed recordset.
inline constexpr int kRecordsetClosed = 3704;

class Recordset : public vbs::HostObject {
public:
    using Rows = std::vector<std::vector<vbs::Value>>;
    // With `budget`, the rows it is given count against that page's budget until the recordset closes or goes.
    explicit Recordset(QStringList columns, std::shared_ptr<PageBudget> budget = {});
    ~Recordset() override;
    // Over rows kept elsewhere (a list kept between pages), at the first row; copied only when appended to.
    Recordset(QStringList columns, std::shared_ptr<const Rows> rows);

    const QStringList& columns() const { return columns_; }
    // Appends a row (one value per column) and makes it the current row, as appending does. Ends the page when
    // the row would pass its budget.
    void append(std::vector<vbs::Value> row);
    // What a row's values take, as the budget counts them.
    static qint64 bytesOf(const std::vector<vbs::Value>& row);
    qsizetype rowCount() const { return static_cast<qsizetype>(rows_->size()); }
    const vbs::Value& at(qsizetype row, int column) const { return (*rows_)[static_cast<size_t>(row)][column]; }
    // The column's index without regard to case; -1 when there is none.
    int columnIndex(const QString& name) const;

    bool isEof() const;
    bool isBof() const;
    void moveFirst();
    void moveNext();
    // Makes `row` the current row (past the last: EOF).
    void moveTo(qsizetype row);
    void close();
    bool isOpen() const { return open_; }
    // The current row's value of a column (error kNoCurrentRecord at EOF or BOF).
    vbs::Value fieldValue(int column) const;

    static const vbs::ClassDesc& describe();

private:
    void checkOpen() const;

    QStringList columns_;
    std::shared_ptr<const Rows> rows_;
    std::shared_ptr<Rows> own_; // rows_ when this recordset alone holds them
    std::shared_ptr<PageBudget> budget_;
    qint64 charged_ = 0;
    qsizetype pos_ = 0; // rows_.size() is EOF
    bool bof_ = false;
    bool open_ = true;
};

using RecordsetRef = vbs::Ref<Recordset>;

} // namespace tn::scripting
