#include "GridFormat.h"

#include "connection/DataSource.h"
#include "core/BrFormat.h"

#include <QDate>
#include <QDateTime>
#include <QHeaderView>
#include <QTableView>

QVariant formatForGrid(GridFormat format, const QVariant& raw)
{
    if (raw.isNull())
        return QString();
    switch (format) {
    case GridFormat::Money: return BrFormat::decimalText(raw.toString(), 2, true);
    case GridFormat::Plain2: return BrFormat::decimalText(raw.toString(), 2, false);
    case GridFormat::Money4: return BrFormat::decimalText(raw.toString(), 4, true);
    case GridFormat::Date: return BrFormat::date(raw.toDate());
    case GridFormat::DateTime: return BrFormat::dateTime(raw.toDateTime());
    case GridFormat::Cnpj: return BrFormat::cnpjCpf(raw.toString());
    }
    return raw;
}

void fitColumns(QTableView* view)
{
    QHeaderView* header = view->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(true);
    // Measured on the rows in view (and a sample of the others), so a long list costs
    // no more than a short one.
    const auto fit = [view] {
        if (!view->model())
            return;
        view->resizeColumnsToContents();
        // Switching the stretch off and on makes the header take the last shown
        // column's fitted width as its least and stretch it over the room left, now
        // and whenever the grid is resized (a plain resize would become its least).
        QHeaderView* header = view->horizontalHeader();
        header->setStretchLastSection(false);
        header->setStretchLastSection(true);
    };
    QObject::connect(view->model(), &QAbstractItemModel::modelReset, view, fit);
    QObject::connect(view->model(), &QAbstractItemModel::layoutChanged, view, fit);
    fit();
}

FieldFormatProxy::FieldFormatProxy(QObject* parent) : QIdentityProxyModel(parent)
{
    connect(this, &QAbstractItemModel::modelReset, this, &FieldFormatProxy::updateColumns);
    connect(this, &QAbstractProxyModel::sourceModelChanged, this, &FieldFormatProxy::updateColumns);
    connect(this, &QAbstractItemModel::columnsInserted, this, &FieldFormatProxy::updateColumns);
    connect(this, &QAbstractItemModel::columnsRemoved, this, &FieldFormatProxy::updateColumns);
}

void FieldFormatProxy::setFormat(const QString& field, GridFormat format)
{
    m_formats[field] = format;
    updateColumns();
}

void FieldFormatProxy::follow(TDataSource& source)
{
    setSourceModel(source.dataSet());
    connect(&source, &TDataSource::dataSetChanged, this,
            [this](QAbstractItemModel* dataSet) { setSourceModel(dataSet); });
}

void FieldFormatProxy::updateColumns()
{
    m_columnFormats.clear();
    const QAbstractItemModel* source = sourceModel();
    if (!source)
        return;
    for (int column = 0; column < source->columnCount(); ++column) {
        const auto format = m_formats.constFind(source->headerData(column, Qt::Horizontal).toString());
        m_columnFormats.push_back(format == m_formats.cend() ? std::nullopt : std::optional<GridFormat>(*format));
    }
}

QVariant FieldFormatProxy::data(const QModelIndex& index, int role) const
{
    const size_t column = size_t(index.column());
    if (role != Qt::DisplayRole || !index.isValid() || column >= m_columnFormats.size() || !m_columnFormats[column])
        return QIdentityProxyModel::data(index, role);
    return formatForGrid(*m_columnFormats[column], QIdentityProxyModel::data(index, Qt::EditRole));
}

QString FieldFormatProxy::fieldName(int column) const
{
    return sourceModel() ? sourceModel()->headerData(column, Qt::Horizontal).toString() : QString();
}

QVariant FieldFormatProxy::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        const QString field = fieldName(section);
        for (const Column& column : m_columns)
            if (column.field == field)
                return column.title;
    }
    return QIdentityProxyModel::headerData(section, orientation, role);
}

void bindColumns(QTableView* view, FieldFormatProxy* proxy)
{
    view->setModel(proxy);
    view->horizontalHeader()->setStretchLastSection(true);
    const auto arrange = [view, proxy] {
        if (proxy->columns().empty())
            return;
        QHeaderView* header = view->horizontalHeader();
        for (int i = 0; i < proxy->columnCount(); ++i)
            view->setColumnHidden(i, true);
        int visual = 0;
        for (const auto& column : proxy->columns()) {
            for (int logical = 0; logical < proxy->columnCount(); ++logical) {
                if (proxy->fieldName(logical) != column.field)
                    continue;
                view->setColumnHidden(logical, false);
                header->moveSection(header->visualIndex(logical), visual++);
            }
        }
    };
    QObject::connect(proxy, &QAbstractItemModel::modelReset, view, arrange);
    QObject::connect(proxy, &QAbstractProxyModel::sourceModelChanged, view, arrange);
    arrange();
}
