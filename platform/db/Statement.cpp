/*
 * Wraps one prepared SQLite statement: it binds parameters, steps through rows with next(), and
 * reads columns by index or by a name compared without regard to case. A statement given RunLimits
 * has each step watched. A progress handler, installed only for that step, counts work and time; a
 * thread-local memory meter counts allocations; the value length limit is lowered; and the
 * connection's temporary storage is kept in memory while the run lasts. The stop flag shared
 * through link_ can end any statement. The first error is kept in error_, and next() then returns
 * false until exec() or reset() clears it.
 */
#include "platform/db/Statement.h"

#include "platform/datetime/DateTime.h"
#include "platform/db/MemoryMeter.h"
#include "platform/filenames/FileNames.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>

#include <utility>

namespace tn::db {

Statement::Statement(sqlite3* db, sqlite3_stmt* stmt, std::shared_ptr<detail::Link> link)
    : db_(db), stmt_(stmt), link_(std::move(link)) {
    // The extra slot lets parameter numbers index held_ directly. With three parameters the size
    // is 4, and only indexes 1 to 3 pass bindable.
    held_.resize(static_cast<size_t>(sqlite3_bind_parameter_count(stmt)) + 1);
}

Statement::Statement() = default;

Statement::~Statement() {
    // Must come before finalize so the connection's count of bounded runs drops and its temporary
    // storage can go back to the default.
    endBoundedRun();
    sqlite3_finalize(stmt_);
}

// inBoundedRun_ is taken from the other statement, so only this object ever ends that run and the
// connection's count is not lowered twice.
Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)),
      link_(std::move(other.link_)), error_(std::move(other.error_)), held_(std::move(other.held_)),
      names_(std::move(other.names_)), limited_(other.limited_), limits_(other.limits_), usedNs_(other.usedNs_),
      workDone_(other.workDone_), meter_(std::move(other.meter_)),
      inBoundedRun_(std::exchange(other.inBoundedRun_, false)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        // The statement being replaced gives up its own run and SQLite statement before it takes
        // over the other's.
        endBoundedRun();
        sqlite3_finalize(stmt_);
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
        link_ = std::move(other.link_);
        error_ = std::move(other.error_);
        held_ = std::move(other.held_);
        names_ = std::move(other.names_);
        limited_ = other.limited_;
        limits_ = other.limits_;
        usedNs_ = other.usedNs_;
        workDone_ = other.workDone_;
        meter_ = std::move(other.meter_);
        inBoundedRun_ = std::exchange(other.inBoundedRun_, false);
    }
    return *this;
}

namespace {
// How many virtual-machine instructions pass between two looks at a limited run's budget.
constexpr int progressPeriod = 1000;

// A steady clock, so a change to the wall clock cannot stretch or cut a time limit.
qint64 nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

// Each call gives a fresh meter whose limit is memoryBytes and starts a new budget.
void Statement::setLimits(const RunLimits& limits) {
    limited_ = true;
    limits_ = limits;
    meter_ = std::make_unique<detail::MemoryMeter>();
    meter_->limit = limits.memoryBytes;
    startRun();
}

// Clears what one run has used, so each run after exec() or reset() gets the whole budget again.
void Statement::startRun() {
    stopped_ = Stop::None;
    usedNs_ = 0;
    workDone_ = 0;
    if (meter_) {
        meter_->used = 0;
        meter_->over = false;
    }
}

// SQLite calls this about every progressPeriod instructions during a step. Returning 1 makes the
// step end with SQLITE_INTERRUPT, and stopped_ records why for next().
int Statement::progress(void* self) {
    auto* s = static_cast<Statement*>(self);
    // The stop flag is checked first and for every statement, so an unwanted run ends even when it
    // has no limits.
    if (const std::atomic<bool>* stop = s->link_->stop; stop && stop->load(std::memory_order_relaxed)) {
        s->stopped_ = Stop::Asked;
        return 1;
    }
    if (!s->limited_)
        return 0;
    // A refused allocation is caught here as well as after the step, since SQLite may go on
    // running after it.
    if (s->meter_->over) {
        s->stopped_ = Stop::Memory;
        return 1;
    }
    s->workDone_ += progressPeriod;
    // Work grows in steps of 1000. With work = 5000, the fifth call reaches 5000 and passes, and
    // the sixth reaches 6000 and stops the run.
    if (s->workDone_ > s->limits_.work) {
        s->stopped_ = Stop::Work;
        return 1;
    }
    // Time already spent in earlier steps of this run is added to the current step's time. The
    // qint64 cast keeps timeMs × 1,000,000 from overflowing an int: for example, 200 ms becomes
    // 200,000,000 ns.
    if (s->usedNs_ + (nowNs() - s->stepStartNs_) > qint64(s->limits_.timeMs) * 1000000) {
        s->stopped_ = Stop::Time;
        return 1;
    }
    return 0;
}

int Statement::step() {
    stopped_ = Stop::None;
    const std::atomic<bool>* stop = link_->stop;
    // Fast path: with no limits and no stop flag, nothing is installed around the step.
    if (!limited_ && !stop)
        return sqlite3_step(stmt_);
    // A stop already asked for ends the run before SQLite does any work.
    if (stop && stop->load(std::memory_order_relaxed)) {
        stopped_ = Stop::Asked;
        return SQLITE_INTERRUPT;
    }
    if (limited_)
        if (const int rc = beginBoundedRun(); rc != SQLITE_OK)
            return rc;
    // The handler belongs to the connection: it is in place only while this statement steps.
    sqlite3_progress_handler(db_, progressPeriod, &Statement::progress, this);
    // A statement without limits uses the handler only to watch the stop flag.
    if (!limited_) {
        const int rc = sqlite3_step(stmt_);
        sqlite3_progress_handler(db_, 0, nullptr, nullptr);
        return rc;
    }
    // So are the value length, which SQLite reads as each value is made, and the meter of what SQLite
    // allocates on this thread meanwhile.
    stepStartNs_ = nowNs();
    // sqlite3_limit returns the previous limit, which is restored after the step. A valueBytes of
    // 0 or less leaves the limit as it is, and -1 marks that nothing needs restoring.
    const int length = limits_.valueBytes > 0 ? sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, limits_.valueBytes) : -1;
    int rc;
    {
        // The meter counts only allocations made during this step on this thread; the scope puts
        // back the previous meter as it ends.
        detail::MeterScope metered(meter_.get());
        rc = sqlite3_step(stmt_);
    }
    if (length >= 0)
        sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, length);
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    // Time accumulates over all steps of one run, so a slow caller between rows does not count,
    // but SQLite's time in each step does.
    usedNs_ += nowNs() - stepStartNs_;
    // An allocation refused without the handler noticing still makes SQLite fail, usually with
    // SQLITE_NOMEM; marking Memory lets next() report the memory limit instead.
    if (meter_->over && stopped_ == Stop::None)
        stopped_ = Stop::Memory;
    return rc;
}

int Statement::beginBoundedRun() {
    // A statement counts once per run, however many steps it takes.
    if (inBoundedRun_)
        return SQLITE_OK;
    // SQLite decides where a sort or a temporary table lives as the step that opens it runs.
    if (link_->boundedRuns == 0)
        if (const int rc = sqlite3_exec(db_, "PRAGMA temp_store = MEMORY", nullptr, nullptr, nullptr); rc != SQLITE_OK)
            return rc;
    // The counter lets bounded statements of one connection overlap; only the first switches
    // temp_store, and only the last switches it back.
    ++link_->boundedRuns;
    inBoundedRun_ = true;
    return SQLITE_OK;
}

void Statement::endBoundedRun() {
    if (!inBoundedRun_)
        return;
    inBoundedRun_ = false;
    // With the connection closed, the count and the setting are left alone.
    if (connectionOpen() && --link_->boundedRuns == 0)
        sqlite3_exec(db_, "PRAGMA temp_store = DEFAULT", nullptr, nullptr, nullptr);
}

// Zero for a statement without limits, which has no meter.
qint64 Statement::memoryUsed() const {
    return meter_ ? meter_->used : 0;
}

// Refuses a bind and records why in error_: first an unprepared statement or a closed connection,
// then a parameter number outside 1 to the count.
bool Statement::bindable(int index) {
    if (!connectionOpen()) {
        if (error_.ok())
            error_ = Error(SQLITE_MISUSE, stmt_ == nullptr ? QStringLiteral("statement not prepared")
                                                           : QStringLiteral("database closed"));
        return false;
    }
    if (index < 1 || static_cast<size_t>(index) >= held_.size()) {
        check(SQLITE_RANGE, index);
        return false;
    }
    return true;
}

int Statement::parameterIndex(const char* name) {
    const int index = stmt_ == nullptr ? 0 : sqlite3_bind_parameter_index(stmt_, name);
    // SQLite returns 0 for an unknown name, which then fails the bind that uses it. The name must
    // carry its prefix character, such as ':'.
    if (index == 0 && error_.ok() && connectionOpen())
        error_ = Error(SQLITE_RANGE, QStringLiteral("no parameter ") + QString::fromUtf8(name));
    return index;
}

void Statement::check(int rc, int index) {
    // Only the first failure is kept, so the error reported is the earliest one in a chain of
    // binds.
    if (rc == SQLITE_OK || error_.isError())
        return;
    if (rc == SQLITE_RANGE)
        error_ = Error(rc, QStringLiteral("no parameter ") + QString::number(index));
    else
        error_ = Error(rc, QString::fromUtf8(sqlite3_errstr(rc)));
}

Statement& Statement::bind(int index, std::nullptr_t) {
    if (bindable(index))
        check(sqlite3_bind_null(stmt_, index), index);
    return *this;
}

// Stored as the integer 1 or 0.
Statement& Statement::bind(int index, bool value) {
    return bindInt64(index, value ? 1 : 0);
}

Statement& Statement::bindInt64(int index, qint64 value) {
    if (bindable(index))
        check(sqlite3_bind_int64(stmt_, index, value), index);
    return *this;
}

Statement& Statement::bind(int index, double value) {
    if (bindable(index))
        check(sqlite3_bind_double(stmt_, index, value), index);
    return *this;
}

Statement& Statement::bindBytes(int index, const QByteArray& bytes, bool asText) {
    if (!bindable(index))
        return *this;
    // constData() of an empty array is "", never null, so an empty text stays text and an empty blob a blob.
    // The bytes stay alive in held_, so SQLite need not copy them.
    const QByteArray kept = bytes;
    const int size = static_cast<int>(kept.size());
    check(asText ? sqlite3_bind_text(stmt_, index, kept.constData(), size, SQLITE_STATIC)
                 : sqlite3_bind_blob(stmt_, index, kept.constData(), size, SQLITE_STATIC),
          index);
    held_[static_cast<size_t>(index)] = kept;
    return *this;
}

Statement& Statement::bind(int index, const QString& value) {
    // Texts may hold file names that are not valid UTF-8: their bytes are stored as they are.
    return bindBytes(index, filenames::encodeName(value), true);
}

// A null pointer binds SQL NULL.
Statement& Statement::bind(int index, const char* utf8) {
    if (utf8 == nullptr)
        return bind(index, nullptr);
    return bind(index, QString::fromUtf8(utf8));
}

Statement& Statement::bind(int index, const QByteArray& blob) {
    return bindBytes(index, blob, false);
}

Statement& Statement::bindText(int index, const QByteArray& utf8) {
    return bindBytes(index, utf8, true);
}

// An invalid date and time binds NULL; a valid one binds the text made by dateTimeText.
Statement& Statement::bind(int index, const QDateTime& value) {
    if (!value.isValid())
        return bind(index, nullptr);
    return bind(index, datetime::dateTimeText(value));
}

Statement& Statement::bind(int index, const QVariant& value) {
    if (value.isNull())
        return bind(index, nullptr);
    switch (value.typeId()) {
    case QMetaType::Bool:
        return bind(index, value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return bindInt64(index, value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return bind(index, value.toDouble());
    case QMetaType::QDateTime:
        return bind(index, value.toDateTime());
    case QMetaType::QByteArray:
        return bind(index, value.toByteArray());
    default:
        return bind(index, value.toString());
    }
}

// Returns true while there is a row. On any end, whether done or error, it picks the message from
// stopped_ and the result code, then ends the bounded run so temporary storage can return to the
// default as soon as the rows run out.
bool Statement::next() {
    if (stmt_ == nullptr) {
        if (error_.ok())
            error_ = Error(SQLITE_MISUSE, QStringLiteral("statement not prepared"));
        return false;
    }
    // A kept error stops further steps until exec() or reset() clears it.
    if (error_.isError())
        return false;
    if (!connectionOpen()) {
        error_ = Error(SQLITE_MISUSE, QStringLiteral("database closed"));
        return false;
    }
    const int rc = step();
    if (rc == SQLITE_ROW)
        return true;
    // The memory case does not require SQLITE_INTERRUPT, because a refused allocation may surface
    // as SQLITE_NOMEM or another code.
    if (rc == SQLITE_INTERRUPT && stopped_ == Stop::Asked)
        error_ = Error(rc, QStringLiteral("the statement was stopped: its work is no longer wanted"));
    else if (stopped_ == Stop::Memory && rc != SQLITE_DONE)
        error_ = Error(rc, QStringLiteral("the statement was stopped: it used more than %1 bytes of memory")
                               .arg(limits_.memoryBytes));
    else if (rc == SQLITE_INTERRUPT && stopped_ == Stop::Time)
        error_ = Error(rc, QStringLiteral("the statement was stopped: it ran longer than %1 ms").arg(limits_.timeMs));
    else if (rc == SQLITE_INTERRUPT && stopped_ == Stop::Work)
        error_ = Error(rc, QStringLiteral("the statement was stopped: it did more than %1 steps of work")
                               .arg(limits_.work));
    else if (limited_ && limits_.valueBytes > 0 && (rc & 0xff) == SQLITE_TOOBIG) {
        // A bound of its memory, as any other.
        stopped_ = Stop::Memory;
        // A value longer than the lowered length limit fails with SQLITE_TOOBIG; with a value
        // limit in place, it is reported as that limit, since the run used too much memory.
        error_ = Error(rc, QStringLiteral("the statement was stopped: a value grew past %1 bytes")
                               .arg(limits_.valueBytes));
    }
    else if (rc != SQLITE_DONE)
        error_ = Error(rc, QString::fromUtf8(sqlite3_errmsg(db_)));
    endBoundedRun();
    return false;
}

// Runs every remaining row and discards the rows. It returns the first error, then resets the
// statement so it can run again; bindings are kept.
Error Statement::exec() {
    while (next()) {
    }
    Error result = error_;
    // Errors from an unprepared statement or a closed connection stay in error_, so later calls
    // keep reporting them.
    if (stmt_ != nullptr && connectionOpen()) {
        sqlite3_reset(stmt_);
        error_ = Error();
    }
    startRun();
    return result;
}

void Statement::reset() {
    if (stmt_ == nullptr)
        return;
    if (connectionOpen()) {
        sqlite3_reset(stmt_);
        // Bindings are cleared before held_ releases their bytes, so SQLite never points at freed
        // memory.
        sqlite3_clear_bindings(stmt_);
    }
    endBoundedRun();
    for (QByteArray& b : held_)
        b.clear();
    error_ = Error();
    startRun();
}

// Zero when unprepared or closed; every column getter checks hasColumn, so it then returns an
// empty or zero value.
int Statement::columnCount() const {
    return stmt_ == nullptr || !connectionOpen() ? 0 : sqlite3_column_count(stmt_);
}

QString Statement::columnName(int column) const {
    if (!hasColumn(column))
        return {};
    return QString::fromUtf8(sqlite3_column_name(stmt_, column));
}

namespace {

bool isAscii(QByteArrayView bytes) {
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

char16_t unit(QChar c) {
    return c.unicode();
}
// Each character type a QAnyStringView can hold becomes one UTF-16 unit, so a single loop compares
// them all. The char overload goes through unsigned char so bytes from 0x80 upward do not turn
// negative.
char16_t unit(QLatin1Char c) {
    return c.unicode();
}
char16_t unit(char c) {
    return static_cast<unsigned char>(c);
}

// Lowers only A to Z: 'Q' (81) becomes 'q' (113); all other units are left as they are.
char16_t foldAscii(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

// Column names are nearly always ASCII: compare those without converting anything, the rest through QString.
template <class View> bool sameName(const QByteArray& column, View name) {
    // An ASCII column name has one unit per character in every view type, so lengths can be
    // compared first. A non-ASCII unit in the name can never match an ASCII column unit.
    if (isAscii(column)) {
        if (column.size() != name.size())
            return false;
        for (qsizetype i = 0; i < column.size(); ++i) {
            if (foldAscii(unit(column[i])) != foldAscii(unit(name[i])))
                return false;
        }
        return true;
    }
    // A non-ASCII column name is compared as QString, with Unicode case folding.
    return QString::fromUtf8(column).compare(name.toString(), Qt::CaseInsensitive) == 0;
}

} // namespace

// Returns the first column whose name matches, so with duplicate names the leftmost one wins;
// returns -1 when none matches.
int Statement::columnIndex(QAnyStringView name) const {
    const int n = columnCount();
    // Column names are cached as SQLite's UTF-8 bytes and read again only when the column count
    // differs from the cache.
    if (names_.size() != static_cast<size_t>(n)) {
        names_.clear();
        for (int i = 0; i < n; ++i)
            names_.emplace_back(sqlite3_column_name(stmt_, i));
    }
    return name.visit([this, n](auto view) {
        for (int i = 0; i < n; ++i) {
            if (sameName(names_[static_cast<size_t>(i)], view))
                return i;
        }
        return -1;
    });
}

bool Statement::hasColumn(int column) const {
    return column >= 0 && column < columnCount();
}

// A column that does not exist counts as NULL.
bool Statement::isNull(int column) const {
    return !hasColumn(column) || sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

qint64 Statement::int64(int column) const {
    return hasColumn(column) ? sqlite3_column_int64(stmt_, column) : 0;
}

double Statement::real(int column) const {
    return hasColumn(column) ? sqlite3_column_double(stmt_, column) : 0.0;
}

QString Statement::text(int column) const {
    if (!hasColumn(column))
        return {};
    // sqlite3_column_text is called before sqlite3_column_bytes so the length is that of the text
    // form of the value.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return filenames::decodeName(QByteArrayView(p, sqlite3_column_bytes(stmt_, column)));
}

QByteArrayView Statement::textBytes(int column) const {
    if (!hasColumn(column))
        return {};
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    // The view points into SQLite's memory, so it stays usable only until the next step, reset or
    // finalize.
    return p ? QByteArrayView(p, sqlite3_column_bytes(stmt_, column)) : QByteArrayView();
}

QByteArray Statement::blob(int column) const {
    if (!hasColumn(column))
        return {};
    const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
    // The QByteArray owns a copy of the bytes, so it outlives the row; a NULL or empty blob gives
    // an empty array.
    return QByteArray(p, sqlite3_column_bytes(stmt_, column));
}

QDateTime Statement::dateTime(int column) const {
    if (isNull(column))
        return {};
    // NULL gives an invalid QDateTime; any other value is parsed from its text form.
    return datetime::parseDateTimeText(text(column));
}

// Maps SQLite's storage class to the matching getter; NULL or an out-of-range column gives an
// invalid QVariant.
QVariant Statement::value(int column) const {
    if (!hasColumn(column))
        return {};
    switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
        return QVariant(int64(column));
    case SQLITE_FLOAT:
        return QVariant(real(column));
    case SQLITE_TEXT:
        return QVariant(text(column));
    case SQLITE_BLOB:
        return QVariant(blob(column));
    default:
        return {};
    }
}

} // namespace tn::db
