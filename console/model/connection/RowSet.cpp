/*
 * Packs each result row into a compact byte form, reads cells back out of it, and serves those
 * rows to Qt views. RowData::append and the typed appenders build the current row in m_row as a
 * NULL bitmap followed by each non-NULL value, with numbers and dates as zigzag varints and text
 * or bytes as a length varint then the UTF-8 bytes. nextRow copies the row into an arena block and
 * records its start in m_rows. Readers find a cell by walking the earlier cells of its row. RowSet
 * owns one RowData, swaps it whole inside a model reset, and checks bounds before its cell reads
 * reach RowData, which checks nothing itself.
 */
#include "connection/RowSet.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <algorithm>
#include <cstring>

namespace {

constexpr std::int64_t msPerDay = RowData::msPerDay;
constexpr std::int64_t invalidDate = RowData::invalidDate;
// Rows go into blocks of this size; a longer row gets a block of its own.
constexpr std::size_t blockSize = 256 * 1024;

// Chooses how a field's values are stored. Integer-like types and Bool become Number, and Double
// and Float join Text. Any type not listed falls to Other, which keeps the QVariant itself in
// m_others.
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

// Signed values as unsigned ones that small magnitudes keep short: 0, -1, 1, -2, ...
std::uint64_t zigzag(std::int64_t value)
{
    // Shifts left and XORs with the sign spread over all 64 bits, so 2 gives 4 and -2 gives 3.
    // invalidDate (INT64_MIN) maps to all ones, which is the longest varint at ten bytes.
    return (std::uint64_t(value) << 1) ^ std::uint64_t(value >> 63);
}

std::int64_t unzigzag(std::uint64_t value)
{
    // The inverse of zigzag: the low bit carries the sign, so 3 gives -2 and 4 gives 2.
    return std::int64_t(value >> 1) ^ -std::int64_t(value & 1);
}

// Reads a base-128 integer, seven bits per byte with the high bit set on all but the last byte,
// and moves p past it. p must point at a value that appendVarint wrote, because reading goes on as
// long as the continuation bits say.
std::uint64_t readVarint(const char*& p)
{
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = std::uint8_t(*p++);
        value |= std::uint64_t(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return value;
    }
}

// The Julian day of a DateTime kept as milliseconds since the Julian day 0.
std::int64_t dayOf(std::int64_t ms)
{
    // Floor division, so times before day 0 land on the previous day. For -1 this gives (-1 -
    // 86400000 + 1) / 86400000 = -1, where plain division would give 0.
    return ms >= 0 ? ms / msPerDay : (ms - msPerDay + 1) / msPerDay;
}

} // namespace

// Keeps a copy of the field without its value, and remembers its storage kind and Qt type for
// reading back. The NULL bitmap is one bit per column rounded up to whole bytes, so 9 columns take
// 2 bytes. Rows already stored keep the bitmap width they were written with.
void RowData::addField(const QSqlField& field)
{
    QSqlField bare(field.name(), field.metaType(), field.tableName());
    bare.setLength(field.length());
    bare.setPrecision(field.precision());
    bare.setRequiredStatus(field.requiredStatus());
    m_fields.append(bare);
    m_columns.push_back({kindOf(field.metaType()), field.metaType()});
    m_bitmapBytes = (m_columns.size() + 7) / 8;
}

void RowData::reserve(int rows)
{
    m_rows.reserve(size_t(rows));
}

void RowData::appendVarint(std::uint64_t value)
{
    // Ten bytes hold any 64-bit value at seven bits a byte. For example, 300 is written as 0xAC
    // then 0x02.
    char bytes[10];
    int n = 0;
    while (value >= 0x80) {
        bytes[n++] = char(value | 0x80);
        value >>= 7;
    }
    bytes[n++] = char(value);
    m_row.append(bytes, size_t(n));
}

void RowData::begin(int column)
{
    // Values must arrive in column order. The first column of a row resets m_row to a zeroed
    // bitmap, which drops the previous row's bytes; nextRow has already copied them out.
    Q_ASSERT(column == m_nextColumn);
    if (column == 0)
        m_row.assign(m_bitmapBytes, '\0');
    m_nextColumn = column + 1;
}

void RowData::appendNull(int column)
{
    begin(column);
    // Only the bit is set and no value bytes are written, so readers skip a NULL by its bit alone.
    m_row[size_t(column) / 8] = char(m_row[size_t(column) / 8] | (1 << (column % 8)));
}

void RowData::noteWidth(int column, std::uint64_t width)
{
    Column& field = m_columns[size_t(column)];
    // The first value always sets the mark, and later values replace it only when strictly wider,
    // so ties keep the earliest row. rowCount() is the index of the row being filled, since that
    // row is not yet in m_rows. Numbers compare in zigzag form, so -100 (199) counts as wider than
    // 99 (198).
    if (field.widestRow < 0 || width > field.widest) {
        field.widest = width;
        field.widestRow = rowCount();
    }
}

void RowData::appendUtf8(int column, const char* data, std::size_t size)
{
    begin(column);
    noteWidth(column, size);
    appendVarint(size);
    m_row.append(data, size);
}

// Does not call begin; the Text case of append calls it first. The scratch buffer is sized to the
// encoder's worst case, and only the bytes actually written are kept.
void RowData::appendText(int column, QStringView text)
{
    // Encoded in a buffer kept from value to value, without a QByteArray for each.
    m_scratch.resize(size_t(m_utf8.requiredSpace(text.size())));
    const char* end = m_utf8.appendToBuffer(m_scratch.data(), text);
    const auto size = size_t(end - m_scratch.data());
    noteWidth(column, size);
    appendVarint(size);
    m_row.append(m_scratch.data(), size);
}

void RowData::appendNumber(int column, std::int64_t value)
{
    begin(column);
    // Date, Time, DateTime and Other values share this path but never note a width, so their
    // widestRow stays -1.
    if (m_columns[size_t(column)].kind == Kind::Number)
        noteWidth(column, zigzag(value));
    appendVarint(zigzag(value));
}

void RowData::append(int column, const QVariant& value)
{
    // The driver's NULL is a null QVariant; a zero date is a valid variant holding an
    // invalid date.
    if (value.isNull()) {
        appendNull(column);
        return;
    }
    switch (m_columns[size_t(column)].kind) {
    case Kind::Text:
        begin(column);
        // A QString is read in place through constData, without the copy that toString makes.
        // Other Text types, such as Double, go through their string form.
        if (value.metaType().id() == QMetaType::QString)
            appendText(column, QStringView(*static_cast<const QString*>(value.constData())));
        else
            appendText(column, QStringView(value.toString()));
        return;
    case Kind::Bytes: {
        const QByteArray bytes = value.toByteArray();
        appendUtf8(column, bytes.constData(), size_t(bytes.size()));
        return;
    }
    case Kind::Number: appendNumber(column, value.toLongLong()); return;
    case Kind::Date: {
        const QDate date = value.toDate();
        // A zero date arrives as a valid variant holding an invalid QDate. It is stored as
        // invalidDate so that value() gives an invalid date back.
        appendNumber(column, date.isValid() ? date.toJulianDay() : invalidDate);
        return;
    }
    case Kind::Time: appendNumber(column, value.toTime().msecsSinceStartOfDay()); return;
    case Kind::DateTime: {
        const QDateTime moment = value.toDateTime();
        // Stored as the Julian day times msPerDay plus the milliseconds into that day. For
        // example, 2000-01-01 12:00 is day 2451545, giving 2451545 × 86400000 + 43200000.
        appendNumber(column, moment.isValid() ? moment.date().toJulianDay() * msPerDay +
                                                    moment.time().msecsSinceStartOfDay()
                                              : invalidDate);
        return;
    }
    case Kind::Other:
        // The value itself goes into m_others and the row stores only its index, so the row bytes
        // stay plain varints.
        m_others.push_back(value);
        appendNumber(column, std::int64_t(m_others.size() - 1));
        return;
    }
}

char* RowData::allocate(std::size_t size)
{
    // A request larger than a quarter of blockSize that does not fit gets an exact block of its
    // own, and the open block is left as it is. A smaller request opens a fresh block, and the old
    // block's tail goes unused.
    if (size > m_blockFree) {
        // A row longer than a block gets one of its own; the current block stays open
        // for the rows after it.
        if (size > blockSize / 4) {
            m_blocks.push_back(std::make_unique<char[]>(size));
            return m_blocks.back().get();
        }
        m_blocks.push_back(std::make_unique<char[]>(blockSize));
        m_blockEnd = m_blocks.back().get() + blockSize;
        m_blockFree = blockSize;
    }
    // Blocks are filled front to back, so m_blockEnd - m_blockFree is the next free byte.
    char* at = m_blockEnd - m_blockFree;
    m_blockFree -= size;
    return at;
}

void RowData::nextRow()
{
    Q_ASSERT(m_nextColumn == columnCount());
    // With no columns, begin never runs, so m_row is emptied to store an empty row.
    if (m_columns.empty())
        m_row.clear();
    // At least one byte is requested, so an empty row stored before any block exists still opens a
    // block. The address is not computed from the null m_blockEnd. Copied rows never move, so the
    // pointers in m_rows stay valid as long as the RowData lives.
    char* at = allocate(std::max<std::size_t>(m_row.size(), 1));
    std::memcpy(at, m_row.data(), m_row.size());
    m_rows.push_back(at);
    m_nextColumn = 0;
}

bool RowData::isNull(int row, int column) const
{
    const char* bitmap = m_rows[size_t(row)];
    return (std::uint8_t(bitmap[column / 8]) >> (column % 8)) & 1;
}

const char* RowData::valueAt(int row, int column) const
{
    const char* bitmap = m_rows[size_t(row)];
    // Past the values of the columns before this one.
    const char* p = bitmap + m_bitmapBytes;
    // A NULL cell has no bytes and is skipped by its bit. A Text or Bytes cell is a length varint
    // followed by that many bytes, and any other cell is a single varint. The cost of a read grows
    // with the column's position in the row.
    for (int c = 0; c < column; ++c) {
        if ((std::uint8_t(bitmap[c / 8]) >> (c % 8)) & 1)
            continue;
        const std::uint64_t head = readVarint(p);
        const Kind kind = m_columns[size_t(c)].kind;
        if (kind == Kind::Text || kind == Kind::Bytes)
            p += head;
    }
    return p;
}

QVariant RowData::value(int row, int column) const
{
    const Column& field = m_columns[size_t(column)];
    // A NULL comes back as a null QVariant of the field's type, so callers can still see the type.
    if (isNull(row, column))
        return QVariant(field.type);
    const char* p = valueAt(row, column);
    switch (field.kind) {
    case Kind::Text:
    case Kind::Bytes: {
        const auto size = qsizetype(readVarint(p));
        if (field.kind == Kind::Bytes)
            return QByteArray(p, size);
        return QString::fromUtf8(p, size);
    }
    case Kind::Number: {
        // Stored as a 64-bit integer and converted back to the field's own type, such as Int or
        // Bool.
        QVariant number(QVariant::fromValue(qlonglong(unzigzag(readVarint(p)))));
        number.convert(field.type);
        return number;
    }
    case Kind::Date: {
        const std::int64_t day = unzigzag(readVarint(p));
        return day == invalidDate ? QVariant(QDate()) : QVariant(QDate::fromJulianDay(day));
    }
    case Kind::Time: return QTime::fromMSecsSinceStartOfDay(int(unzigzag(readVarint(p))));
    case Kind::DateTime: {
        const std::int64_t ms = unzigzag(readVarint(p));
        if (ms == invalidDate)
            return QDateTime();
        // Splits the milliseconds back into a day and a time of day. Floor division keeps the
        // remainder between 0 and msPerDay - 1.
        const std::int64_t day = dayOf(ms);
        return QDateTime(QDate::fromJulianDay(day), QTime::fromMSecsSinceStartOfDay(int(ms - day * msPerDay)));
    }
    case Kind::Other: return m_others[size_t(unzigzag(readVarint(p)))];
    }
    return {};
}

// Meaningful only for Text and Bytes cells, which begin with a length; RowSet::utf8 checks the
// kind before calling this.
std::string_view RowData::utf8(int row, int column) const
{
    if (isNull(row, column))
        return {};
    const char* p = valueAt(row, column);
    const auto size = std::size_t(readVarint(p));
    return {p, size};
}

// The stored integer of a Date, Time or DateTime cell. NULL maps to invalidDate, so NULL and zero
// dates read the same way.
std::int64_t RowData::dateNumber(int row, int column) const
{
    if (isNull(row, column))
        return invalidDate;
    const char* p = valueAt(row, column);
    return unzigzag(readVarint(p));
}

QDate RowData::date(int row, int column) const
{
    const std::int64_t n = dateNumber(row, column);
    if (n == invalidDate)
        return {};
    // A Date column holds the Julian day itself, while a DateTime holds milliseconds that are
    // reduced to their day.
    return QDate::fromJulianDay(kind(column) == Kind::Date ? n : dayOf(n));
}

QTime RowData::time(int row, int column) const
{
    const std::int64_t n = dateNumber(row, column);
    if (n == invalidDate)
        return {};
    switch (kind(column)) {
    // A Date has no time part. A Time holds milliseconds since midnight, and a DateTime keeps the
    // remainder left after its day.
    case Kind::Date: return QTime(0, 0);
    case Kind::Time: return QTime::fromMSecsSinceStartOfDay(int(n));
    default: return QTime::fromMSecsSinceStartOfDay(int(n - dayOf(n) * msPerDay));
    }
}

RowSet::RowSet(QObject* parent) : QAbstractTableModel(parent) {}

void RowSet::assign(RowData data)
{
    // The whole swap happens inside one model reset, so attached views never see the fields of one
    // result with the rows of another.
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
    // A row out of range gives the fields without values.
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

bool RowSet::isNull(int row, int column) const
{
    // Cells out of range count as NULL.
    if (row < 0 || row >= m_data.rowCount() || column < 0 || column >= m_data.columnCount())
        return true;
    return m_data.isNull(row, column);
}

QDate RowSet::date(int row, int column) const
{
    if (row < 0 || row >= m_data.rowCount() || column < 0 || column >= m_data.columnCount())
        return {};
    const RowData::Kind kind = m_data.kind(column);
    if (kind == RowData::Kind::Date || kind == RowData::Kind::DateTime)
        return m_data.date(row, column);
    // Other kinds go through the QVariant conversion, for example a Text cell holding an ISO date
    // string.
    return m_data.value(row, column).toDate();
}

std::string_view RowSet::utf8(int row, int column) const
{
    if (row < 0 || row >= m_data.rowCount() || column < 0 || column >= m_data.columnCount())
        return {};
    const RowData::Kind kind = m_data.kind(column);
    // Number and date cells hold bare varints rather than length-prefixed bytes, so they give an
    // empty view instead of a misread.
    return kind == RowData::Kind::Text || kind == RowData::Kind::Bytes ? m_data.utf8(row, column) : std::string_view();
}

QTime RowSet::time(int row, int column) const
{
    if (row < 0 || row >= m_data.rowCount() || column < 0 || column >= m_data.columnCount())
        return {};
    const RowData::Kind kind = m_data.kind(column);
    if (kind == RowData::Kind::Date || kind == RowData::Kind::DateTime || kind == RowData::Kind::Time)
        return m_data.time(row, column);
    return m_data.value(row, column).toTime();
}

int RowSet::rowCount(const QModelIndex& parent) const
{
    // A flat table, so any valid parent has no children.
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
    // DisplayRole gives the field name and WidestRowRole gives the row to size the column from.
    // Every other role and any vertical header fall back to the base class.
    if (orientation == Qt::Horizontal && section >= 0 && section < m_data.columnCount()) {
        if (role == Qt::DisplayRole)
            return m_data.fields().fieldName(section);
        if (role == WidestRowRole)
            return m_data.widestRow(section);
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}
