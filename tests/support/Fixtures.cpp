/*
 * Inserts one fixture row per call into empresa, usuarios, boletobb or efiboleto, binding fields
 * of the given struct to named placeholders of a fixed INSERT and returning DbConnection::insert's
 * result cast to int. The functions share no state, and the caller supplies the connection. Some
 * columns take literals written in the SQL instead of fields. Two of the functions replace null
 * fields with derived values before binding.
 */
#include "Fixtures.h"

#include "rules/Login.h"

namespace fixtures {

// All 25 Company fields are bound, so a field left null reaches its column as NULL. The struct's
// reseller goes to cnpj_representante through the :reseller placeholder.
int insertCompany(DbConnection& db, const Company& c)
{
    // The new row's key comes back from db.insert and is narrowed to int with static_cast.
    return static_cast<int>(db.insert(
        QStringLiteral("INSERT INTO empresa (cnpj, razao, fantasia, endereco, numero, complemento, bairro, cidade, uf, "
                       "cep, codibge, email, fone, responsavel, observacao, data, vencimento, ativo, selecao, vlmensal, "
                       "vlanual, vladesao, tipoplano, boletosabertos, cnpj_representante) VALUES (:cnpj, :razao, "
                       ":fantasia, :endereco, :numero, :complemento, :bairro, :cidade, :uf, :cep, :codibge, :email, "
                       ":fone, :responsavel, :observacao, :data, :vencimento, :ativo, :selecao, :vlmensal, :vlanual, "
                       ":vladesao, :tipoplano, :boletosabertos, :reseller)"),
        {{QStringLiteral(":cnpj"), c.cnpj},
         {QStringLiteral(":razao"), c.razao},
         {QStringLiteral(":fantasia"), c.fantasia},
         {QStringLiteral(":endereco"), c.endereco},
         {QStringLiteral(":numero"), c.numero},
         {QStringLiteral(":complemento"), c.complemento},
         {QStringLiteral(":bairro"), c.bairro},
         {QStringLiteral(":cidade"), c.cidade},
         {QStringLiteral(":uf"), c.uf},
         {QStringLiteral(":cep"), c.cep},
         {QStringLiteral(":codibge"), c.codibge},
         {QStringLiteral(":email"), c.email},
         {QStringLiteral(":fone"), c.fone},
         {QStringLiteral(":responsavel"), c.responsavel},
         {QStringLiteral(":observacao"), c.observacao},
         {QStringLiteral(":data"), c.data},
         {QStringLiteral(":vencimento"), c.vencimento},
         {QStringLiteral(":ativo"), c.ativo},
         {QStringLiteral(":selecao"), c.selecao},
         {QStringLiteral(":vlmensal"), c.vlmensal},
         {QStringLiteral(":vlanual"), c.vlanual},
         {QStringLiteral(":vladesao"), c.vladesao},
         {QStringLiteral(":tipoplano"), c.tipoplano},
         {QStringLiteral(":boletosabertos"), c.boletosabertos},
         {QStringLiteral(":reseller"), c.reseller}}));
}

// The token column is always the literal '0'. The codigo, usuario, reseller and nivel fields are
// bound as given.
int insertUser(DbConnection& db, const User& u)
{
    // Null nome and senha are filled in before binding. With usuario "joao" and nome null, the row
    // stores nome "Nome joao". A null senha stores Login::md5 of "antiga", in the digest form the
    // senha column holds.
    return static_cast<int>(db.insert(
        QStringLiteral("INSERT INTO usuarios (codigo, nome, usuario, senha, token, cnpj_representante, tipo_permissao) "
                       "VALUES (:codigo, :nome, :usuario, :senha, '0', :reseller, :nivel)"),
        {{QStringLiteral(":codigo"), u.codigo},
         {QStringLiteral(":nome"), u.nome.isNull() ? QVariant(QStringLiteral("Nome ") + u.usuario) : u.nome},
         {QStringLiteral(":usuario"), u.usuario},
         {QStringLiteral(":senha"), u.senha.isNull() ? QVariant(Login::md5(QStringLiteral("antiga"))) : u.senha},
         {QStringLiteral(":reseller"), u.reseller},
         {QStringLiteral(":nivel"), u.nivel}}));
}

// Reusing :numero and :emitido puts one document number into both numerodocumento and nossonumero,
// and one moment into both dataprocessamento and datadocumento. The especiedoc, especiemod,
// carteira and banco columns are literals in the SQL.
int insertBankBoleto(DbConnection& db, const BankBoleto& b)
{
    return static_cast<int>(db.insert(
        QStringLiteral("INSERT INTO boletobb (numerodocumento, nossonumero, dataprocessamento, datadocumento, "
                       "vencimento, valordocumento, especiedoc, especiemod, carteira, qrcode_emv, valorpago, fk_cnpj, "
                       "banco) VALUES (:numero, :numero, :emitido, :emitido, :vencimento, :valor, 'DS', 'R$', '17', "
                       ":qrcode, :valorpago, :cnpj, 'BANCO DO BRASIL')"),
        {{QStringLiteral(":numero"), b.numero},
         {QStringLiteral(":emitido"), b.emitido},
         {QStringLiteral(":vencimento"), b.vencimento},
         {QStringLiteral(":valor"), b.valor},
         {QStringLiteral(":qrcode"), b.qrcode},
         {QStringLiteral(":valorpago"), b.valorpago},
         {QStringLiteral(":cnpj"), b.cnpj}}));
}

// status is always 'waiting' and banco always 'EFI'; every other column comes from the struct.
int insertEfiCharge(DbConnection& db, const EfiCharge& e)
{
    // A null pdf becomes a download link built from numero, so numero 5001 gives one ending in
    // /5001.pdf. A pdf that is not null is kept as given.
    const QVariant pdf =
        e.pdf.isNull() ? QVariant(QStringLiteral("https://download.exemplo.com.br/%1.pdf").arg(e.numero)) : e.pdf;
    return static_cast<int>(db.insert(
        QStringLiteral("INSERT INTO efiboleto (qrcode, pdf, vencimento, numero_cobranca, status, total, fk_cnpj, banco, "
                       "dataprocessamento, valorpago, tipoboleto) VALUES (:qrcode, :pdf, :vencimento, :numero, "
                       "'waiting', :total, :cnpj, 'EFI', :emitido, :valorpago, :tipoboleto)"),
        {{QStringLiteral(":qrcode"), e.qrcode},
         {QStringLiteral(":pdf"), pdf},
         {QStringLiteral(":vencimento"), e.vencimento},
         {QStringLiteral(":numero"), e.numero},
         {QStringLiteral(":total"), e.total},
         {QStringLiteral(":cnpj"), e.cnpj},
         {QStringLiteral(":emitido"), e.emitido},
         {QStringLiteral(":valorpago"), e.valorpago},
         {QStringLiteral(":tipoboleto"), e.tipoboleto}}));
}

} // namespace fixtures
