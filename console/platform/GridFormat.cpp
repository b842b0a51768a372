#include "GridFormat.h"

#include "connection/DataSource.h"
#include "core/BrFormat.h"

#include <QDate>
#include <QDateTime>
#include <QHeaderView>
#include <QRegularExpression>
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
    case GridFormat::DateTime:
        return raw.toDateTime().isValid() ? raw.toDateTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"))
                                          : QString();
    case GridFormat::Cnpj: {
        const QString digits = raw.toString();
        static const QRegularExpression onlyDigits(QStringLiteral("^\\d+$"));
        if (!onlyDigits.match(digits).hasMatch())
            return digits;
        if (digits.size() == 14)
            return QStringLiteral("%1.%2.%3/%4-%5")
                .arg(digits.mid(0, 2), digits.mid(2, 3), digits.mid(5, 3), digits.mid(8, 4), digits.mid(12, 2));
        if (digits.size() == 11)
            return QStringLiteral("%1.%2.%3-%4").arg(digits.mid(0, 3), digits.mid(3, 3), digits.mid(6, 3),
                                                      digits.mid(9, 2));
        return digits;
    }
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
        // The last shown column takes the room left (the header's own stretch does
        // so on later resizes of the grid).
        QHeaderView* header = view->horizontalHeader();
        int last = -1;
        int used = 0;
        for (int visual = 0; visual < header->count(); ++visual) {
            const int logical = header->logicalIndex(visual);
            if (!header->isSectionHidden(logical)) {
                last = logical;
                used += header->sectionSize(logical);
            }
        }
        const int room = view->viewport()->width() - used;
        if (last >= 0 && room > 0)
            header->resizeSection(last, header->sectionSize(last) + room);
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
        // Titles and values shown whole, not cut at a default width.
        view->resizeColumnsToContents();
    };
    QObject::connect(proxy, &QAbstractItemModel::modelReset, view, arrange);
    QObject::connect(proxy, &QAbstractProxyModel::sourceModelChanged, view, arrange);
    arrange();
}
