#pragma once
// The answers the fake EFI and bank servers give the billing code: an EFI charge made,
// and the bank's acceptance of a title registration carrying the barcode and typeable
// line our own computation gives (the console refuses a registration whose codes
// differ). Shared by the billing tests and tools/fake_billing; needs carvomel_model.
#include "bank/BoletoBarcode.h"

#include <nlohmann/json.hpp>

#include <QDate>
#include <QString>

#include <cmath>
#include <string>

namespace testsupport {

// The answer to POST /v1/charge/one-step for charge chargeId, due on due (YYYY-MM-DD),
// of total cents, with its payment link and PDF link.
inline std::string efiCharge(int chargeId, const std::string& due, long long total, const std::string& link,
                             const std::string& pdf)
{
    return nlohmann::json{{"code", 200},
                          {"data",
                           {{"barcode", "36490.00019"},
                            {"pix", {{"qrcode", "00020101PIX"}, {"qrcode_image", "data:image/svg"}}},
                            {"link", link},
                            {"pdf", {{"charge", pdf}}},
                            {"expire_at", due},
                            {"charge_id", chargeId},
                            {"status", "waiting"},
                            {"total", total}}}}
        .dump();
}

// The answer to POST /cobrancas/v2/boletos with body: the title accepted.
inline std::string bankAccepts(const std::string& body)
{
    const auto request = nlohmann::json::parse(body);
    const std::string numero = request.at("numeroTituloCliente");
    const QString convenio =
        QStringLiteral("%1").arg(request.at("numeroConvenio").get<long long>(), 7, 10, QLatin1Char('0'));
    const QString carteira = QString::number(request.at("numeroCarteira").get<long long>());
    const QDate vencimento =
        QDate::fromString(QString::fromStdString(request.at("dataVencimento").get<std::string>()), "dd.MM.yyyy");
    const auto codes = BoletoBarcode::compute(convenio, QString::fromStdString(numero.substr(10)), carteira,
                                              Money::fromCents(std::llround(request.at("valorOriginal").get<double>() * 100)),
                                              vencimento);
    QString line = codes.typeableLine;
    line.remove('.').remove(' ');
    return nlohmann::json{{"numero", numero},
                          {"linhaDigitavel", line.toStdString()},
                          {"codigoBarraNumerico", codes.barcode.toStdString()},
                          {"qrCode", {{"url", "qr"}, {"txId", "T"}, {"emv", "00020101EMV"}}}}
        .dump();
}

} // namespace testsupport
