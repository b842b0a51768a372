/*
 * Implements the accessor of table empresa over one connection that every method reuses. Each
 * statement starts with Close and SQLClear, so the text and parameters of an earlier query never
 * carry into the next one. DataSet binds a data source to the connection's dataset, so the rows a
 * later Get opens show through it. Update writes every field of the owned entity into the row
 * whose codigo matches it.
 */
#include "dao/EmpresaOnlineDao.h"

#include "connection/DataSource.h"
#include "connection/UniDacConnection.h"

// m_edition is kept as a reference, so the edition passed in must outlive the accessor.
TModelEmpresaOnline::TModelEmpresaOnline(ConnectionPtr connection, const ConsoleEdition& edition)
    : FEntity(*this), FConnection(std::move(connection)), m_edition(edition)
{
}

DAOPtr<TEmpresaOnline> TModelEmpresaOnline::New(const DbSettings& settings, const ConsoleEdition& edition)
{
    // Each accessor made here opens its own UniDac connection from the settings.
    return std::make_shared<TModelEmpresaOnline>(TModelConnectionsComponentsUniDac::New(settings), edition);
}

iModelDAOEnity<TEmpresaOnline>& TModelEmpresaOnline::DataSet(TDataSource& aDataSource)
{
    FDataSource = &aDataSource;
    // The data source is bound once; the rows that each later Get opens appear through it without
    // binding it again.
    aDataSource.setDataSet(&FConnection->DataSet());
    return *this;
}

iModelDAOEnity<TEmpresaOnline>& TModelEmpresaOnline::Get(int aCodigo)
{
    FConnection->Close()
        .SQLClear()
        .SQL("SELECT * FROM empresa")
        .SQL("WHERE codigo = :codigo")
        .AddParam("codigo", aCodigo)
        .Open();
    return *this;
}

iModelDAOEnity<TEmpresaOnline>& TModelEmpresaOnline::Get(const QString& aCnpj)
{
    // The CNPJ is compared exactly as passed, and any number of rows may match it.
    FConnection->Close()
        .SQLClear()
        .SQL("SELECT * FROM empresa")
        .SQL("WHERE cnpj = :cnpj")
        .AddParam("cnpj", aCnpj)
        .Open();
    return *this;
}

iModelDAOEnity<TEmpresaOnline>& TModelEmpresaOnline::Update()
{
    const TEmpresaOnline& e = FEntity;
    // One statement for both builds: the older one leaves vladesao and codibge alone.
    const bool adesaoAndIbge = m_edition.updateWritesAdesaoAndIbge;
    FConnection->Close()
        .SQLClear()
        .SQL("UPDATE empresa SET")
        .SQL("  razao = :razao, cnpj = :cnpj, endereco = :endereco, cidade = :cidade, uf = :uf,")
        .SQL("  cep = :cep, bairro = :bairro, email = :email, fone = :fone, vencimento = :vencimento,")
        .SQL("  fantasia = :fantasia, ativo = :ativo, vlmensal = :vlmensal, observacao = :observacao,")
        .SQL("  numero = :numero, responsavel = :responsavel, vlanual = :vlanual, tipoplano = :tipoplano");
    // The leading comma continues the SET list after tipoplano. This fragment and the parameters
    // added at the later check of the same flag must stay in step, or a placeholder is left with
    // no value.
    if (adesaoAndIbge)
        FConnection->SQL("  , vladesao = :vladesao, codibge = :codibge");
    FConnection->SQL("WHERE codigo = :codigo")
        .AddParam("razao", e.RAZAO())
        .AddParam("cnpj", e.CNPJ())
        .AddParam("endereco", e.ENDERECO())
        .AddParam("cidade", e.CIDADE())
        .AddParam("uf", e.UF())
        .AddParam("cep", e.CEP())
        .AddParam("bairro", e.BAIRRO())
        .AddParam("email", e.EMAIL())
        .AddParam("fone", e.FONE())
        .AddParam("vencimento", slashDateParam(e.VENCIMENTO()))
        .AddParam("fantasia", e.FANTASIA())
        .AddParam("ativo", e.ATIVO())
        .AddParam("vlmensal", e.VLMENSAL().wire())
        .AddParam("observacao", e.OBSERVACAO())
        .AddParam("numero", e.NUMERO())
        .AddParam("responsavel", e.RESPONSAVEL())
        .AddParam("vlanual", e.VLANUAL().wire())
        .AddParam("tipoplano", e.TIPOPLANO());
    if (adesaoAndIbge)
        FConnection->AddParam("vladesao", e.VLADESAO().wire()).AddParam("codibge", e.CODIBGE());
    // The WHERE uses the entity's CODIGO; when no row has that code, the update changes nothing.
    FConnection->AddParam("codigo", e.CODIGO()).ExecSQL();
    return *this;
}
