/*
 * Holds a statement's rows and turns them into grid cells. open runs the statement into the model
 * through the connection and keeps its text and parameters so refresh can run it again. Every
 * model reset first rebuilds the per-column caches: field names, formats, the check-box column and
 * the row-colour rule. data() reads those caches to give each cell its raw value, check state,
 * colour or formatted text. bindGrid attaches a view, shows and orders the listed columns after
 * each reset, then sizes them.
 */
#include "GridModel.h"

#include "GridTextDelegate.h"

#include "core/BrFormat.h"

#include <QDateTime>
#include <QHeaderView>
#include <QTableView>

void GridModel::open(DbConnection& db, const QString& sql, const SqlParams& params)
{
    // The statement is stored only after selectInto returns. If it throws, refresh still runs the
    // previous statement.
    db.selectInto(*this, sql, params);
    m_sql = sql;
    m_params = params;
}

void GridModel::refresh(DbConnection& db)
{
    // Before any open there is no statement, so nothing runs.
    if (hasStatement())
        db.selectInto(*this, m_sql, m_params);
}

void GridModel::setRowColor(const QString& field, std::function<RowRule()> makeRule, QColor color)
{
    m_rowField = field;
    m_makeRowRule = std::move(makeRule);
    m_rowColor = color;
    // The rule's column may already be in the current rows, so the caches and colours are rebuilt
    // now rather than at the next reset.
    updateColumns();
}

GridModel::GridModel(QObject* parent) : RowSet(parent)
{
    // Connected first, so the column caches are current for every other reset handler.
    connect(this, &QAbstractItemModel::modelReset, this, &GridModel::updateColumns);
}

void GridModel::setFormat(const QString& field, Format format)
{
    m_formats[field] = format;
    updateColumns();
}

void GridModel::setCheckField(const QString& field)
{
    m_checkField = field;
    updateColumns();
}

void GridModel::updateColumns()
{
    const QSqlRecord fields = record();
    m_fieldNames.clear();
    m_columnFormats.clear();
    for (int i = 0; i < fields.count(); ++i) {
        m_fieldNames << fields.fieldName(i);
        const auto format = m_formats.constFind(fields.fieldName(i));
        m_columnFormats.push_back(format == m_formats.cend() ? std::nullopt : std::optional<Format>(*format));
    }
    // indexOf gives -1 for a field the rows lack, so no column shows a check box.
    m_checkColumn = m_checkField.isEmpty() ? -1 : int(m_fieldNames.indexOf(m_checkField));
    resetRowColors();
}

void GridModel::resetRowColors()
{
    m_rowColumn = m_rowField.isEmpty() ? -1 : int(m_fieldNames.indexOf(m_rowField));
    // A rule is made only when its field exists and a maker was given. Without a rule m_rowColors
    // stays empty and isColored answers false for every row.
    m_rowRule = m_rowColumn >= 0 && m_makeRowRule ? m_makeRowRule() : RowRule();
    m_rowColors.assign(m_rowRule ? size_t(rowCount()) : 0, RowColor::Unknown);
}

bool GridModel::isColored(int row) const
{
    // A negative row converts to a huge size_t, so it fails this test as a row past the end does.
    if (size_t(row) >= m_rowColors.size())
        return false;
    // Each row's colour is cached on first request, so the rule is asked at most once per row for
    // each set of rows.
    RowColor& color = m_rowColors[size_t(row)];
    if (color == RowColor::Unknown)
        color = m_rowRule(RowSet::value(row, m_rowColumn)) ? RowColor::Colored : RowColor::Plain;
    return color == RowColor::Colored;
}

QVariant GridModel::value(int row, const QString& field) const
{
    const qsizetype column = m_fieldNames.indexOf(field);
    return column < 0 ? QVariant() : RowSet::value(row, int(column));
}

QVariant GridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    if (role == Qt::EditRole)
        return RowSet::value(index.row(), index.column());
    if (index.column() == m_checkColumn) {
        // Only the exact text "S" is checked; NULL, "N" or any other value shows unchecked.
        if (role == Qt::CheckStateRole)
            return RowSet::value(index.row(), index.column()).toString() == QStringLiteral("S") ? Qt::Checked
                                                                                                 : Qt::Unchecked;
        if (role == Qt::DisplayRole)
            return {};
    }
    if (role == Qt::ForegroundRole)
        return isColored(index.row()) ? QVariant(m_rowColor) : QVariant();
    if (role != Qt::DisplayRole)
        return RowSet::data(index, role);

    const int row = index.row();
    const size_t column = size_t(index.column());
    if (column >= m_columnFormats.size() || !m_columnFormats[column])
        return RowSet::value(row, index.column());
    const Format format = *m_columnFormats[column];
    const RowData::Kind kind = RowSet::kind(index.column());
    const bool isDate = kind == RowData::Kind::Date || kind == RowData::Kind::DateTime;
    // Only a column that is stored as a date and formatted as one takes this path. A date
    // formatted as Money, for example, goes through formatForGrid.
    if (isDate && (format == Format::Date || format == Format::DateTime)) {
        // The day and time as stored: a DATETIME read as a QDateTime would ask the
        // time-zone rules for its local time on every cell painted.
        if (RowSet::isNull(row, index.column()))
            return QString();
        const QDate day = RowSet::date(row, index.column());
        return format == Format::Date ? BrFormat::date(day) : BrFormat::dateTime(day, RowSet::time(row, index.column()));
    }
    return formatForGrid(format, RowSet::value(row, index.column()));
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        // A section past the cached names gives an empty field, which matches no listed column.
        const QString field = m_fieldNames.value(section);
        for (const auto& column : m_columns)
            if (column.field == field)
                return column.title;
    }
    return RowSet::headerData(section, orientation, role);
}

void bindGrid(QTableView* view, GridModel* model)
{
    view->setModel(model);
    view->setItemDelegate(new GridTextDelegate(view));
    const auto arrange = [view, model] {
        if (model->columns().empty())
            return;
        QHeaderView* header = view->horizontalHeader();
        // Quiet, as fitColumns sizes the columns: the view is laid out and painted
        // once after both.
        const QSignalBlocker quiet(header);
        const QSqlRecord record = model->record();
        for (int i = 0; i < record.count(); ++i)
            view->setColumnHidden(i, true);
        int visual = 0;
        for (const auto& column : model->columns()) {
            const int logical = record.indexOf(column.field);
            // A listed field the rows lack is skipped without taking a visual position.
            if (logical < 0)
                continue;
            view->setColumnHidden(logical, false);
            header->moveSection(header->visualIndex(logical), visual++);
        }
    };
    QObject::connect(model, &QAbstractItemModel::modelReset, view, arrange);
    arrange();
    // fitColumns connects to modelReset after arrange. On a reset the columns are therefore shown
    // and hidden before they are fitted, and hidden ones are not measured.
    fitColumns(view);
}
