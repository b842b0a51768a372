#pragma once
// Accessor of the payment records (table ControleVendas): Insert appends the entity,
// Get(text) opens the records of a customer CNPJ (compared exactly as stored). The
// other operations do nothing. Owns its entity and its connection.
#include "connection/ConnectionInterfaces.h"
#include "connection/DbConnection.h"
#include "dao/DaoInterfaces.h"
#include "entities/ControleVendas.h"

class TModelControleVendas : public iModelDAOEnity<TControleVendas> {
public:
    explicit TModelControleVendas(ConnectionPtr connection);
    static DAOPtr<TControleVendas> New(const DbSettings& settings);

    iModelDAOEnity& DataSet(TDataSource& aDataSource) override;
    iModelDAOEnity& Delete() override { return *this; }
    iModelDAOEnity& Get() override { return *this; }
    iModelDAOEnity& Get(int) override { return *this; }
    iModelDAOEnity& Get(const QString& aCnpj) override;
    iModelDAOEnity& Insert() override;
    iModelDAOEnity& Update() override { return *this; }
    TControleVendas& This() override { return FEntity; }

private:
    TControleVendas FEntity;
    TDataSource* FDataSource = nullptr;
    ConnectionPtr FConnection;
};
