#include "rules/CompanyRecord.h"

#include "core/BrFormat.h"
#include "core/Errors.h"
#include "rules/PendingCharges.h"

#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

namespace {

const QStringList plans = {QStringLiteral("MENSAL"), QStringLiteral("SEMESTRAL"), QStringLiteral("ANUAL")};

QString text(const QSqlRecord& row, const char* field)
{
    const QVariant value = row.value(QLatin1String(field));
    return value.isNull() ? QString() : value.toString();
}

QString amountText(const QSqlRecord& row, const char* field)
{
    const QString wire = text(row, field);
    return BrFormat::decimalText(wire.isEmpty() ? QStringLiteral("0") : wire, 2, true);
}

QString dateText(const QSqlRecord& row, const char* field)
{
    return BrFormat::date(row.value(QLatin1String(field)).toDate());
}

// An unfilled masked edit stores no date; anything else must be a real date.
QDate dateOf(const QString& text)
{
    return BrFormat::isBlankDate(text) ? QDate() : BrFormat::parseDate(text);
}

// An edit's text is never NULL: an empty edit stores an empty text.
CompanyForm withEmptyTexts(CompanyForm f)
{
    for (QString* t : {&f.codigo, &f.cnpj, &f.razao, &f.fantasia, &f.endereco, &f.numero, &f.bairro, &f.cidade, &f.uf,
                       &f.cep, &f.email, &f.fone, &f.responsavel, &f.codibge, &f.observacao, &f.vlMensal, &f.vlAnual,
                       &f.vlAdesao, &f.vencimento, &f.cadastro})
        if (t->isNull())
            *t = QStringLiteral("");
    return f;
}

// No choice is stored as MENSAL.
QString planOf(const CompanyForm& f)
{
    return f.plano >= 0 && f.plano < plans.size() ? plans.at(f.plano) : plans.at(0);
}

Money amountOf(const QString& text)
{
    return text.trimmed().isEmpty() ? Money() : Money::parse(text);
}

// Boletos and charges find their company by CNPJ alone, so a CNPJ that companies of two
// resellers hold would hand one reseller's boletos to the other (the scope shuts both
// out instead). The saved company's owner is its row's reseller, newOwner for a new one
// (codigo 0); a company without a reseller counts as the master's. The same owner may
// still hold a CNPJ twice, as the record has always allowed.
void refuseCnpjOfAnotherReseller(DbConnection& db, int codigo, const QString& cnpj, const ResellerScope& scope,
                                 const QString& newOwner)
{
    const QVariant holders = db.scalar(
        QStringLiteral("SELECT COUNT(*) FROM empresa other WHERE other.cnpj = :cnpj AND other.codigo <> :codigo AND "
                       "COALESCE(other.cnpj_representante, :master) <> COALESCE((SELECT COALESCE("
                       "saved.cnpj_representante, :master) FROM empresa saved WHERE saved.codigo = :codigo), :owner)"),
        {{QStringLiteral(":cnpj"), cnpj}, {QStringLiteral(":codigo"), codigo}, {QStringLiteral(":master"), scope.masterCnpj()},
         {QStringLiteral(":owner"), newOwner}});
    if (holders.toInt() != 0)
        throw ValidationError(QStringLiteral("O CNPJ %1 já está cadastrado em uma empresa de outro representante.").arg(cnpj));
}

// A CNPJ typed into the record (a new company, or a changed one) must be a CNPJ: the
// runs, the slip and the note are made from it. An older row whose CNPJ never was one
// can still be edited as long as its CNPJ is left alone.
void refuseInvalidCnpj(const QString& cnpj)
{
    if (!BrFormat::isCnpj(cnpj))
        throw ValidationError(BrFormat::invalidCnpjMessage(cnpj));
}

// Boletos and charges keep the CNPJ they were made under when a company's CNPJ is
// corrected. Taking that CNPJ up again would hand those boletos to whoever saves it, so
// a user may only take a CNPJ whose boletos and charges it already reaches.
void refuseBoletosOutOfReach(DbConnection& db, const QString& cnpj, const ResellerScope& scope)
{
    if (scope.isMaster())
        return;
    SqlParams params{{QStringLiteral(":cnpj"), cnpj}};
    scope.bind(params);
    const QVariant unreachable = db.scalar(
        QStringLiteral("SELECT COUNT(*) FROM (SELECT fk_cnpj FROM boletobb WHERE fk_cnpj = :cnpj UNION ALL "
                       "SELECT fk_cnpj FROM efiboleto WHERE fk_cnpj = :cnpj) held WHERE NOT ") +
            scope.boletoCondition(QStringLiteral("held.fk_cnpj")),
        params);
    if (unreachable.toInt() != 0)
        throw ValidationError(
            QStringLiteral("O CNPJ %1 tem boletos ou cobranças de outra empresa, fora do seu acesso, e não pode ser "
                           "usado neste cadastro.")
                .arg(cnpj));
}

int insertCompany(const CompanyForm& f, DbConnection& db, const ResellerScope& scope, const QDate& today,
                  const InstallationSettings& settings)
{
    if (f.email.isEmpty())
        throw ValidationError(QStringLiteral("Informe um email"));
    const QString owner = settings.newCompanyResellerCnpj();
    refuseInvalidCnpj(f.cnpj);
    refuseCnpjOfAnotherReseller(db, 0, f.cnpj, scope, owner);
    refuseBoletosOutOfReach(db, f.cnpj, scope);
    // An unfilled date becomes today; a filled one must be a real date, as when editing
    // (31/02 is refused, never stored as today).
    const auto dateOrToday = [&](const QString& text) {
        const QDate date = dateOf(text);
        return BrFormat::dateSlashes(date.isValid() ? date : today);
    };
    const auto amountOrNull = [](const QString& text) {
        return text.trimmed().isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(Money::parse(text).wire());
    };
    // Everything the edits show is stored, and the company is active at once: it shows in
    // the list that "Gravar" refreshes (an active flag left empty would only become "S"
    // at the next start, and the plan, annual fee and IBGE code typed would be lost). It
    // starts unmarked: the check cell toggles only "S" and "N", never an empty mark.
    return static_cast<int>(db.insert("INSERT INTO empresa (razao, cnpj, fantasia, cidade, endereco, uf, cep, bairro, email, fone, vladesao, "
            "vlmensal, vlanual, vencimento, data, observacao, numero, responsavel, codibge, tipoplano, ativo, "
            "selecao, cnpj_representante) VALUES (:razao, :cnpj, :fantasia, :cidade, :endereco, :uf, :cep, :bairro, "
            ":email, :fone, :vladesao, :vlmensal, :vlanual, :vencimento, :data, :observacao, :numero, :responsavel, "
            ":codibge, :tipoplano, 'S', 'N', :representante)",
            {{":razao", f.razao}, {":cnpj", f.cnpj}, {":fantasia", f.fantasia}, {":cidade", f.cidade},
             {":endereco", f.endereco}, {":uf", f.uf}, {":cep", f.cep}, {":bairro", f.bairro}, {":email", f.email},
             {":fone", f.fone}, {":vladesao", amountOrNull(f.vlAdesao)}, {":vlmensal", amountOrNull(f.vlMensal)},
             {":vlanual", amountOrNull(f.vlAnual)}, {":vencimento", dateOrToday(f.vencimento)},
             {":data", dateOrToday(f.cadastro)}, {":observacao", f.observacao}, {":numero", f.numero},
             {":responsavel", f.responsavel}, {":codibge", f.codibge}, {":tipoplano", planOf(f)},
             {":representante", owner}}));
}

int updateCompany(int codigo, const CompanyForm& f, iModelDAOEnity<TEmpresaOnline>& companies, DbConnection& db,
                  const ResellerScope& scope)
{
    // The code comes from a scoped list, but the change is checked here as well.
    QString sql = QStringLiteral("SELECT cnpj FROM empresa WHERE codigo = :codigo");
    SqlParams params{{QStringLiteral(":codigo"), codigo}};
    scope.restrict(sql, params);
    QSqlQuery stored = db.select(sql, params);
    if (!stored.next())
        throw ValidationError(QStringLiteral("Empresa não encontrada."));
    // A call for the company looks its charge or note up by what it was sent with: the
    // CNPJ is not changed while one may be on its way or is unsettled.
    std::optional<Claim> held;
    if (f.cnpj != stored.value(0).toString()) {
        refuseInvalidCnpj(f.cnpj);
        refuseBoletosOutOfReach(db, f.cnpj, scope);
        held.emplace(PendingCharges::holdForChange(db, codigo, QStringLiteral("O CNPJ desta empresa não pode ser "
                                                                              "alterado agora")));
    }
    refuseCnpjOfAnotherReseller(db, codigo, f.cnpj, scope, scope.masterCnpj());
    // An existing company keeps a due date: the runs bill on it.
    if (BrFormat::isBlankDate(f.vencimento.trimmed().isEmpty() ? QString() : f.vencimento))
        throw ValidationError(QStringLiteral("Informe a data de vencimento."));
    TEmpresaOnline& e = companies.This();
    e.CODIGO(codigo)
        .RAZAO(f.razao)
        .CNPJ(f.cnpj)
        .ENDERECO(f.endereco)
        .CIDADE(f.cidade)
        .UF(f.uf)
        .CEP(f.cep)
        .BAIRRO(f.bairro)
        .EMAIL(f.email)
        .FONE(f.fone)
        .DT_CADASTRO(dateOf(f.cadastro))
        .VENCIMENTO(dateOf(f.vencimento))
        .FANTASIA(f.fantasia)
        .OBSERVACAO(f.observacao)
        .NUMERO(f.numero)
        .RESPONSAVEL(f.responsavel)
        .VLMENSAL(amountOf(f.vlMensal))
        .VLANUAL(amountOf(f.vlAnual))
        .VLADESAO(amountOf(f.vlAdesao))
        .ATIVO(f.ativo ? QStringLiteral("S") : QStringLiteral("N"))
        .TIPOPLANO(planOf(f))
        .CODIBGE(f.codibge);
    companies.Update();
    return codigo;
}

} // namespace

namespace CompanyRecord {

CompanyForm fromRow(const QSqlRecord& row)
{
    CompanyForm f;
    f.plano = static_cast<int>(plans.indexOf(text(row, "tipoplano")));
    f.codigo = text(row, "codigo");
    f.razao = text(row, "razao");
    f.cnpj = text(row, "cnpj");
    f.endereco = text(row, "endereco");
    f.cidade = text(row, "cidade");
    f.uf = text(row, "uf");
    f.cep = text(row, "cep");
    f.bairro = text(row, "bairro");
    f.email = text(row, "email");
    f.fone = text(row, "fone");
    f.cadastro = dateText(row, "data");
    f.vencimento = dateText(row, "vencimento");
    f.fantasia = text(row, "fantasia");
    f.observacao = text(row, "observacao");
    f.numero = text(row, "numero");
    f.responsavel = text(row, "responsavel");
    f.codibge = text(row, "codibge");
    f.ativo = true;
    f.vlMensal = amountText(row, "vlmensal");
    f.vlAdesao = amountText(row, "vladesao");
    f.vlAnual = amountText(row, "vlanual");
    return f;
}

CompanyForm stored(DbConnection& db, int codigo)
{
    QSqlQuery query = db.select(QStringLiteral("SELECT * FROM empresa WHERE codigo = :codigo"),
                                {{QStringLiteral(":codigo"), codigo}});
    if (!query.next())
        throw ValidationError(QStringLiteral("Empresa não encontrada."));
    CompanyForm form = fromRow(query.record());
    form.ativo = query.record().value(QStringLiteral("ativo")).toString() == QStringLiteral("S");
    return form;
}

QStringList cnpjHolders(DbConnection& db, const ResellerScope& scope, const CompanyForm& form)
{
    const QString& cnpj = form.cnpj;
    bool isNumber = false;
    const int codigo = form.codigo.trimmed().toInt(&isNumber);
    if (isNumber && codigo != 0) {
        QString sql = QStringLiteral("SELECT cnpj FROM empresa WHERE codigo = :codigo");
        SqlParams params{{QStringLiteral(":codigo"), codigo}};
        scope.restrict(sql, params);
        if (db.scalar(sql, params).toString() == cnpj)
            return {};  // kept as it was: asked when it was taken
    }
    QString sql = QStringLiteral("SELECT razao, codigo FROM empresa WHERE cnpj = :cnpj AND codigo <> :codigo");
    SqlParams params{{QStringLiteral(":cnpj"), cnpj}, {QStringLiteral(":codigo"), isNumber ? codigo : 0}};
    scope.restrict(sql, params);
    sql += QStringLiteral(" ORDER BY codigo");
    QSqlQuery query = db.select(sql, params);
    QStringList holders;
    while (query.next())
        holders << QStringLiteral("%1 (código %2)").arg(query.value(0).toString().trimmed(), query.value(1).toString());
    return holders;
}

QString cnpjSharedQuestion(const QString& cnpj, const QStringList& holders)
{
    return QStringLiteral("O CNPJ %1 já está cadastrado na empresa %2. Deseja gravar esta empresa com o mesmo CNPJ?")
        .arg(BrFormat::cnpjCpf(cnpj), holders.join(QStringLiteral(", ")));
}

CompanyRow savedForBilling(DbConnection& db, const ResellerScope& scope, const CompanyForm& edits)
{
    bool isNumber = false;
    const int codigo = edits.codigo.trimmed().toInt(&isNumber);
    const std::optional<CompanyRow> stored =
        isNumber ? BillingCompany::byCode(db, scope, codigo) : std::optional<CompanyRow>();
    if (!stored)
        throw ValidationError(QStringLiteral("Abra ou grave uma empresa antes de gerar boletos."));
    const auto same = [](const QString& edit, const QString& column) { return edit.trimmed() == column.trimmed(); };
    std::optional<Money> fee;
    try {
        fee = amountOf(edits.vlMensal);
    } catch (const Error&) {
        // A fee that is no number differs from any stored one.
    }
    const bool saved = same(edits.cnpj, stored->cnpj) && same(edits.razao, stored->razao) &&
                       same(edits.endereco, stored->endereco) && same(edits.numero, stored->numero) &&
                       same(edits.bairro, stored->bairro) && same(edits.cidade, stored->cidade) &&
                       same(edits.uf, stored->uf) && same(edits.cep, stored->cep) && same(edits.email, stored->email) &&
                       same(edits.fone, stored->fone) && fee == stored->vlMensal;
    if (!saved)
        throw ValidationError(QStringLiteral("A empresa tem alterações não gravadas. Clique em \"Gravar\" antes de "
                                             "gerar boletos."));
    return *stored;
}

CompanyForm blank(const QDate& today)
{
    CompanyForm f;
    f.cadastro = BrFormat::date(today);
    return f;
}

CompanyRow openForBilling(DbConnection& db, const ResellerScope& scope, std::optional<int> codigo)
{
    const std::optional<CompanyRow> company = codigo ? BillingCompany::byCode(db, scope, *codigo) : std::nullopt;
    if (!company)
        throw ValidationError(QStringLiteral("Abra ou grave uma empresa antes de gerar boletos."));
    return *company;
}

int navigatedRow(int button, int current, int rows)
{
    switch (button) {
    case 0: return 0;
    case 1: return std::max(0, current - 1);
    case 2: return std::min(rows - 1, current + 1);
    default: return rows - 1;
    }
}

CompanyForm newCompany(const InstallationSettings& settings, const QDate& today)
{
    // Carvomel.ini is read once at start-up: a reseller missing for new companies is
    // told before the user types a whole company that "Gravar" would refuse, and that
    // the restart needed to fix it would throw away.
    settings.newCompanyResellerCnpj();
    return blank(today);
}

int save(const CompanyForm& edits, iModelDAOEnity<TEmpresaOnline>& companies, DbConnection& db,
         const ResellerScope& scope, const QDate& today, const InstallationSettings& settings)
{
    const CompanyForm form = withEmptyTexts(edits);
    try {
        bool isNumber = false;
        const int codigo = form.codigo.trimmed().isEmpty() ? 0 : form.codigo.trimmed().toInt(&isNumber);
        if (!form.codigo.trimmed().isEmpty() && !isNumber)
            throw ConversionError(QStringLiteral("'%1' não é um número válido").arg(form.codigo));
        return codigo != 0 ? updateCompany(codigo, form, companies, db, scope)
                           : insertCompany(form, db, scope, today, settings);
    } catch (const Error& e) {
        throw Error(QStringLiteral("Erro:") + e.message(), e.detail());
    }
}

void applyPessoa(CompanyForm& form, const TPessoa& pessoa, bool withCodIbge)
{
    form.fantasia = pessoa.Fantasia();
    form.endereco = pessoa.Logradouro();
    form.cidade = pessoa.Municipio();
    form.uf = pessoa.UF();
    form.cep = pessoa.Cep();
    form.bairro = pessoa.Bairro();
    form.razao = pessoa.Nome();
    form.email = pessoa.Email();
    form.fone = pessoa.TELEFONE();
    if (withCodIbge)
        form.codibge = pessoa.CODIBGE();
}

QString amountEditExit(const QString& text)
{
    // Money::parse reads the edit's own "#,##0.00", so a value of 1.000,00 or more reads
    // back as what it shows.
    const QString typed = text.trimmed();
    return BrFormat::money(Money::parse(typed.isEmpty() ? QStringLiteral("0") : typed));
}

void buscaCep(CompanyForm& form, PostalCodeLookup& lookup)
{
    const QString cep = QString(form.cep).remove(u'-').remove(u'.');
    if (cep.size() != 8)
        return;
    const std::vector<PostalAddress> found = lookup.findByCep(cep);
    if (found.empty())
        return;
    const PostalAddress& a = found.front();
    form.endereco = a.logradouro;
    form.bairro = a.bairro;
    form.cidade = a.localidade;
    form.uf = a.uf;
    form.codibge = a.ibge;
}

void lookupCnpj(CompanyForm& form, iUtils& utils, PostalCodeLookup& postalCodes, CnpjRegistry registry)
{
    if (registry == CnpjRegistry::ReceitaWS) {
        utils.SearchCnpj(form.cnpj);
        applyPessoa(form, utils.Pessoa(), false);
        buscaCep(form, postalCodes);
    } else {
        utils.SearchCnpjApiBR(form.cnpj);
        applyPessoa(form, utils.Pessoa(), true);
    }
}

void lookupCnpjFirstRegistry(CompanyForm& form, iUtils& utils)
{
    utils.SearchCnpj(form.cnpj);
    applyPessoa(form, utils.Pessoa(), false);
}

QString incVencimento(const QString& vencimento)
{
    return BrFormat::date(BrFormat::addMonthsClamped(BrFormat::parseDate(vencimento), 1));
}

} // namespace CompanyRecord
