/*
 * Points the grid's data source at a model, signalling views only when it changes.
 */
#include "connection/DataSource.h"

#include <QAbstractItemModel>

void TDataSource::setDataSet(QAbstractItemModel* dataSet)
{
    if (m_dataSet == dataSet)
        return;
    m_dataSet = dataSet;
    emit dataSetChanged(dataSet);
}
