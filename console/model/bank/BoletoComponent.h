#pragma once
// Our boleto component for Banco do Brasil: a list of titles, their registration and
// query over the bank's charges API (OAuth client credentials plus the developer
// application key), the answers of the last call, and the drawing of each title (PDF
// or any paged device). Transport failures, a refused token and malformed answers
// raise HttpError; a title the bank refuses is an answer with rejections, not an
// exception.
#include "core/Money.h"

#include "common/HttpClient.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QPagedPaintDevice;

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

    // One page per title of the list; Error for an empty list.
    void paint(QPagedPaintDevice& device) const;
    // The title at index as a one-page PDF file; Error when it cannot be written.
    void writePdf(std::size_t index, const QString& path) const;

    void setClock(Clock clock) { m_clock = std::move(clock); }

private:
    QString accessToken();
    BoletoWsAnswer registerTitle(BoletoTitle& title, int index, const QString& token);
    BoletoWsAnswer queryTitle(const BoletoTitle& title, int index, const QString& token);
    QString complementOf(const BoletoTitle& title) const;
    common::HttpClient& client();

    std::vector<BoletoTitle> m_titles;
    std::vector<BoletoWsAnswer> m_answers;
    std::unique_ptr<common::HttpClient> m_client;
    Clock m_clock;
};
