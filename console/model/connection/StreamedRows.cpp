/*
 * Runs one statement through the MariaDB client library underneath a Qt connection and copies its
 * result into a RowData, row by row. streamRows takes the MYSQL handle from the Qt driver,
 * prepares the statement, binds the parameters through Parameters and executes. It then describes
 * each result column to RowData with the Qt type Qt's own driver would use, and binds one Column
 * buffer per column. Each fetched row is appended value by value and closed with nextRow. The
 * result is empty on success, including statements without rows; otherwise it is a
 * StatementFailure whose first member is false up to parameter binding and true from execution on.
 */
#include "connection/StreamedRows.h"

#include <QDate>
#include <QSqlDriver>
#include <QTime>

#include <mysql.h>

#include <cstring>
#include <memory>

namespace {

// The type Qt's driver gives a field of the server's type, so a grid sees the same
// record either way.
QMetaType qtType(const MYSQL_FIELD& field)
{
    const bool isUnsigned = field.flags & UNSIGNED_FLAG;
    switch (field.type) {
    case MYSQL_TYPE_TINY: return QMetaType(isUnsigned ? QMetaType::UChar : QMetaType::Char);
    case MYSQL_TYPE_SHORT: return QMetaType(isUnsigned ? QMetaType::UShort : QMetaType::Short);
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG: return QMetaType(isUnsigned ? QMetaType::UInt : QMetaType::Int);
    case MYSQL_TYPE_YEAR: return QMetaType(QMetaType::Int);
    case MYSQL_TYPE_LONGLONG: return QMetaType(isUnsigned ? QMetaType::ULongLong : QMetaType::LongLong);
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
    case MYSQL_TYPE_DECIMAL:
    // Decimals are reported as Double, so RowData keeps them as Text holding the library's
    // written-out digits.
    case MYSQL_TYPE_NEWDECIMAL: return QMetaType(QMetaType::Double);
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE: return QMetaType(QMetaType::QDate);
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_DATETIME2:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIMESTAMP2: return QMetaType(QMetaType::QDateTime);
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_JSON:
    case MYSQL_TYPE_GEOMETRY:
        // ENUM and SET arrive as strings without the binary flag.
        return QMetaType((field.flags & BINARY_FLAG) ? QMetaType::QByteArray : QMetaType::QString);
    default:  // TIME (beyond 24 hours), BIT, NULL: as text
        return QMetaType(QMetaType::QString);
    }
}

// Packs a client-library error into a QSqlError: the failing step as the driver text, the library
// message as the database text, and the numeric code as the native error code.
QSqlError failure(const char* what, unsigned int code, const char* text)
{
    return QSqlError(QString::fromLatin1(what), QString::fromUtf8(text), QSqlError::StatementError,
                     QString::number(code));
}

struct StatementCloser {
    // Owned by a unique_ptr, so the statement is closed on every return path, including failures
    // in the middle of fetching.
    void operator()(MYSQL_STMT* statement) const { mysql_stmt_close(statement); }
};
using Statement = std::unique_ptr<MYSQL_STMT, StatementCloser>;

struct ResultFree {
    void operator()(MYSQL_RES* result) const { mysql_free_result(result); }
};

// An invalid date or time leaves its fields at zero. Milliseconds become the microseconds that
// second_part holds, so 250 ms gives 250000.
MYSQL_TIME toMysqlTime(const QDate& date, const QTime& time, enum_mysql_timestamp_type type)
{
    MYSQL_TIME t{};
    if (date.isValid()) {
        t.year = unsigned(date.year());
        t.month = unsigned(date.month());
        t.day = unsigned(date.day());
    }
    if (time.isValid()) {
        t.hour = unsigned(time.hour());
        t.minute = unsigned(time.minute());
        t.second = unsigned(time.second());
        t.second_part = unsigned(time.msec()) * 1000;
    }
    t.time_type = type;
    return t;
}

// The parameters as Qt's driver binds them: NULL, integers, doubles, dates and times,
// bytes, and everything else as its UTF-8 text.
class Parameters {
public:
    // Every vector is sized once, up front, because each MYSQL_BIND points into them and growing
    // one later could move those values. The binds are value-initialized, so unset fields are
    // zero. The object must stay alive until the statement has executed.
    explicit Parameters(const std::vector<QVariant>& values) : m_binds(values.size()), m_numbers(values.size()),
                                                               m_doubles(values.size()), m_times(values.size()),
                                                               m_bytes(values.size()), m_lengths(values.size())
    {
        for (std::size_t i = 0; i < values.size(); ++i) {
            const QVariant& value = values[i];
            MYSQL_BIND& b = m_binds[i];
            if (value.isNull()) {
                // A NULL needs no buffer; the buffer type alone tells the library.
                b.buffer_type = MYSQL_TYPE_NULL;
                continue;
            }
            switch (value.metaType().id()) {
            case QMetaType::Bool:
            case QMetaType::Char:
            case QMetaType::Short:
            case QMetaType::Int:
            case QMetaType::LongLong:
            case QMetaType::UChar:
            case QMetaType::UShort:
            case QMetaType::UInt:
            case QMetaType::ULongLong: {
                const int id = value.metaType().id();
                const bool isUnsigned = id == QMetaType::UChar || id == QMetaType::UShort || id == QMetaType::UInt ||
                                        id == QMetaType::ULongLong;
                // An unsigned value keeps its 64 bits in the signed slot, with is_unsigned set so
                // the library reads it as unsigned.
                m_numbers[i] = isUnsigned ? qint64(value.toULongLong()) : value.toLongLong();
                b.buffer_type = MYSQL_TYPE_LONGLONG;
                b.buffer = &m_numbers[i];
                b.is_unsigned = isUnsigned;
                break;
            }
            case QMetaType::Double:
            case QMetaType::Float:
                m_doubles[i] = value.toDouble();
                b.buffer_type = MYSQL_TYPE_DOUBLE;
                b.buffer = &m_doubles[i];
                break;
            case QMetaType::QDate:
                m_times[i] = toMysqlTime(value.toDate(), QTime(), MYSQL_TIMESTAMP_DATE);
                b.buffer_type = MYSQL_TYPE_DATE;
                b.buffer = &m_times[i];
                break;
            case QMetaType::QTime:
                m_times[i] = toMysqlTime(QDate(), value.toTime(), MYSQL_TIMESTAMP_TIME);
                b.buffer_type = MYSQL_TYPE_TIME;
                b.buffer = &m_times[i];
                break;
            case QMetaType::QDateTime: {
                const QDateTime moment = value.toDateTime();
                m_times[i] = toMysqlTime(moment.date(), moment.time(), MYSQL_TIMESTAMP_DATETIME);
                b.buffer_type = MYSQL_TYPE_DATETIME;
                b.buffer = &m_times[i];
                break;
            }
            case QMetaType::QByteArray:
                // Bytes and text get their buffer and lengths in one place below, from the
                // QByteArray kept in m_bytes.
                m_bytes[i] = value.toByteArray();
                b.buffer_type = MYSQL_TYPE_BLOB;
                break;
            default:
                m_bytes[i] = value.toString().toUtf8();
                b.buffer_type = MYSQL_TYPE_STRING;
                break;
            }
            if (b.buffer_type == MYSQL_TYPE_BLOB || b.buffer_type == MYSQL_TYPE_STRING) {
                // buffer_length and length both carry the stored size, so the library sends
                // exactly these bytes.
                m_lengths[i] = static_cast<unsigned long>(m_bytes[i].size());
                b.buffer = m_bytes[i].data();
                b.buffer_length = m_lengths[i];
                b.length = &m_lengths[i];
            }
        }
    }

    MYSQL_BIND* binds() { return m_binds.data(); }

private:
    std::vector<MYSQL_BIND> m_binds;
    std::vector<qint64> m_numbers;
    std::vector<double> m_doubles;
    std::vector<MYSQL_TIME> m_times;
    std::vector<QByteArray> m_bytes;
    std::vector<unsigned long> m_lengths;
};

// Where the library puts each value of the current row.
struct Column {
    RowData::Kind kind = RowData::Kind::Text;
    qint64 number = 0;
    MYSQL_TIME time{};
    // Starts at 256 bytes and grows when a longer value arrives. length receives a value's full
    // size even when the value did not fit.
    std::vector<char> text = std::vector<char>(256);
    unsigned long length = 0;
    my_bool isNull = 0;
    // Set by the library when a value did not fit its buffer.
    my_bool truncated = 0;
};

} // namespace

std::optional<StatementFailure> streamRows(const QSqlDatabase& db, const QByteArray& sql,
                                        const std::vector<QVariant>& values, RowData& rows)
{
    // The driver hands out its connection as a MYSQL* (named by its struct in Qt 6).
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    const bool isMysql = handle.isValid() && (qstrcmp(handle.typeName(), "MYSQL*") == 0 ||
                                              qstrcmp(handle.typeName(), "st_mysql*") == 0);
    MYSQL* mysql = isMysql ? *static_cast<MYSQL* const*>(handle.constData()) : nullptr;
    // The handle's data is read as a MYSQL* only when its type name matches. Any other driver, or
    // no driver, ends here as a connection error.
    if (!mysql)
        return StatementFailure{false, QSqlError(QStringLiteral("not a MariaDB connection"), QString(),
                                              QSqlError::ConnectionError)};

    Statement statement(mysql_stmt_init(mysql));
    if (!statement)
        return StatementFailure{false, failure("mysql_stmt_init", mysql_errno(mysql), mysql_error(mysql))};
    MYSQL_STMT* stmt = statement.get();
    auto stmtFailure = [stmt](bool prepared, const char* what) {
        return StatementFailure{prepared, failure(what, mysql_stmt_errno(stmt), mysql_stmt_error(stmt))};
    };
    if (mysql_stmt_prepare(stmt, sql.constData(), static_cast<unsigned long>(sql.size())) != 0)
        return stmtFailure(false, "Unable to prepare statement");
    // The number of placeholders must equal the number of values. With 3 placeholders and 2
    // values, the statement fails here before anything is bound.
    if (mysql_stmt_param_count(stmt) != values.size())
        return StatementFailure{false, QSqlError(QStringLiteral("parameter count"),
                                              QStringLiteral("%1 placeholders, %2 values")
                                                  .arg(mysql_stmt_param_count(stmt))
                                                  .arg(values.size()),
                                              QSqlError::StatementError)};
    Parameters parameters(values);
    // Binding is skipped when there are no parameters.
    if (!values.empty() && mysql_stmt_bind_param(stmt, parameters.binds()) != 0)
        return stmtFailure(false, "Unable to bind parameters");
    // From here on, failures report true as their first member.
    if (mysql_stmt_execute(stmt) != 0)
        return stmtFailure(true, "Unable to execute statement");

    // Only statements that return rows have result metadata. A statement without it ends here as a
    // success that adds nothing to rows.
    const std::unique_ptr<MYSQL_RES, ResultFree> meta(mysql_stmt_result_metadata(stmt));
    if (!meta)
        return std::nullopt;  // a statement without a result set: no fields, no rows
    const unsigned int count = mysql_num_fields(meta.get());
    const MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());

    // Both vectors are sized before any bind takes their addresses, so pointers into columns stay
    // valid through every fetch.
    std::vector<Column> columns(count);
    std::vector<MYSQL_BIND> binds(count);
    for (unsigned int i = 0; i < count; ++i) {
        const MYSQL_FIELD& f = fields[i];
        QSqlField field(QString::fromUtf8(f.name), qtType(f), QString::fromUtf8(f.table));
        field.setLength(int(f.length));
        field.setPrecision(int(f.decimals));
        field.setRequiredStatus((f.flags & NOT_NULL_FLAG) ? QSqlField::Required : QSqlField::Optional);
        rows.addField(field);

        Column& c = columns[i];
        MYSQL_BIND& b = binds[i];
        // The kind RowData chose from the Qt type picks the buffer. Integers go into a 64-bit
        // slot, dates and datetimes into a MYSQL_TIME, and everything else into a text buffer.
        c.kind = rows.kind(int(i));
        b.is_null = &c.isNull;
        b.length = &c.length;
        b.error = &c.truncated;
        switch (c.kind) {
        case RowData::Kind::Number:
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = &c.number;
            b.is_unsigned = (f.flags & UNSIGNED_FLAG) != 0;
            break;
        case RowData::Kind::Date:
        case RowData::Kind::DateTime:
            b.buffer_type = c.kind == RowData::Kind::Date ? MYSQL_TYPE_DATE : MYSQL_TYPE_DATETIME;
            b.buffer = &c.time;
            break;
        default:
            // Text, decimals and doubles as the library writes them out (the driver's
            // high-precision text), bytes as they are.
            c.kind = rows.kind(int(i)) == RowData::Kind::Bytes ? RowData::Kind::Bytes : RowData::Kind::Text;
            b.buffer_type = c.kind == RowData::Kind::Bytes ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
            b.buffer = c.text.data();
            b.buffer_length = static_cast<unsigned long>(c.text.size());
            break;
        }
    }
    if (mysql_stmt_bind_result(stmt, binds.data()) != 0)
        return stmtFailure(true, "Unable to bind result");

    for (;;) {
        // No store_result call is made, so each fetch pulls the next row from the server and the
        // client library never holds the whole result.
        const int fetched = mysql_stmt_fetch(stmt);
        if (fetched == MYSQL_NO_DATA)
            return std::nullopt;
        // A truncated fetch is not an error here, because values too long for their buffer are
        // fetched again below.
        if (fetched != 0 && fetched != MYSQL_DATA_TRUNCATED)
            return stmtFailure(true, "Unable to fetch row");
        bool rebind = false;
        for (unsigned int i = 0; i < count; ++i) {
            Column& c = columns[i];
            const int column = int(i);
            if (c.isNull) {
                rows.appendNull(column);
                continue;
            }
            switch (c.kind) {
            case RowData::Kind::Number: rows.appendNumber(column, c.number); break;
            case RowData::Kind::Date:
            case RowData::Kind::DateTime: {
                const QDate date(int(c.time.year), int(c.time.month), int(c.time.day));
                // A zero date such as 0000-00-00 makes an invalid QDate. It is stored as
                // invalidDate, the same mark RowData::append gives the driver's invalid dates.
                if (!date.isValid()) {
                    rows.appendNumber(column, RowData::invalidDate);
                    break;
                }
                std::int64_t value = date.toJulianDay();
                // second_part is in microseconds; dividing by 1000 keeps the milliseconds that
                // RowData stores.
                if (c.kind == RowData::Kind::DateTime)
                    value = value * RowData::msPerDay +
                            QTime(int(c.time.hour), int(c.time.minute), int(c.time.second),
                                  int(c.time.second_part / 1000))
                                .msecsSinceStartOfDay();
                rows.appendNumber(column, value);
                break;
            }
            default:
                // length is the value's full size. With a 1000-byte value and a 256-byte buffer,
                // the first 256 bytes are already in place, the buffer grows to 1000, and the
                // other 744 are fetched from offset 256.
                if (c.length > c.text.size()) {
                    // Longer than any value before it: the rest is fetched into a
                    // buffer that fits, which later rows then use.
                    const std::size_t had = c.text.size();
                    c.text.resize(c.length);
                    MYSQL_BIND rest{};
                    rest.buffer_type = binds[i].buffer_type;
                    rest.buffer = c.text.data() + had;
                    rest.buffer_length = static_cast<unsigned long>(c.length - had);
                    if (mysql_stmt_fetch_column(stmt, &rest, i, static_cast<unsigned long>(had)) != 0)
                        return stmtFailure(true, "Unable to fetch column");
                    // The bind is pointed at the new buffer because resize may have moved it. The
                    // rebind itself waits until the whole row is finished.
                    binds[i].buffer = c.text.data();
                    binds[i].buffer_length = static_cast<unsigned long>(c.text.size());
                    rebind = true;
                }
                // Text goes into RowData as the library wrote it, which for decimals is their
                // full-precision digits.
                rows.appendUtf8(column, c.text.data(), c.length);
                break;
            }
        }
        rows.nextRow();
        // Rebinding only after the row is copied leaves this row's values untouched, and the next
        // fetch writes into the larger buffers.
        if (rebind && mysql_stmt_bind_result(stmt, binds.data()) != 0)
            return stmtFailure(true, "Unable to bind result");
    }
}
