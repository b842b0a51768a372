/*
 * Runs the payment-record statements on its own connection's single query. Get opens a select by
 * customer CNPJ, and Insert executes an insert of the owned entity's fields. Each call first
 * closes and clears that query, so a data source bound by DataSet sees whatever the last call left
 * there.
 */
#include "dao/ControleVendasDao.h"

#include "connection/DataSource.h"
#include "connection/UniDacConnection.h"

TModelControleVendas::TModelControleVendas(ConnectionPtr connection)
    : FEntity(*this), FConnection(std::move(connection))
{
}

DAOPtr<TControleVendas> TModelControleVendas::New(const DbSettings& settings)
{
    return std::make_shared<TModelControleVendas>(TModelConnectionsComponentsUniDac::New(settings));
}

iModelDAOEnity<TControleVendas>& TModelControleVendas::DataSet(TDataSource& aDataSource)
{
    FDataSource = &aDataSource;
    aDataSource.setDataSet(&FConnection->DataSet());
    return *this;
}

iModelDAOEnity<TControleVendas>& TModelControleVendas::Get(const QString& aCnpj)
{
    FConnection->Close()
        .SQLClear()
        .SQL("SELECT * FROM ControleVendas")
        .SQL("WHERE cnpjcliente = :cnpj")
        .AddParam("cnpj", aCnpj)
        .Open();
    return *this;
}

iModelDAOEnity<TControleVendas>& TModelControleVendas::Insert()
{
    // The situation date binds as YYYY/MM/DD, or NULL when unfilled, and valormes binds as wire
    // text such as 1234.56 rather than a double, so the column gets exact cents.
    FConnection->Close()
        .SQLClear()
        .SQL("INSERT INTO ControleVendas")
        .SQL("  (cnpjcliente, razao, datasituacao, formapagamento, numeroboleto, valormes)")
        .SQL("VALUES")
        .SQL("  (:cnpjcliente, :razao, :datasituacao, :formapagamento, :numeroboleto, :valormes)")
        .AddParam("cnpjcliente", FEntity.CNPJCLIENTE())
        .AddParam("razao", FEntity.RAZAO())
        .AddParam("datasituacao", slashDateParam(FEntity.DATASITUACAO()))
        .AddParam("formapagamento", FEntity.FORMAPAGAMENTO())
        .AddParam("numeroboleto", FEntity.NUMEROBOLETO())
        .AddParam("valormes", FEntity.VALORMES().wire())
        .ExecSQL();
    return *this;
}
