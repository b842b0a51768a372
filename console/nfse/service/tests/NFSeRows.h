/*
 * Gives the NFS-e tests one fixture, NFSeDbTest, whose helpers insert companies, issued notes,
 * note lines and services with bound values. They also read the notes and lines back as strings
 * ordered by id. StoredNote carries one note's columns; the ones a test leaves out stay empty
 * QVariants.
 */
#pragma once
// Rows of empresa, nfse_emitidas, nfse_servicos_itens and servicos_nfse for the NFS-e
// tests, written straight into the test schema.
#include "DbTest.h"
#include "Fixtures.h"
#include "QtPrinters.h"

#include <QVariant>

namespace nfsetest {

using fixtures::master;
using fixtures::r1;
using fixtures::r2;

// A default QVariant is bound as SQL NULL, so a note given only id, company and state is stored as
// an untransmitted draft with no date, key or XML.
struct StoredNote {
    int id;
    int empresa;
    QString situacao;
    QVariant data_emissao = {};
    QVariant chave_acesso = {};
    QVariant xml = {};
    QVariant numero_rps = {};
    QVariant tipo_ambiente = {};
    QVariant valor = {};
};

class NFSeDbTest : public DbTest {
protected:
    // The fantasia name is the first ten characters of razao plus " F". Unless a test passes
    // another address, each company gets the same email.
    int company(const QString& razao, const QString& cnpj, const QString& representante,
                const QVariant& email = QStringLiteral("cliente@exemplo.com.br"))
    {
        return fixtures::insertCompany(db(), {.cnpj = cnpj, .razao = razao, .fantasia = razao.left(10) + " F",
                                              .numero = "10", .codibge = "2211001", .email = email,
                                              .fone = "8632220000", .selecao = "N", .reseller = representante});
    }

    void note(const StoredNote& n)
    {
        // serie_rps is always '1', which is why the list shows "Série RPS=1".
        db().exec("INSERT INTO nfse_emitidas (id, fk_empresa, numero_rps, serie_rps, data_emissao, valor_servico,"
                  " situacao, chave_acesso, xml_autorizado, tipo_ambiente) VALUES (:id, :emp, :rps, '1', :data,"
                  " :valor, :sit, :chave, :xml, :amb)",
                  {{":id", n.id}, {":emp", n.empresa}, {":rps", n.numero_rps}, {":data", n.data_emissao},
                   {":valor", n.valor}, {":sit", n.situacao}, {":chave", n.chave_acesso}, {":xml", n.xml},
                   {":amb", n.tipo_ambiente}});
    }

    // Each line has quantity 1, a unit price equal to its total and a 5% ISS that the database
    // computes. For example, a total of 200 gives valor_iss 10.
    void line(int nfse, const QString& codigo, const QString& descricao, const QString& total)
    {
        db().exec("INSERT INTO nfse_servicos_itens (fk_nfse, codigo_servico, discriminacao, quantidade,"
                  " valor_unitario, valor_total, aliquota_iss, valor_iss) VALUES (:n, :c, :d, 1, :t, :t, 5,"
                  " :t * 5 / 100)",
                  {{":n", nfse}, {":c", codigo}, {":d", descricao}, {":t", total}});
    }

    void service(const QString& codigo, const QString& descricao)
    {
        db().exec("INSERT INTO servicos_nfse (codigo_servico, descricao) VALUES (:c, :d)",
                  {{":c", codigo}, {":d", descricao}});
    }

    QStringList notes()
    {
        // Returns one string per note with its company, value and state, for comparing the whole
        // table at once.
        return rows("SELECT id, fk_empresa, valor_servico, situacao FROM nfse_emitidas ORDER BY id");
    }
    QStringList lines()
    {
        return rows("SELECT fk_nfse, codigo_servico, discriminacao, quantidade, valor_unitario, valor_total,"
                    " aliquota_iss, valor_iss FROM nfse_servicos_itens ORDER BY id");
    }
};

} // namespace nfsetest
