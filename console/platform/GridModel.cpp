#include "GridModel.h"

#include <QDateTime>
#include <QHeaderView>
#include <QTableView>

void GridModel::open(DbConnection& db, const QString& sql, const SqlParams& params)
{
    db.selectInto(*this, sql, params);
    m_sql = sql;
    m_params = params;
}

void GridModel::refresh(DbConnection& db)
{
    if (hasStatement())
        db.selectInto(*this, m_sql, m_params);
}

void GridModel::setRowColor(std::function<bool(const QSqlRecord&)> rule, QColor color)
{
    m_rowRule = std::move(rule);
    m_rowColor = color;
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
    m_checkColumn = m_checkField.isEmpty() ? -1 : int(m_fieldNames.indexOf(m_checkField));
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
        if (role == Qt::CheckStateRole)
            return RowSet::value(index.row(), index.column()).toString() == QStringLiteral("S") ? Qt::Checked
                                                                                                 : Qt::Unchecked;
        if (role == Qt::DisplayRole)
            return {};
    }
    if (role == Qt::ForegroundRole && m_rowRule && m_rowRule(record(index.row())))
        return m_rowColor;
    if (role != Qt::DisplayRole)
        return RowSet::data(index, role);

    const QVariant raw = RowSet::value(index.row(), index.column());
    const size_t column = size_t(index.column());
    if (column >= m_columnFormats.size() || !m_columnFormats[column])
        return raw;
    return formatForGrid(*m_columnFormats[column], raw);
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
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
    const auto arrange = [view, model] {
        if (model->columns().empty())
            return;
        QHeaderView* header = view->horizontalHeader();
        const QSqlRecord record = model->record();
        for (int i = 0; i < record.count(); ++i)
            view->setColumnHidden(i, true);
        int visual = 0;
        for (const auto& column : model->columns()) {
            const int logical = record.indexOf(column.field);
            if (logical < 0)
                continue;
            view->setColumnHidden(logical, false);
            header->moveSection(header->visualIndex(logical), visual++);
        }
    };
    QObject::connect(model, &QAbstractItemModel::modelReset, view, arrange);
    arrange();
    fitColumns(view);
}
