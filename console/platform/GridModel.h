#pragma once
// A read-only grid's data set: every row of its statement, held by the model itself
// (counts, sums and batch walks need them all, and painting never reaches back to a
// connection), display formats per field in data(), check-box fields and a row
// colour rule. Qt::EditRole keeps the raw value for sorting and tests. data() decodes
// only the cell asked for, so painting costs the same for ten rows or a million.
#include "GridFormat.h"
#include "connection/DbConnection.h"
#include "connection/RowSet.h"

#include <QColor>
#include <QHash>
#include <QSqlRecord>

#include <functional>
#include <optional>
#include <vector>

class QTableView;

class GridModel : public RowSet {
    Q_OBJECT
public:
    using Format = GridFormat;
    struct Column {
        QString field;
        QString title;
    };

    explicit GridModel(QObject* parent = nullptr);

    // Replaces the rows; on a failure the previous rows stay. Throws DbError.
    void open(DbConnection& db, const QString& sql, const SqlParams& params = {});
    // Runs the last statement again with the same parameters.
    void refresh(DbConnection& db);
    bool hasStatement() const { return !m_sql.isEmpty(); }

    void setFormat(const QString& field, Format format);
    // Shown as a check box, checked when the value is "S".
    void setCheckField(const QString& field);
    // Rows whose raw value of `field` passes the rule are drawn in `color`. makeRule
    // runs once for each set of rows (a rule on today's date reads the clock once per
    // refresh); the rule it returns is asked once per row, when the row is first drawn.
    using RowRule = std::function<bool(const QVariant& value)>;
    void setRowColor(const QString& field, std::function<RowRule()> makeRule, QColor color);
    // Titles of the shown columns, in their order; other fields stay hidden in bound views.
    void setColumns(std::vector<Column> columns) { m_columns = std::move(columns); }
    const std::vector<Column>& columns() const { return m_columns; }

    using RowSet::value;
    QVariant value(int row, const QString& field) const;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    void updateColumns();
    QString m_sql;
    SqlParams m_params;
    QHash<QString, Format> m_formats;
    QString m_checkField;
    // A new set of rows: the colour rule made anew, every row's colour unknown.
    void resetRowColors();
    bool isColored(int row) const;
    QString m_rowField;
    std::function<RowRule()> m_makeRowRule;
    RowRule m_rowRule;
    QColor m_rowColor;
    int m_rowColumn = -1;
    enum class RowColor : std::uint8_t { Unknown, Plain, Colored };
    mutable std::vector<RowColor> m_rowColors;
    std::vector<Column> m_columns;
    // Per column of the current rows, so data() does no name look-ups per cell.
    QStringList m_fieldNames;
    std::vector<std::optional<Format>> m_columnFormats;
    int m_checkColumn = -1;
};

// Shows only the model's columns, in their order, again after every reset of the model.
void bindGrid(QTableView* view, GridModel* model);
