#include "GridFormat.h"

#include "connection/DataSource.h"
#include "connection/RowSet.h"
#include "core/BrFormat.h"

#include <QDate>
#include <QDateTime>
#include <QHeaderView>
#include <QTableView>

#include <algorithm>
#include <utility>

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

namespace {

// The rows a grid shows now; before it is laid out, as many from its top as its
// height holds.
std::pair<int, int> rowsInView(const QTableView& view, int rowCount)
{
    const int top = std::max(0, view.rowAt(0));
    const int perPage = view.viewport()->height() / std::max(1, view.verticalHeader()->defaultSectionSize()) + 1;
    int bottom = view.rowAt(view.viewport()->height());
    if (bottom < 0 || bottom > top + perPage)
        bottom = top + perPage;
    return {top, std::min(bottom, rowCount - 1)};
}

// A column as wide as its title and the texts of the given rows; measured as Qt's
// own resizeColumnToContents measures a cell (delegate size hint, grid line).
void fitColumn(QTableView& view, int column, std::pair<int, int> rows)
{
    const QAbstractItemModel& model = *view.model();
    int width = view.horizontalHeader()->sectionSizeHint(column);
    const int grid = view.showGrid() ? 1 : 0;
    const auto measure = [&](int row) {
        width = std::max(width, view.sizeHintForIndex(model.index(row, column)).width() + grid);
    };
    for (int row = rows.first; row <= rows.second; ++row)
        measure(row);
    const QVariant widest = model.headerData(column, Qt::Horizontal, RowSet::WidestRowRole);
    if (widest.isValid() && widest.toInt() >= 0 && widest.toInt() < model.rowCount())
        measure(widest.toInt());
    view.horizontalHeader()->resizeSection(column, width);
}

} // namespace

void fitColumns(QTableView* view)
{
    QHeaderView* header = view->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(true);
    // Measured on the rows in view and, where the model tells it, the row holding each
    // column's widest value: a search or a refresh of a long list then costs no more
    // than of a short one (sampling rows cell by cell was most of a search's time).
    const auto fit = [view] {
        if (!view->model())
            return;
        QHeaderView* header = view->horizontalHeader();
        {
            // Each resize would have the view repaint the columns right of it once
            // more after the first paint of the new rows; the layout below repaints
            // the whole grid once.
            const QSignalBlocker quiet(header);
            const int columns = view->model()->columnCount();
            const auto rows = rowsInView(*view, view->model()->rowCount());
            for (int column = 0; column < columns; ++column)
                if (!view->isColumnHidden(column))
                    fitColumn(*view, column, rows);
            // Switching the stretch off and on makes the header take the last shown
            // column's fitted width as its least and stretch it over the room left,
            // now and whenever the grid is resized (a plain resize would become its
            // least).
            header->setStretchLastSection(false);
            header->setStretchLastSection(true);
        }
        // Laid out now rather than after the first paint, which would then be redone.
        view->doItemsLayout();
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
