#include "efi/EFIBoletoPrint.h"

#include "core/Errors.h"
#include "core/UserFiles.h"
#include "lookups/RestRequest.h"

#include <QDir>

namespace {

// The PDF link carries the download path after the API's download host: the 67
// characters from its 37th on.
constexpr int downloadPathStart = 36;
constexpr int downloadPathLength = 67;

} // namespace

TModelEFIBoletoPrint::TModelEFIBoletoPrint(TEFIBoleto& Entity, EfiSettings efi, common::HttpSettings http,
                                           DocumentOpener* opener)
    : FEntity(Entity), m_efi(std::move(efi)), m_http(std::move(http)), m_opener(opener)
{
}

std::shared_ptr<IEFIBoletoPrint> TModelEFIBoletoPrint::New(TEFIBoleto& Entity, const InstallationSettings& settings,
                                                          DocumentOpener* opener)
{
    return std::make_shared<TModelEFIBoletoPrint>(Entity, settings.efi(), settings.http(), opener);
}

QString TModelEFIBoletoPrint::pdfFile() const
{
    return QDir(m_efi.pdfFolder).filePath(QStringLiteral("teste"));
}

IEFIBoletoPrint& TModelEFIBoletoPrint::savePDF()
{
    if (m_efi.downloadUrl.isEmpty())
        throw ValidationError(QStringLiteral("Endereço de download dos boletos EFI não configurado."),
                              QStringLiteral("[EFI] DownloadUrl is empty in Carvomel.ini"));
    // The path comes from the API's answer: it may lengthen the address but never lead
    // the download to another server.
    const QUrl base(m_efi.downloadUrl);
    const QUrl target(m_efi.downloadUrl + FEntity.PDF().mid(downloadPathStart, downloadPathLength),
                      QUrl::StrictMode);
    if (!target.isValid() || target.scheme() != base.scheme() || target.host() != base.host()
        || target.port() != base.port())
        throw ValidationError(QStringLiteral("Link do PDF do boleto inválido: %1").arg(FEntity.PDF()));

    if (!QDir().mkpath(m_efi.pdfFolder))
        throw Error(QStringLiteral("Não foi possível criar a pasta %1.").arg(m_efi.pdfFolder));
    // The same holds for every redirect on the way, not only for the first address.
    const auto onDownloadServer = [base](const std::string& url) {
        const QUrl hop(QString::fromStdString(url), QUrl::StrictMode);
        return hop.isValid() && hop.scheme() == base.scheme() && hop.host() == base.host() && hop.port() == base.port();
    };
    RestRequest request(m_http);
    const RestResponse response = request.service(QStringLiteral("EFI"))
                                      .baseUrl(target.toString(QUrl::FullyEncoded))
                                      .followRedirects(true)
                                      .checkRedirect(onDownloadServer)
                                      .get();
    // An error page is no boleto: keep the previous file rather than store it.
    if (response.status != 200)
        throw HttpError(QStringLiteral("Não foi possível baixar o PDF do boleto."),
                        QStringLiteral("%1 status %2").arg(response.url).arg(response.status));

    writeUserFile(pdfFile(), QByteArray::fromStdString(response.body));
    return *this;
}

IEFIBoletoPrint& TModelEFIBoletoPrint::print()
{
    // The link comes from the API's answer: a file or program address must never reach
    // the desktop's handler.
    const QUrl url(FEntity.PDF(), QUrl::StrictMode);
    if (!DocumentOpener::isHttpsLink(url))
        throw ValidationError(QStringLiteral("O link do PDF do boleto não é um endereço https: %1").arg(FEntity.PDF()));
    DocumentOpener* opener = m_opener ? m_opener : DocumentOpener::applicationOpener();
    if (!opener)
        throw Error(QStringLiteral("Não foi possível abrir o PDF do boleto."),
                    QStringLiteral("no document opener registered"));
    opener->openDocument(url);
    return *this;
}
