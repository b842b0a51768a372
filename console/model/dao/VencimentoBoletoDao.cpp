#include "dao/VencimentoBoletoDao.h"

#include "connection/UniDacConnection.h"
#include "dao/DaoInterfaces.h"

TModelDAOVencimentoBoleto::TModelDAOVencimentoBoleto(ConnectionPtr connection)
    : FConnection(std::move(connection)), FEntity(*this)
{
}

VencimentoPtr TModelDAOVencimentoBoleto::New(const DbSettings& settings)
{
    return std::make_shared<TModelDAOVencimentoBoleto>(TModelConnectionsComponentsUniDac::New(settings));
}

iDAOVencimentoBoleto<TVencimentoBoleto>& TModelDAOVencimentoBoleto::Update()
{
    // Computed by the server from the stored date, not from the payment's date; the
    // month step clamps to the shorter month's end (31 January, then 28 or 29 February).
    FConnection->Close()
        .SQLClear()
        .SQL("UPDATE empresa")
        .SQL("SET vencimento = ADDDATE(ADDDATE(vencimento, INTERVAL 1 MONTH), INTERVAL 3 DAY)")
        .SQL("WHERE cnpj = :cnpj")
        .AddParam("cnpj", FEntity.CNPJ())
        .ExecSQL();
    return *this;
}

iDAOVencimentoBoleto<TVencimentoBoleto>& TModelDAOVencimentoBoleto::ReturnsVencimento(const QDate& aDate)
{
    FConnection->Close()
        .SQLClear()
        .SQL("UPDATE empresa")
        .SQL("SET vencimento = :vencimento")
        .SQL("WHERE cnpj = :cnpj")
        .AddParam("vencimento", slashDateParam(aDate))
        .AddParam("cnpj", FEntity.CNPJ())
        .ExecSQL();
    return *this;
}
