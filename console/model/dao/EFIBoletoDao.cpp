#include "dao/EFIBoletoDao.h"

#include "core/BrFormat.h"
#include "connection/DataSource.h"
#include "core/Errors.h"
#include "connection/UniDacConnection.h"

namespace {

// The API's "YYYY-MM-DD" exactly; an invalid date for any other text. Read by hand:
// QDate::fromString with a format parses the format anew on every call, and this runs
// for every charge stored.
QDate apiDate(const QString& text)
{
    if (text.size() != 10 || text[4] != u'-' || text[7] != u'-')
        return {};
    for (const int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < u'0' || text[i] > u'9')
            return {};
    return QDate(QStringView(text).left(4).toInt(), QStringView(text).mid(5, 2).toInt(),
                 QStringView(text).mid(8, 2).toInt());
}

// VENCIMENTO holds dd/mm/yyyy when the settle action fills it and the API's
// "YYYY-MM-DD" after a charge was created or queried; both become "YYYY/MM/DD".
// Anything else raises before a statement runs.
QString dueDateParam(const QString& text)
{
    const QDate iso = apiDate(text);
    if (iso.isValid())
        return BrFormat::dateSlashes(iso);
    return BrFormat::dateSlashes(BrFormat::parseDate(text));
}

} // namespace

TModelDAOEFIBoleto::TModelDAOEFIBoleto(ConnectionPtr connection, TEFIBoleto* entity)
    : FConnection(std::move(connection)), FEntity(entity), m_clock([] { return QDateTime::currentDateTime(); })
{
    if (!FEntity) {
        m_ownEntity = std::make_unique<TEFIBoleto>();
        FEntity = m_ownEntity.get();
    }
}

TModelDAOEFIBoleto::~TModelDAOEFIBoleto() = default;

std::shared_ptr<iModelDAOEFIBoleto> TModelDAOEFIBoleto::New(TEFIBoleto& aEntity, const DbSettings& settings)
{
    return std::make_shared<TModelDAOEFIBoleto>(TModelConnectionsComponentsUniDac::New(settings), &aEntity);
}

std::shared_ptr<iModelDAOEFIBoleto> TModelDAOEFIBoleto::New(const DbSettings& settings)
{
    return std::make_shared<TModelDAOEFIBoleto>(TModelConnectionsComponentsUniDac::New(settings), nullptr);
}

iModelDAOEnity<TEFIBoleto>& TModelDAOEFIBoleto::DataSet(TDataSource& aDataSource)
{
    FDataSource = &aDataSource;
    aDataSource.setDataSet(&FConnection->DataSet());
    return *this;
}

iModelDAOEnity<TEFIBoleto>& TModelDAOEFIBoleto::Delete()
{
    // Straight on the connection, so a search result shown in a grid stays as it is.
    FConnection->ExecSQL(QStringLiteral("DELETE FROM efiboleto WHERE codigo = :codigo"), {FEntity->CODIGO()});
    return *this;
}

iModelDAOEnity<TEFIBoleto>& TModelDAOEFIBoleto::Get()
{
    FConnection->Close().SQLClear().SQL("SELECT * FROM efiboleto").Open();
    return *this;
}

iModelDAOEnity<TEFIBoleto>& TModelDAOEFIBoleto::Get(int aNumeroCobranca)
{
    FConnection->Close()
        .SQLClear()
        .SQL("SELECT * FROM efiboleto")
        .SQL("WHERE numero_cobranca = :numero_cobranca")
        .AddParam("numero_cobranca", aNumeroCobranca)
        .Open();
    return *this;
}

iModelDAOEFIBoleto& TModelDAOEFIBoleto::Get(int aNumeroCobranca, const ResellerScope& aScope)
{
    if (aScope.isMaster()) {
        Get(aNumeroCobranca);
        return *this;
    }
    FConnection->Close()
        .SQLClear()
        .SQL("SELECT b.* FROM efiboleto b")
        .SQL("JOIN empresa e ON e.codigo = b.fk_empresa")
        .SQL("WHERE b.numero_cobranca = :numero_cobranca AND " + aScope.condition("e.cnpj_representante"))
        .AddParam("numero_cobranca", aNumeroCobranca);
    if (aScope.bindsReseller())
        FConnection->AddParam(ResellerScope::parameterName(), aScope.resellerCnpj());
    FConnection->Open();
    return *this;
}

iModelDAOEnity<TEFIBoleto>& TModelDAOEFIBoleto::Insert()
{
    // Every charge stored runs this: the statement is one line made once and the names
    // carry their colon, so no text is converted or joined per row.
    static const QString insert = QStringLiteral(
        "INSERT INTO efiboleto (codigo_barras, qrcode, qrcode_img, link, pdf, vencimento, numero_cobranca, status, "
        "total, fk_cnpj, banco, dataprocessamento, valorpago, tipoboleto, fk_empresa) VALUES (:codigo_barras, "
        ":qrcode, :qrcode_img, :link, :pdf, :vencimento, :numero_cobranca, :status, :total, :fk_cnpj, :banco, "
        ":dataprocessamento, :valorpago, :tipoboleto, :fk_empresa)");
    const TEFIBoleto& e = *FEntity;
    const QString vencimento = dueDateParam(e.VENCIMENTO());
    FConnection->Close()
        .SQLClear()
        .SQL(insert)
        .AddParam(QStringLiteral(":codigo_barras"), e.CODIGO_BARRAS())
        .AddParam(QStringLiteral(":qrcode"), e.QRCODE())
        .AddParam(QStringLiteral(":qrcode_img"), e.QRCODE_IMG())
        .AddParam(QStringLiteral(":link"), e.LINK())
        .AddParam(QStringLiteral(":pdf"), e.PDF())
        .AddParam(QStringLiteral(":vencimento"), vencimento)
        .AddParam(QStringLiteral(":numero_cobranca"), e.NUMERO_COBRANCA())
        .AddParam(QStringLiteral(":status"), e.STATUS())
        .AddParam(QStringLiteral(":total"), e.TOTAL().wire())
        .AddParam(QStringLiteral(":fk_cnpj"), e.CPF())
        .AddParam(QStringLiteral(":banco"), e.BANCO())
        .AddParam(QStringLiteral(":dataprocessamento"), m_clock())
        .AddParam(QStringLiteral(":valorpago"), Money().wire())
        .AddParam(QStringLiteral(":tipoboleto"), e.TIPOBOLETO())
        .AddParam(QStringLiteral(":fk_empresa"), e.FK_EMPRESA())
        .ExecSQL();
    return *this;
}

iModelDAOEFIBoleto& TModelDAOEFIBoleto::Insert(const ChargeStoredWith& alsoStore)
{
    if (!alsoStore) {
        Insert();
        return *this;
    }
    TModelConnectionsComponentsUniDac::storeTogether(*FConnection, [this] { Insert(); }, alsoStore);
    return *this;
}

iModelDAOEnity<TEFIBoleto>& TModelDAOEFIBoleto::Update()
{
    const TEFIBoleto& e = *FEntity;
    const QString vencimento = dueDateParam(e.VENCIMENTO());
    // A paid charge's paid value is its total.
    FConnection->Close()
        .SQLClear()
        .SQL("UPDATE efiboleto")
        .SQL("SET status = :status, vencimento = :vencimento, total = :total, valorpago = :valorpago")
        .SQL("WHERE numero_cobranca = :numero_cobranca")
        .AddParam("status", e.STATUS())
        .AddParam("vencimento", vencimento)
        .AddParam("total", e.TOTAL().wire())
        .AddParam("valorpago", e.TOTAL().wire())
        .AddParam("numero_cobranca", e.NUMERO_COBRANCA())
        .ExecSQL();
    return *this;
}

bool TModelDAOEFIBoleto::UpdateIfOpen()
{
    const TEFIBoleto& e = *FEntity;
    const QString vencimento = dueDateParam(e.VENCIMENTO());
    // Open as the open-boleto list has it (nothing paid) and not marked paid either, so
    // a row settled by hand counts as recorded too. Run with the list form, which
    // returns the rows changed; the query is closed as Update closes it.
    FConnection->Close();
    const QVariant changed = FConnection->ExecSQL(
        QStringLiteral("UPDATE efiboleto SET status = :status, vencimento = :vencimento, total = :total, "
                       "valorpago = :valorpago WHERE numero_cobranca = :numero_cobranca AND valorpago = 0 AND "
                       "(status IS NULL OR status <> 'paid')"),
        {e.STATUS(), vencimento, e.TOTAL().wire(), e.TOTAL().wire(), e.NUMERO_COBRANCA()});
    return changed.toLongLong() > 0;
}
