#pragma once
// The display formats of grid columns, and a proxy that shows a data set's fields in
// them. Display texts come from the one formatter (BrFormat), whatever the machine's
// locale; Qt::EditRole keeps the raw value for sorting, totals and tests.
#include <QHash>
#include <QIdentityProxyModel>
#include <QString>
#include <QVariant>

#include <optional>
#include <vector>

class QTableView;
class TDataSource;

enum class GridFormat {
    Money,   // "#,##0.00"
    Plain2,  // "0.00"
    Money4,  // "#,####0.0000"
    Date,    // dd/mm/yyyy
    DateTime,  // dd/mm/yyyy hh:mm:ss
    Cnpj,    // 99.999.999/9999-99, or a CPF's 999.999.999-99; other texts as stored
};

// The display text of a raw value; NULL shows as an empty text.
QVariant formatForGrid(GridFormat format, const QVariant& raw);

// Every shown column as wide as its title, the texts of the rows in view and the row
// the model names for its widest value (RowSet::WidestRowRole), the last one stretched
// to the grid's right edge; again after every reset of the model.
void fitColumns(QTableView* view);

// Shows the source's fields (named by its horizontal header) in their formats; other
// fields and roles pass through unchanged.
class FieldFormatProxy : public QIdentityProxyModel {
    Q_OBJECT
public:
    explicit FieldFormatProxy(QObject* parent = nullptr);
    void setFormat(const QString& field, GridFormat format);
    // Shows whatever data set the source is given, now and later.
    void follow(TDataSource& source);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The fields a view shows, in order, with their titles (bindColumns); empty: all.
    struct Column {
        QString field;
        QString title;
    };
    void setColumns(std::vector<Column> columns) { m_columns = std::move(columns); }
    const std::vector<Column>& columns() const { return m_columns; }
    // The source's field name of a column (its own header).
    QString fieldName(int column) const;

private:
    void updateColumns();
    QHash<QString, GridFormat> m_formats;
    std::vector<Column> m_columns;
    // Per column of the current source, so data() does no name look-ups per cell.
    std::vector<std::optional<GridFormat>> m_columnFormats;
};

class QTableView;
// Shows only the proxy's columns, in their order, again whenever its source changes.
void bindColumns(QTableView* view, FieldFormatProxy* proxy);
