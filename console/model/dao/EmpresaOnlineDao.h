#pragma once
// Accessor of table empresa: Update writes the entity into the row of its CODIGO;
// Get(int) opens the company of that code, Get(text) the companies of that CNPJ.
// Delete, Insert and Get() do nothing (new companies are inserted by the company
// record itself). Owns its entity and its connection. The older build's update leaves
// the adhesion value and the IBGE code alone (ConsoleEdition).
#include "connection/ConnectionInterfaces.h"
#include "connection/DbConnection.h"
#include "core/ConsoleEdition.h"
#include "dao/DaoInterfaces.h"
#include "entities/EmpresaOnline.h"

class TModelEmpresaOnline : public iModelDAOEnity<TEmpresaOnline> {
public:
    explicit TModelEmpresaOnline(ConnectionPtr connection,
                                 const ConsoleEdition& edition = ConsoleEdition::current());
    static DAOPtr<TEmpresaOnline> New(const DbSettings& settings,
                                      const ConsoleEdition& edition = ConsoleEdition::current());

    iModelDAOEnity& DataSet(TDataSource& aDataSource) override;
    iModelDAOEnity& Delete() override { return *this; }
    iModelDAOEnity& Get() override { return *this; }
    iModelDAOEnity& Get(int aCodigo) override;
    iModelDAOEnity& Get(const QString& aCnpj) override;
    iModelDAOEnity& Insert() override { return *this; }
    iModelDAOEnity& Update() override;
    TEmpresaOnline& This() override { return FEntity; }

private:
    TDataSource* FDataSource = nullptr;
    TEmpresaOnline FEntity;
    ConnectionPtr FConnection;
    const ConsoleEdition& m_edition;
};
