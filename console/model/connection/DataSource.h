#pragma once
// What a grid is bound to: the data-access objects set its data set to their query's
// model, and a view follows dataSetChanged. Lives with the model layer because the
// accessors bind it; the views that show it are the windows' business.
#include <QAbstractItemModel>
#include <QObject>
#include <QPointer>

class TDataSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    QAbstractItemModel* dataSet() const { return m_dataSet.data(); }
    void setDataSet(QAbstractItemModel* dataSet);

signals:
    void dataSetChanged(QAbstractItemModel* dataSet);

private:
    QPointer<QAbstractItemModel> m_dataSet;
};
