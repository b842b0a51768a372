#pragma once
// The actions on one row of a company's open-boleto list (bank boletos and EFI
// charges together): view, delete or cancel, settle, and the charge-number search.
// Each acts on the company that owns the row (its fk_cnpj) as far as the reseller
// reaches it, never on whatever company the record tab shows, and afterwards reopens
// that company's list and writes its count of open boletos.
#include "controller/ControllerInterfaces.h"
#include "outside/OutsideCalls.h"
#include "rules/BillingCompany.h"

#include <QDateTime>

struct OpenBoletoRow {
    QString banco;  // "EFI" for an EFI charge, anything else for a bank boleto
    int codigo = 0;
    QString numeroDocumento;  // the charge id of an EFI row
    QString nossoNumero;
    QDateTime dataProcessamento, dataDocumento;
    QDate vencimento;
    Money valorDocumento;
    QString especieDoc, especieMod, carteira, qrCodeEmv, pdf, fkCnpj, tipoBoleto;

    bool isEfi() const { return banco == QStringLiteral("EFI"); }
    // A row of the open-boleto list or of the charge-number search (same columns).
    static OpenBoletoRow fromRecord(const QSqlRecord& row);
};

class OpenBoletos {
public:
    OpenBoletos(iController& controller, DbConnection& db, ResellerScope scope);

    // EFI: the charge's PDF link opens on the desktop (https only). Bank: the stored
    // boleto is printed again from the database; nothing is sent to the bank.
    void view(const OpenBoletoRow& row);
    // Bank: the row is deleted (the bank keeps the boleto). EFI: the API cancels the
    // charge, then its row is deleted; a refusal leaves the row. Only while the boleto
    // is still open, and by one console at a time (ClaimLost for the other; a boleto
    // another console removed or settled meanwhile is a ValidationError and EFI is not
    // called). Returns the message to show, empty for a bank boleto.
    QString remove(const OpenBoletoRow& row);
    // An EFI charge paid outside the API, of the open company (companyCodigo, which
    // must hold the row's CNPJ): its row becomes paid, the payment is recorded and that
    // company's next due date moves on from its own, in one transaction and only while
    // the charge is still open. ValidationError for a bank boleto or a charge no longer
    // open (nothing is changed then); ClaimLost while another console acts on it.
    void settle(const OpenBoletoRow& row, const QDate& today, int companyCodigo);

    // What the console that comes second is told: the boleto is gone (or, the same to
    // the user, out of its reach), or no longer open.
    static inline const QString notFound =
        QStringLiteral("Boleto não encontrado: ele pode ter sido excluído ou cancelado em outro console. Atualize a "
                       "lista.");
    static inline const QString notOpen =
        QStringLiteral("Este boleto não está mais em aberto: outro console o excluiu, cancelou ou liquidou. Nada foi "
                       "alterado.");

    // The company's next due date after a settle: a day from the 28th of February on
    // goes to the last day of February plus 30 days, any other one month on.
    static QDate nextDueDate(const QDate& vencimento);
    // The search edit's text as a charge number; ConversionError otherwise.
    static int chargeNumber(const QString& text);
    // The charges of that number the reseller reaches, in the open-boleto list's columns.
    static Statement searchStatement(int numeroCobranca, const ResellerScope& scope);

private:
    void requireOwned(const OpenBoletoRow& row, bool mustBeOpen = false);
    Claim claimRow(const OpenBoletoRow& row);
    void reopen(const QString& cnpj);

    iController& m_controller;
    DbConnection& m_db;
    ResellerScope m_scope;
};
