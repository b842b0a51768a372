#pragma once
// Every row of a statement's result, held in memory when the statement runs. A grid
// bound to it never reaches back to the connection, so closing or replacing the
// connection cannot leave it reading a dangling cursor, and any row is reached in
// constant time. Values come back as the Qt driver gives them (QString for text and
// decimals, int or qlonglong, QDate, QDateTime, QByteArray); text is kept as UTF-8
// and typed values in fixed-width columns, so the copy is about as compact as the
// client library's own buffer.
#include <QAbstractTableModel>
#include <QSqlField>
#include <QSqlRecord>
#include <QStringEncoder>
#include <QVariant>

#include <cstdint>
#include <string>
#include <vector>

// The rows themselves: filled column by column, row by row, then handed to a RowSet.
class RowData {
public:

    enum class Kind : std::uint8_t { Text, Bytes, Number, Date, Time, DateTime, Other };

    // Adds a field; Double fields keep the driver's decimal text (high precision).
    void addField(const QSqlField& field);
    // One value of the current row, for each field in order; nextRow() ends the row.
    void append(int column, const QVariant& value);
    void appendNull(int column);
    void appendUtf8(int column, const char* data, std::size_t size);
    void appendNumber(int column, std::int64_t value);
    void nextRow();
    // Room for this many rows, when the statement tells how many it has.
    void reserve(int rows);

    int rowCount() const { return m_rows; }
    int columnCount() const { return int(m_columns.size()); }
    Kind kind(int column) const { return m_columns[size_t(column)].kind; }
    const QSqlRecord& fields() const { return m_fields; }
    QVariant value(int row, int column) const;
    bool isNull(int row, int column) const { return m_columns[size_t(column)].nulls[size_t(row)]; }

private:
    struct Column {
        Kind kind = Kind::Other;
        QMetaType type;
        std::vector<bool> nulls;
        std::vector<std::int64_t> numbers;   // Number, Date (Julian day), Time and DateTime (ms)
        std::string text;                    // Text and Bytes, one after the other
        std::vector<std::uint32_t> ends;     // end of each row's text
        std::vector<QVariant> others;        // any other type
    };
    void appendText(Column& column, const char* data, std::size_t size);
    void appendText(Column& column, QStringView text);
    QSqlRecord m_fields;
    std::vector<Column> m_columns;
    QStringEncoder m_utf8{QStringEncoder::Utf8};
    int m_rows = 0;
    int m_expectedRows = 0;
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

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    // Display and edit roles give the raw value.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // The field names, unless a title was set.
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    RowData m_data;
};
