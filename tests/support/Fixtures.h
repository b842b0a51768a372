#pragma once
// The rows tests start from: companies, users, bank boletos and EFI charges, each from
// the few named fields a test cares about, inserted through DbConnection::insert (which
// returns the new row's key). Fields are in the table's column order, so designated
// initialisers read like the row: insertCompany(db(), {.cnpj = c, .razao = "ALFA",
// .reseller = r1}). A field left out takes the default written beside it; a null
// QVariant stores NULL.
#include "connection/DbConnection.h"
#include "core/ResellerScope.h"

#include <QString>
#include <QVariant>

namespace fixtures {

// The installation's master representative and two resellers under it.
inline const QString master = QStringLiteral("00000000000191");
inline const QString r1 = QStringLiteral("11111111000111");
inline const QString r2 = QStringLiteral("22222222000122");
inline const ResellerScope asMaster{master, master};
inline const ResellerScope asR1{r1, master};

struct Company {
    QVariant cnpj = QStringLiteral("11222333000181");
    QVariant razao = QStringLiteral("EMPRESA");
    QVariant fantasia = {};
    QVariant endereco = QStringLiteral("RUA A");
    QVariant numero = {};
    QVariant complemento = {};
    QVariant bairro = QStringLiteral("CENTRO");
    QVariant cidade = QStringLiteral("TERESINA");
    QVariant uf = QStringLiteral("PI");
    QVariant cep = QStringLiteral("64000000");
    QVariant codibge = {};
    QVariant email = {};
    QVariant fone = {};
    QVariant responsavel = {};
    QVariant observacao = {};
    QVariant data = QStringLiteral("2025-01-01");
    QVariant vencimento = {};
    QVariant ativo = QStringLiteral("S");
    QVariant selecao = {};
    QVariant vlmensal = {};
    QVariant vlanual = {};
    QVariant vladesao = {};
    QVariant tipoplano = {};
    QVariant boletosabertos = {};
    QVariant reseller = {};  // cnpj_representante
};
int insertCompany(DbConnection& db, const Company& company);

struct User {
    QVariant codigo = {};  // the database's when null
    QVariant nome = {};  // "Nome " + usuario when null
    QString usuario = QStringLiteral("usuario");
    QVariant senha = {};  // the stored digest; the MD5 of "antiga" when null
    QString reseller = r1;     // cnpj_representante
    QVariant nivel = {};  // tipo_permissao
};
int insertUser(DbConnection& db, const User& user);

// A boletobb row of Banco do Brasil ("DS", "R$", portfolio "17").
struct BankBoleto {
    QVariant numero = QStringLiteral("1000");  // numerodocumento and nossonumero
    QVariant emitido = QStringLiteral("2026-01-05 10:00:00");  // dataprocessamento and datadocumento
    QVariant vencimento = QStringLiteral("2026-02-10");
    QVariant valor = QStringLiteral("150.50");
    QVariant qrcode = QStringLiteral("00020101EMV");
    QVariant valorpago = 0;
    QVariant cnpj = {};  // fk_cnpj
};
int insertBankBoleto(DbConnection& db, const BankBoleto& boleto);

// An efiboleto row, "EFI", waiting.
struct EfiCharge {
    int numero = 5001;  // numero_cobranca
    QVariant qrcode = QStringLiteral("PIX");
    QVariant pdf = {};  // "https://download.exemplo.com.br/<numero>.pdf" when null
    QVariant vencimento = QStringLiteral("2026-02-10");
    QVariant total = QStringLiteral("150.50");
    QVariant cnpj = {};  // fk_cnpj
    QVariant emitido = QStringLiteral("2026-01-05 10:00:00");  // dataprocessamento
    QVariant valorpago = 0;
    QVariant tipoboleto = QStringLiteral("Licença Softwere");
};
int insertEfiCharge(DbConnection& db, const EfiCharge& charge);

} // namespace fixtures
