#include "connection/RowSet.h"

#include "core/Errors.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace {

constexpr std::int64_t msPerDay = 86400000;
// A zero date ("0000-00-00") reads back as an invalid QDate, as from the driver.
constexpr std::int64_t invalidDate = INT64_MIN;

RowData::Kind kindOf(QMetaType type)
{
    switch (type.id()) {
    case QMetaType::QString:
    case QMetaType::Double:  // the decimal text of a high-precision read
    case QMetaType::Float:
        return RowData::Kind::Text;
    case QMetaType::QByteArray: return RowData::Kind::Bytes;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::UChar:
    case QMetaType::Bool:
        return RowData::Kind::Number;
    case QMetaType::QDate: return RowData::Kind::Date;
    case QMetaType::QTime: return RowData::Kind::Time;
    case QMetaType::QDateTime: return RowData::Kind::DateTime;
    default: return RowData::Kind::Other;
    }
}

} // namespace

void RowData::addField(const QSqlField& field)
{
    QSqlField bare(field.name(), field.metaType(), field.tableName());
    bare.setLength(field.length());
    bare.setPrecision(field.precision());
    bare.setRequiredStatus(field.requiredStatus());
    m_fields.append(bare);
    Column column;
    column.type = field.metaType();
    column.kind = kindOf(field.metaType());
    m_columns.push_back(std::move(column));
}

void RowData::appendText(Column& column, const char* data, std::size_t size)
{
    column.text.append(data, size);
    // Offsets are 32 bits to keep the index small; no grid holds 4 GB of one column.
    if (column.text.size() > UINT32_MAX)
        throw DbError(QStringLiteral("Resultado grande demais para a grade."));
    column.ends.push_back(std::uint32_t(column.text.size()));
}

void RowData::appendText(Column& column, QStringView text)
{
    // Encoded straight into the column's buffer, without a QByteArray per value.
    const std::size_t before = column.text.size();
    column.text.resize(before + size_t(m_utf8.requiredSpace(text.size())));
    char* end = m_utf8.appendToBuffer(column.text.data() + before, text);
    column.text.resize(size_t(end - column.text.data()));
    if (column.text.size() > UINT32_MAX)
        throw DbError(QStringLiteral("Resultado grande demais para a grade."));
    column.ends.push_back(std::uint32_t(column.text.size()));
}

void RowData::reserve(int rows)
{
    m_expectedRows = rows;
    for (Column& column : m_columns) {
        column.nulls.reserve(size_t(rows));
        if (column.kind == Kind::Text || column.kind == Kind::Bytes)
            column.ends.reserve(size_t(rows));
        else if (column.kind == Kind::Other)
            column.others.reserve(size_t(rows));
        else
            column.numbers.reserve(size_t(rows));
    }
}

void RowData::nextRow()
{
    ++m_rows;
    // After a first sample of rows the text buffers get room for all of them, so
    // they grow once instead of doubling (and briefly tripling) on the way.
    constexpr int sample = 1024;
    if (m_rows == sample && m_expectedRows > sample)
        for (Column& column : m_columns)
            column.text.reserve(column.text.size() / sample * size_t(m_expectedRows) * 11 / 10);
}

void RowData::appendNull(int index)
{
    Column& column = m_columns[size_t(index)];
    column.nulls.push_back(true);
    switch (column.kind) {
    case Kind::Text:
    case Kind::Bytes: column.ends.push_back(column.text.size()); break;
    case Kind::Other: column.others.emplace_back(); break;
    default: column.numbers.push_back(0); break;
    }
}

void RowData::appendUtf8(int index, const char* data, std::size_t size)
{
    Column& column = m_columns[size_t(index)];
    column.nulls.push_back(false);
    appendText(column, data, size);
}

void RowData::appendNumber(int index, std::int64_t value)
{
    Column& column = m_columns[size_t(index)];
    column.nulls.push_back(false);
    column.numbers.push_back(value);
}

void RowData::append(int index, const QVariant& value)
{
    // The driver's NULL is a null QVariant; a zero date is a valid variant holding an
    // invalid date.
    if (value.isNull()) {
        appendNull(index);
        return;
    }
    Column& column = m_columns[size_t(index)];
    switch (column.kind) {
    case Kind::Text:
        column.nulls.push_back(false);
        if (value.metaType().id() == QMetaType::QString)
            appendText(column, QStringView(*static_cast<const QString*>(value.constData())));
        else
            appendText(column, QStringView(value.toString()));
        return;
    case Kind::Bytes: {
        const QByteArray bytes = value.toByteArray();
        appendUtf8(index, bytes.constData(), size_t(bytes.size()));
        return;
    }
    case Kind::Number: appendNumber(index, value.toLongLong()); return;
    case Kind::Date: {
        const QDate date = value.toDate();
        appendNumber(index, date.isValid() ? date.toJulianDay() : invalidDate);
        return;
    }
    case Kind::Time: appendNumber(index, value.toTime().msecsSinceStartOfDay()); return;
    case Kind::DateTime: {
        const QDateTime moment = value.toDateTime();
        appendNumber(index, moment.isValid() ? moment.date().toJulianDay() * msPerDay +
                                                   moment.time().msecsSinceStartOfDay()
                                             : invalidDate);
        return;
    }
    case Kind::Other:
        column.nulls.push_back(false);
        column.others.push_back(value);
        return;
    }
}

QVariant RowData::value(int row, int index) const
{
    const Column& column = m_columns[size_t(index)];
    const size_t r = size_t(row);
    if (column.nulls[r])
        return QVariant(column.type);
    switch (column.kind) {
    case Kind::Text:
    case Kind::Bytes: {
        const std::uint32_t begin = r == 0 ? 0 : column.ends[r - 1];
        const char* data = column.text.data() + begin;
        const qsizetype size = qsizetype(column.ends[r] - begin);
        if (column.kind == Kind::Bytes)
            return QByteArray(data, size);
        return QString::fromUtf8(data, size);
    }
    case Kind::Number: {
        QVariant number(QVariant::fromValue(qlonglong(column.numbers[r])));
        number.convert(column.type);
        return number;
    }
    case Kind::Date:
        return column.numbers[r] == invalidDate ? QVariant(QDate()) : QVariant(QDate::fromJulianDay(column.numbers[r]));
    case Kind::Time: return QTime::fromMSecsSinceStartOfDay(int(column.numbers[r]));
    case Kind::DateTime: {
        const std::int64_t ms = column.numbers[r];
        if (ms == invalidDate)
            return QDateTime();
        const std::int64_t day = ms >= 0 ? ms / msPerDay : (ms - msPerDay + 1) / msPerDay;
        return QDateTime(QDate::fromJulianDay(day), QTime::fromMSecsSinceStartOfDay(int(ms - day * msPerDay)));
    }
    case Kind::Other: return column.others[r];
    }
    return {};
}

RowSet::RowSet(QObject* parent) : QAbstractTableModel(parent) {}

void RowSet::assign(RowData data)
{
    beginResetModel();
    m_data = std::move(data);
    endResetModel();
}

void RowSet::clear()
{
    assign(RowData());
}

QSqlRecord RowSet::record(int row) const
{
    QSqlRecord fields = m_data.fields();
    if (row < 0 || row >= m_data.rowCount())
        return fields;
    for (int column = 0; column < fields.count(); ++column)
        fields.setValue(column, m_data.value(row, column));
    return fields;
}

QVariant RowSet::value(int row, int column) const
{
    if (row < 0 || row >= m_data.rowCount() || column < 0 || column >= m_data.columnCount())
        return {};
    return m_data.value(row, column);
}

int RowSet::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_data.rowCount();
}

int RowSet::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_data.columnCount();
}

QVariant RowSet::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    return value(index.row(), index.column());
}

QVariant RowSet::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_data.columnCount())
        return m_data.fields().fieldName(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}
