#pragma once
// The table accessor of the data layer, generic over its entity. Each accessor says
// which operations do work; the others do nothing. All but This return the accessor
// so calls chain; This returns the entity the caller fills or reads.
#include "core/BrFormat.h"

#include <QDate>
#include <QString>
#include <QVariant>

#include <memory>

class TDataSource;

template <class T>
class iModelDAOEnity {
public:
    virtual ~iModelDAOEnity() = default;

    // Binds the data source to the accessor's query: it shows what the query holds now
    // and after the accessor's next statement.
    virtual iModelDAOEnity& DataSet(TDataSource& aDataSource) = 0;
    virtual iModelDAOEnity& Delete() = 0;
    virtual iModelDAOEnity& Get() = 0;
    virtual iModelDAOEnity& Get(int aKey) = 0;
    virtual iModelDAOEnity& Get(const QString& aKey) = 0;
    virtual iModelDAOEnity& Insert() = 0;
    virtual iModelDAOEnity& Update() = 0;
    virtual T& This() = 0;
};

template <class T>
using DAOPtr = std::shared_ptr<iModelDAOEnity<T>>;

// A date as the accessors bind it ("YYYY/MM/DD"); an unfilled date binds NULL.
inline QVariant slashDateParam(const QDate& date)
{
    return date.isValid() ? QVariant(BrFormat::dateSlashes(date)) : QVariant(QMetaType::fromType<QString>());
}
