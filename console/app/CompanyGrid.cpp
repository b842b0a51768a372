#include "CompanyGrid.h"

#include "GridModel.h"
#include "WidgetBuilders.h"

#include <QCheckBox>
#include <QHeaderView>

CompanyGrid::CompanyGrid(GridModel& model, const QString& checkField, QWidget* parent)
    : QTableView(parent), m_model(model), m_checkField(checkField)
{
    setObjectName(QStringLiteral("DBGrid3"));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    verticalHeader()->setVisible(false);
    bindGrid(this, &m_model);

    m_checkBox = named(new QCheckBox(horizontalHeader()), "CheckBoxSelecao");
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, &CompanyGrid::placeHeaderCheckBox);
    connect(horizontalHeader(), &QHeaderView::geometriesChanged, this, &CompanyGrid::placeHeaderCheckBox);
    connect(&m_model, &QAbstractItemModel::modelReset, this, &CompanyGrid::placeHeaderCheckBox);
}

void CompanyGrid::placeHeaderCheckBox()
{
    // The page's model goes before its child widgets; closing a page that is a window
    // of its own still moves the header, after the view has let go of the model.
    if (model() != &m_model)
        return;
    QHeaderView* header = horizontalHeader();
    const int column = m_model.record().indexOf(m_checkField);
    if (column < 0 || isColumnHidden(column)) {
        m_checkBox->setVisible(m_model.columnCount() == 0);
        return;
    }
    const QSize size = m_checkBox->sizeHint();
    const int x = header->sectionViewportPosition(column) + (header->sectionSize(column) - size.width()) / 2;
    m_checkBox->setGeometry(x, (header->height() - size.height()) / 2, size.width(), size.height());
    m_checkBox->setVisible(true);
}
