#include "GridFormat.h"

#include "connection/DataSource.h"
#include "core/BrFormat.h"

#include <QDate>

QVariant formatForGrid(GridFormat format, const QVariant& raw)
{
    if (raw.isNull())
        return raw;
    switch (format) {
    case GridFormat::Money: return BrFormat::decimalText(raw.toString(), 2, true);
    case GridFormat::Plain2: return BrFormat::decimalText(raw.toString(), 2, false);
    case GridFormat::Money4: return BrFormat::decimalText(raw.toString(), 4, true);
    case GridFormat::Date: return BrFormat::date(raw.toDate());
    }
    return raw;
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
