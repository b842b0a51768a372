#include "GridModel.h"

#include "BrFormat.h"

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

QVariant GridModel::value(int row, const QString& field) const
{
    const int column = record().indexOf(field);
    return column < 0 ? QVariant() : QSqlQueryModel::data(index(row, column), Qt::EditRole);
}

QVariant GridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    const QString field = record().fieldName(index.column());
    if (field == m_checkField && !m_checkField.isEmpty()) {
        if (role == Qt::CheckStateRole)
            return QSqlQueryModel::data(index, Qt::EditRole).toString() == QStringLiteral("S") ? Qt::Checked
                                                                                                 : Qt::Unchecked;
        if (role == Qt::DisplayRole)
            return {};
    }
    if (role == Qt::ForegroundRole && m_rowRule && m_rowRule(record(index.row())))
        return m_rowColor;
    if (role != Qt::DisplayRole)
        return QSqlQueryModel::data(index, role);

    const QVariant raw = QSqlQueryModel::data(index, Qt::EditRole);
    const auto format = m_formats.constFind(field);
    if (format == m_formats.cend() || raw.isNull())
        return raw;
    switch (*format) {
    case Format::Money: return BrFormat::decimalText(raw.toString(), 2, true);
    case Format::Plain2: return BrFormat::decimalText(raw.toString(), 2, false);
    case Format::Money4: return BrFormat::decimalText(raw.toString(), 4, true);
    case Format::Date: return BrFormat::date(raw.toDate());
    }
    return raw;
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        const QString field = record().fieldName(section);
        for (const auto& column : m_columns)
            if (column.field == field)
                return column.title;
    }
    return QSqlQueryModel::headerData(section, orientation, role);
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
}
