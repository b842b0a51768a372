#pragma once
// Our boleto component for Banco do Brasil: a list of titles, their registration and
// query over the bank's charges API (OAuth client credentials plus the developer
// application key) and the answers of the last call. Drawing the slips is not done
// here: the renderer the window hands in prints them and writes their PDF files.
// Transport failures, a refused token and malformed answers raise HttpError; a title
// the bank refuses is an answer with rejections, not an exception.
#include "core/Errors.h"
#include "core/Money.h"

#include "common/HttpClient.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct RestResponse;

// The bank holds a title under the number asked for, but not the one that was sent
// (another number, amount or due date): it may not be registered again, nor stored as
// ours. what() names both.
class TitleDiffers : public Error {
public:
    using Error::Error;
};

struct BoletoBeneficiary {
    QString nome, cnpjCpf, codigoCedente, convenio, agencia, agenciaDigito, conta, contaDigito;
    QString logradouro, complemento, bairro, cidade, cep, uf, telefone, modalidade;
};

struct BoletoWebService {
    QString clientId, clientSecret, keyUser;  // secrets: never logged or written
    QString scope;
    bool indicadorPix = false;
    QString oauthUrl;  // full address of the token endpoint
    QString apiUrl;    // scheme and host; paths start with /cobrancas/v2
    QString variacaoCarteira;
    // The codes of the bank's error for a title it does not have ([BoletoBB]
    // CodigosNaoEncontrado): with a message saying so, the one error of a query's 404
    // that means "not registered".
    QStringList notFoundCodes{QStringLiteral("4874915")};
    common::HttpSettings http;
};

enum class BoletoOperation { Inclui, ConsultaDetalhe };
enum class CodigoMoraJuros { ValorDiario, TaxaMensal, ValorMensal };

struct BoletoPayer {
    QString nomeSacado, cnpjCpf, logradouro, numero, bairro, cidade, uf, cep;
};

struct BoletoTitle {
    QString numeroDocumento;
    QDate dataProcessamento, dataDocumento, vencimento;
    Money valorDocumento;
    QString especieDoc, especieMod, carteira;
    bool aceite = false;
    QString nossoNumero;
    QString qrCodeEmv;
    BoletoPayer sacado;
    QString arquivoLogoEmp;
    Money valorDesconto, valorAbatimento, valorMoraJuros;
    CodigoMoraJuros codigoMoraJuros = CodigoMoraJuros::ValorMensal;
    Money percentualMulta;
    bool multaValorFixo = false;
    QDate dataMoraJuros, dataDesconto, dataAbatimento, dataProtesto, dataLimitePagto;
    QString localPagamento;
    QStringList mensagem;

    // Set once the bank accepted the title, so a later call does not register it twice.
    bool registered = false;
    // Set when its registration was sent and not refused: the bank may hold a title
    // under its number (a lost answer counts), so the number must not be used again.
    bool mayBeAtBank = false;
    // The barcode and typeable line the bank returned (digits only); empty for a
    // title printed again from the database.
    QString codBarras, linhaDigitavel;
};

// What the bank is sent as interest and the slip prints: a value per day of delay. A
// monthly value is spread over 30 days, rounded to the cent.
Money dailyInterest(const BoletoTitle& title);
// The instructions of the slip: the title's message lines, then fine, interest and the
// payment limit, worded from the same values the registration sends.
QStringList slipInstructions(const BoletoTitle& title);

// Prints titles and writes them as PDF files. The console's drawing lives outside the
// data layer; tests hand in their own. Both raise Error when the output fails.
class BoletoRenderer {
public:
    virtual ~BoletoRenderer() = default;
    // One page per title, where the user chooses (the window's print preview).
    virtual void print(const BoletoBeneficiary& beneficiary, const std::vector<BoletoTitle>& titles,
                       const QString& bankLogoFile) = 0;
    virtual void writePdf(const BoletoBeneficiary& beneficiary, const BoletoTitle& title,
                          const QString& bankLogoFile, const QString& path) = 0;
};

struct BoletoRejection {
    QString campo, codigo, versao, mensagem, ocorrencia, valor;
};

struct BoletoAnswerHeader {
    QString versao, autenticacao, usuarioServico, usuario;
    BoletoOperation operacao = BoletoOperation::Inclui;
    int indice = 0;
    QString sistemaOrigem, agencia, idOrigem;
    QDateTime dataHora;
    QString idProcesso;
};

struct BoletoReturnedTitle {
    QString numeroDocumento;
    QDate vencimento;
    QString carteira, nossoNumero, seuNumero, especieDoc, codBarras, linhaDig;
    QStringList mensagem;
    QDate dataProcessamento, dataDocumento;
    QString usoBanco;
    Money valorDocumento, valorDesconto, valorDespesaCobranca, valorMoraJuros, valorOutrosCreditos, valorPago;
    QStringList informativo;
    QString emv;
};

struct BoletoReturnedData {
    QString excecao;
    struct {
        QString oriRetorno, nsu, codRetorno, retorno;
    } controleNegocial;
    struct {
        QDate data;
        QString hora;
    } comprovante;
    struct {
        QString codBarras, linhaDig, nossoNum, url;
    } idBoleto;
    BoletoReturnedTitle tituloRet;
};

struct BoletoWsAnswer {
    QString codRetorno, msgRetorno, oriRetorno;
    int httpResultCode = 0;
    QString json;
    BoletoAnswerHeader header;
    std::vector<BoletoRejection> listaRejeicao;
    BoletoReturnedData dadosRet;
};

// What the bank holds under a title's number, from its query of one title.
struct BoletoFoundTitle {
    QString numeroTitulo;  // the 20-digit number the answer names
    QDate vencimento;
    Money valorDocumento;
    QString emv;  // empty when the bank returned no Pix payload
};

// How the component's names its operation kinds in the registration return file.
QString operationName(BoletoOperation operation);

class BoletoComponent {
public:
    using Clock = std::function<QDateTime()>;

    BoletoComponent();
    ~BoletoComponent();
    BoletoComponent(const BoletoComponent&) = delete;
    BoletoComponent& operator=(const BoletoComponent&) = delete;

    BoletoBeneficiary cedente;
    BoletoWebService cedenteWS;
    int bankNumber = 1;  // Banco do Brasil
    int tamanhoMaximoNossoNum = 7;
    BoletoOperation operation = BoletoOperation::Inclui;
    QString logoFolder;  // the bank logo "001.png" is looked for here

    BoletoTitle& CriarTituloNaLista();
    std::vector<BoletoTitle>& titles() { return m_titles; }
    const std::vector<BoletoTitle>& titles() const { return m_titles; }
    void clearTitles() { m_titles.clear(); }

    // Registers the titles not yet registered (Inclui) or queries every title
    // (ConsultaDetalhe); the answers of this call replace the previous ones.
    void EnviarBoleto();
    const std::vector<BoletoWsAnswer>& answers() const { return m_answers; }
    // The bank's query of the title of that document number and portfolio, by its
    // 20-digit number: nullopt only for the bank's own "no such title" (its 404 with
    // that one error). HttpError whenever the answer does not say plainly one or the
    // other: any other status or error, an answer nested too deep, a title without its
    // number, due date or an amount of whole cents within a boleto's range. Whether the
    // title found is the one that was sent is the caller's to check.
    std::optional<BoletoFoundTitle> lookupTitle(const QString& numeroDocumento, const QString& carteira);

    // Every title of the list through the renderer; Error for an empty list or
    // without a renderer.
    void print() const;
    // The title at index as a one-page PDF file; Error when it cannot be written.
    void writePdf(std::size_t index, const QString& path) const;
    void setRenderer(std::shared_ptr<BoletoRenderer> renderer) { m_renderer = std::move(renderer); }
    const std::shared_ptr<BoletoRenderer>& renderer() const { return m_renderer; }

    void setClock(Clock clock) { m_clock = std::move(clock); }

private:
    QString accessToken();
    BoletoWsAnswer registerTitle(BoletoTitle& title, int index, const QString& token);
    BoletoWsAnswer queryTitle(const BoletoTitle& title, int index, const QString& token);
    RestResponse titleQuery(const QString& numeroTitulo, const QString& token);
    QString complementOf(const BoletoTitle& title) const;
    common::HttpClient& client();

    std::vector<BoletoTitle> m_titles;
    std::vector<BoletoWsAnswer> m_answers;
    std::unique_ptr<common::HttpClient> m_client;
    std::shared_ptr<BoletoRenderer> m_renderer;
    Clock m_clock;
};
