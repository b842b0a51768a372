#pragma once
// Every row of a statement's result, held in memory when the statement runs. A grid
// bound to it never reaches back to the connection, so closing or replacing the
// connection cannot leave it reading a dangling cursor, and any row is reached in
// constant time. Values come back as the Qt driver gives them (QString for text and
// decimals, int or qlonglong, QDate, QDateTime, QByteArray).
//
// Rows are packed one after the other in large blocks: a row is a bitmap of its NULLs
// followed by its values, text as UTF-8 behind its length, numbers, dates and times as
// variable-length integers. A big list then takes less memory than the client
// library's own buffer of the same rows; reading a cell walks the few cells before it
// in its row.
#include <QAbstractTableModel>
#include <QDate>
#include <QSqlField>
#include <QSqlRecord>
#include <QStringEncoder>
#include <QTime>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The rows themselves: filled value by value, each row's columns in order, then handed
// to a RowSet.
class RowData {
public:
    enum class Kind : std::uint8_t { Text, Bytes, Number, Date, Time, DateTime, Other };

    RowData() = default;
    RowData(RowData&&) noexcept = default;
    RowData& operator=(RowData&&) noexcept = default;

    // Adds a field; Double fields keep the driver's decimal text (high precision).
    void addField(const QSqlField& field);
    // One value of the current row, for each field in order; nextRow() ends the row.
    void append(int column, const QVariant& value);
    void appendNull(int column);
    // Text (UTF-8) or bytes, as the field's kind says.
    void appendUtf8(int column, const char* data, std::size_t size);
    // A Number; a Date as its Julian day; a Time or DateTime as milliseconds (since
    // midnight, since the Julian day 0).
    void appendNumber(int column, std::int64_t value);
    void nextRow();
    // Room for this many rows, when the statement tells how many it has.
    void reserve(int rows);

    int rowCount() const { return int(m_rows.size()); }
    int columnCount() const { return int(m_columns.size()); }
    Kind kind(int column) const { return m_columns[size_t(column)].kind; }
    const QSqlRecord& fields() const { return m_fields; }
    QVariant value(int row, int column) const;
    bool isNull(int row, int column) const;
    // The day and the time of day of a Date or DateTime value, without the QDateTime
    // that value() builds (its local time asks the time-zone rules for every value);
    // an invalid date for NULL and zero dates, midnight for a Date.
    QDate date(int row, int column) const;
    QTime time(int row, int column) const;
    // The bytes of a Text or Bytes value as stored (UTF-8 text), without a copy;
    // empty for NULL. Valid while the rows are.
    std::string_view utf8(int row, int column) const;
    // The row holding the column's longest text, or its number of largest magnitude:
    // the widest when shown, so a grid sizes the column from it and the rows in view
    // alone. -1 for dates and times (all of one width) and for a column without values.
    int widestRow(int column) const { return m_columns[size_t(column)].widestRow; }

    // The Julian day and milliseconds a DateTime is kept as, and the mark of a zero
    // date ("0000-00-00"), which reads back as an invalid date as from the driver.
    static constexpr std::int64_t msPerDay = 86400000;
    static constexpr std::int64_t invalidDate = INT64_MIN;

private:
    struct Column {
        Kind kind = Kind::Other;
        QMetaType type;
        std::uint64_t widest = 0;  // bytes of text, or the zigzag form of a number
        int widestRow = -1;
    };
    // Starts the value of column in the current row (the row, at its first column).
    void begin(int column);
    void noteWidth(int column, std::uint64_t width);
    // Where the value of column starts in its row (a non-NULL one).
    const char* valueAt(int row, int column) const;
    std::int64_t dateNumber(int row, int column) const;
    void appendVarint(std::uint64_t value);
    void appendText(int column, QStringView text);
    char* allocate(std::size_t size);

    QSqlRecord m_fields;
    std::vector<Column> m_columns;
    std::size_t m_bitmapBytes = 0;
    // The row being filled: its NULL bitmap, then its values.
    std::string m_row;
    std::string m_scratch;
    int m_nextColumn = 0;
    // Finished rows: where each starts, inside blocks that never move.
    std::vector<const char*> m_rows;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::size_t m_blockFree = 0;
    char* m_blockEnd = nullptr;
    std::vector<QVariant> m_others;  // values of any other type, by index
    QStringEncoder m_utf8{QStringEncoder::Utf8};
};

class RowSet : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit RowSet(QObject* parent = nullptr);

    // Replaces the rows and fields in one model reset.
    void assign(RowData data);
    // No fields and no rows.
    void clear();

    // The fields, without values.
    QSqlRecord record() const { return m_data.fields(); }
    // The row's fields with their values; the bare fields outside the rows.
    QSqlRecord record(int row) const;
    // The raw value, a null QVariant of the field's type for NULL.
    QVariant value(int row, int column) const;
    bool isNull(int row, int column) const;
    RowData::Kind kind(int column) const { return m_data.kind(column); }
    // RowData::date and RowData::time of a Date or DateTime field; other fields
    // through their value.
    QDate date(int row, int column) const;
    QTime time(int row, int column) const;
    // RowData::utf8 of a Text or Bytes field; empty for any other.
    std::string_view utf8(int row, int column) const;

    // headerData(column, Qt::Horizontal, WidestRowRole): RowData::widestRow.
    static constexpr int WidestRowRole = Qt::UserRole + 0x57;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    // Display and edit roles give the raw value.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // The field names, unless a title was set; WidestRowRole.
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    RowData m_data;
};
