#pragma once
// TPix: the client component of the Pix API as the PSPs offer it. It is at once the
// settings record (account, PSP, environment, credentials), the current charge and the
// last answer: operations read their input from its properties and store what the PSP
// answers back into them. Every operation runs on the caller's thread over the
// component's one HTTP client and raises pix::Error (pix::HttpError for an answer with an
// error status or a failed connection); one component serves one operation at a time.
#include "Currency.h"
#include "PixErrors.h"
#include "PixExport.h"
#include "QRCode.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pix {

enum class TTipoGrantType { gtParam, gtBody };
enum class TTipoBody { tbJSON, tbChaveValor };
enum class TPSP { pspBancoDoBrasil, pspGerenciaNet, pspSantander, pspSicoob, pspBradesco, pspOutros };
enum class TTipoChavePIX { tcCPF_CNPJ, tcTelefone, tcEmail, tcChaveAleatoria };
enum class TTipoQrCode { tqDinamico, tqEstatico };
enum class TTipoAmbiente { taProducao, taHomologacao };
enum class TVersionAPI { Pix_API_v1, Pix_API_v2 };
enum class TPessoa { pFisica, pJuridica, pOutras };
// The payer's kind takes pFisica or pJuridica.
using TPessoaDevedor = TPessoa;

using TStatusCobConcluida = std::function<void(const std::string& TxId, const std::string& Status)>;

// An answer with an error status, or a request that did not complete (Status() 0).
// what() is the status line ("401 Unauthorized") or the connection failure's text.
class PIX_API HttpError : public Error {
public:
    HttpError(const std::string& message, std::string detail, long status, std::string body);
    ~HttpError() override;
    long Status() const { return m_status; }
    const std::string& Body() const { return m_body; }

private:
    long m_status;
    std::string m_body;
};

// Installation settings of the component: the PSPs' preset addresses, the CA file that
// verifies the PSPs and the time-outs.
struct PIX_API TPixSettings {
    struct Preset {
        std::string tokenUrl;  // whole token address
        std::string apiBase;   // API host, before the PSP's path prefix
    };
    std::map<std::pair<TPSP, TTipoAmbiente>, Preset> presets;
    std::string caBundle;  // empty: the system's bundle
    long connectTimeoutMs = 10000;
    long timeoutMs = 60000;
    std::size_t maxResponseBytes = 32u * 1024 * 1024;  // largest answer, after decoding

    TPixSettings();  // the presets' default hosts
    const Preset* preset(TPSP psp, TTipoAmbiente ambiente) const;
    // Overrides the defaults with the keys of an INI file's section [Pix]: CABundle,
    // ConnectTimeoutMs, TimeoutMs, MaxResponseBytes, and <PSP>.<Ambiente>.Token / .Api with PSP one of
    // BancoDoBrasil, GerenciaNet, Santander, Sicoob, Bradesco and Ambiente Producao or
    // Homologacao. A missing file leaves the defaults.
    static TPixSettings FromIni(const std::string& path);
};

class TPix;

// The component's one HTTP client. A host may set its time-outs, the CA file that verifies
// the PSP, the answer cap, a client certificate and headers sent with every request; TLS
// peer and host verification and TLS 1.2 at least cannot be switched off. TPix::SetSettings
// puts the time-outs, the CA file and the cap back to the settings' values.
class PIX_API TPixHTTP {
public:
    ~TPixHTTP();
    TPixHTTP(const TPixHTTP&) = delete;
    TPixHTTP& operator=(const TPixHTTP&) = delete;

    long ConnectTimeoutMs() const;
    void SetConnectTimeoutMs(long value);
    long TimeoutMs() const;  // the whole request
    void SetTimeoutMs(long value);
    const std::string& CABundle() const;  // empty: the system's bundle
    void SetCABundle(const std::string& value);
    std::size_t MaxResponseBytes() const;
    void SetMaxResponseBytes(std::size_t value);
    // PEM files of the client certificate and its key. The certificate step sets them from
    // SoftwareHouse().Certificado(); they stay for the later requests.
    const std::string& CertFile() const;
    void SetCertFile(const std::string& value);
    const std::string& KeyFile() const;
    void SetKeyFile(const std::string& value);
    // Sent with every request besides the frame's own headers. A header the frame writes
    // (Accept, Content-Type, Authorization and the like) is refused with pix::Error.
    const std::vector<std::pair<std::string, std::string>>& CustomHeaders() const;
    void AddCustomHeader(const std::string& name, const std::string& value);
    void ClearCustomHeaders();

private:
    friend class TPix;
    explicit TPixHTTP(const TPixSettings& settings);
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

class PIX_API TCalendario {
public:
    const std::string& Criacao() const { return m_criacao; }
    void SetCriacao(const std::string& value) { m_criacao = value; }
    std::int32_t Expiracao() const { return m_expiracao; }
    void SetExpiracao(std::int32_t value) { m_expiracao = value; }

private:
    std::string m_criacao;
    std::int32_t m_expiracao = 0;
};

class PIX_API TLoc {
public:
    explicit TLoc(TPix* AOwner) : m_pix(AOwner) {}
    std::int32_t Id() const { return m_id; }
    void SetId(std::int32_t value) { m_id = value; }
    const std::string& Location() const { return m_location; }
    void SetLocation(const std::string& value) { m_location = value; }
    const std::string& TipoCob() const { return m_tipoCob; }
    void SetTipoCob(const std::string& value) { m_tipoCob = value; }

private:
    TPix* m_pix;
    std::int32_t m_id = 0;
    std::string m_location, m_tipoCob;
};

class PIX_API TDevolucaoHorario {
public:
    const std::string& Solicitacao() const { return m_solicitacao; }
    void SetSolicitacao(const std::string& value) { m_solicitacao = value; }
    const std::string& Liquidacao() const { return m_liquidacao; }
    void SetLiquidacao(const std::string& value) { m_liquidacao = value; }

private:
    std::string m_solicitacao, m_liquidacao;
};

class PIX_API TDevolucao {
public:
    const std::string& Id() const { return m_id; }
    void SetId(const std::string& value) { m_id = value; }
    const std::string& RtrId() const { return m_rtrId; }
    void SetRtrId(const std::string& value) { m_rtrId = value; }
    Currency Valor() const { return m_valor; }
    void SetValor(Currency value) { m_valor = value; }
    TDevolucaoHorario& Horario() { return m_horario; }
    const TDevolucaoHorario& Horario() const { return m_horario; }
    const std::string& Status() const { return m_status; }
    void SetStatus(const std::string& value) { m_status = value; }

private:
    std::string m_id, m_rtrId;
    Currency m_valor;
    TDevolucaoHorario m_horario;
    std::string m_status;
};

// The client certificate files handed to TLS: Nome the certificate, Senha its key file.
class PIX_API TCertificado {
public:
    const std::string& Nome() const { return m_nome; }
    void SetNome(const std::string& value) { m_nome = value; }
    const std::string& Senha() const { return m_senha; }
    void SetSenha(const std::string& value) { m_senha = value; }

private:
    std::string m_nome, m_senha;
};

// Credentials at the PSP. A change of the client id, the secret or the Basic text
// discards the component's token.
class PIX_API TSoftwareHouse {
public:
    explicit TSoftwareHouse(TPix* AOwner) : m_pix(AOwner) {}
    static constexpr const char* ComponentName = "SoftwareHouse";
    TPix* Pix() const { return m_pix; }

    const std::string& Client_Id() const { return m_clientId; }
    void SetClient_Id(const std::string& value);
    const std::string& Client_Secret() const { return m_clientSecret; }
    void SetClient_Secret(const std::string& value);
    const std::string& developer_application_key() const { return m_developerKey; }
    void Setdeveloper_application_key(const std::string& value) { m_developerKey = value; }
    // The Authorization value of the token request: the host-given Basic text, else
    // "Basic " and the Base64 of client id ":" secret, on one line.
    std::string Basic() const;
    // Stored with its "Basic " prefix; an empty text clears it (id and secret again).
    void SetBasic(const std::string& value);
    TCertificado& Certificado() { return m_certificado; }
    const TCertificado& Certificado() const { return m_certificado; }

private:
    TPix* m_pix;
    std::string m_clientId, m_clientSecret, m_developerKey, m_basic;
    TCertificado m_certificado;
};

// Token settings and the token held. Acess_token is never saved with the settings.
class PIX_API TToken {
public:
    explicit TToken(TPix* AOwner) : m_pix(AOwner) {}
    static constexpr const char* ComponentName = "Token";
    TPix* Pix() const { return m_pix; }

    const std::string& Acess_token() const { return m_accessToken; }
    void SetAcess_token(const std::string& value) { m_accessToken = value; }
    TTipoBody TipoBody() const { return m_tipoBody; }
    void SetTipoBody(TTipoBody value) { m_tipoBody = value; }
    TTipoGrantType TipoGrantType() const { return m_tipoGrantType; }
    void SetTipoGrantType(TTipoGrantType value) { m_tipoGrantType = value; }
    bool EnviarEscopo() const { return m_enviarEscopo; }
    void SetEnviarEscopo(bool value) { m_enviarEscopo = value; }
    bool BasicOnHeader() const { return m_basicOnHeader; }
    void SetBasicOnHeader(bool value) { m_basicOnHeader = value; }
    // The token address; raises "URL do Token deve ser informada." without one.
    std::string URLToken() const;

    std::int32_t Expires_in() const { return m_expiresIn; }
    const std::string& Token_type() const { return m_tokenType; }
    const std::string& Scope() const { return m_scope; }

private:
    friend class TPix;
    TPix* m_pix;
    std::uint32_t m_instanteGeradoToken = 0;
    std::string m_accessToken;
    std::int32_t m_expiresIn = 0;
    std::string m_tokenType, m_scope;
    TTipoBody m_tipoBody = TTipoBody::tbChaveValor;
    TTipoGrantType m_tipoGrantType = TTipoGrantType::gtBody;
    bool m_enviarEscopo = true;
    bool m_basicOnHeader = true;
};

// The payer of the charge; its name and city are also the QR's merchant name and city.
class PIX_API TDevedor {
public:
    explicit TDevedor(TPix* AOwner) : m_pix(AOwner) {}
    static constexpr const char* ComponentName = "LojaDev";
    TPix* Pix() const { return m_pix; }

    const std::string& Nome() const { return m_nome; }
    void SetNome(const std::string& value) { m_nome = value; }
    const std::string& Documento() const { return m_documento; }
    void SetDocumento(const std::string& value) { m_documento = value; }
    const std::string& Telefone() const { return m_telefone; }
    void SetTelefone(const std::string& value) { m_telefone = value; }
    const std::string& Email() const { return m_email; }
    void SetEmail(const std::string& value) { m_email = value; }
    TPessoaDevedor TipoInscricao() const { return m_tipoInscricao; }
    void SetTipoInscricao(TPessoa value) { m_tipoInscricao = value; }
    const std::string& Cidade() const { return m_cidade; }
    void SetCidade(const std::string& value) { m_cidade = value; }

private:
    std::string m_nome, m_documento, m_email, m_telefone;
    TPessoaDevedor m_tipoInscricao = TPessoa::pFisica;
    TPix* m_pix;
    std::string m_cidade;
};

// Registration and query of the webhook of a Pix key, through a TPix.
class PIX_API TWebHook {
public:
    explicit TWebHook(TPix* AOwner) : m_pix(AOwner) {}

    const std::string& Chave() const { return m_chave; }
    void SetChave(const std::string& value) { m_chave = value; }
    const std::string& WebHookUrl() const { return m_webHookUrl; }
    void SetWebHookUrl(const std::string& value) { m_webHookUrl = value; }
    const std::string& Cricao() const { return m_criacao; }
    void SetCricao(const std::string& value) { m_criacao = value; }

    void ConfigurarWebHook(const std::string& AChavePix, const std::string& AWebHookURL);
    void ConsultarWebHook(const std::string& AChavePix);

private:
    std::string webHookUrl(const std::string& AChavePix);
    TPix* m_pix;
    std::string m_chave, m_webHookUrl, m_criacao;
};

class PIX_API TPix {
public:
    TPix();
    explicit TPix(TPixSettings settings);
    ~TPix();
    TPix(const TPix&) = delete;
    TPix& operator=(const TPix&) = delete;

    const TPixSettings& Settings() const { return m_settings; }
    // New addresses, CA file or time-outs; the token is discarded.
    void SetSettings(const TPixSettings& settings);
    // The millisecond tick counter the token's age is measured with (32 bits, wraps).
    void SetTickCount(std::function<std::uint32_t()> tickCount) { m_tickCount = std::move(tickCount); }

    // Published properties, in the order they are declared (and loaded).
    const std::string& Id() const { return m_id; }
    void SetId(const std::string& value);
    TTipoQrCode TipoQrCode() const { return m_tipoQrCode; }
    void SetTipoQrCode(TTipoQrCode value) { m_tipoQrCode = value; }
    TTipoChavePIX TipoChavePIX() const { return m_tipoChavePIX; }
    void SetTipoChavePIX(TTipoChavePIX value) { m_tipoChavePIX = value; }
    const std::string& ChavePIX() const { return m_chavePIX; }
    void SetChavePIX(const std::string& value);
    Currency Valor() const { return m_valor; }
    void SetValor(Currency value) { m_valor = value; }
    const std::string& DescricaoPagamento() const { return m_descricaoPagamento; }
    void SetDescricaoPagamento(const std::string& value) { m_descricaoPagamento = value; }
    TToken& Token() { return *m_token; }
    TDevedor& Devedor() { return *m_devedor; }
    const std::string& CNPJRecebedor() const { return m_cnpjRecebedor; }
    void SetCNPJRecebedor(const std::string& value);
    bool ForcarParametroDeveloperURL() const { return m_forcarParametroDeveloperURL; }
    void SetForcarParametroDeveloperURL(bool value) { m_forcarParametroDeveloperURL = value; }
    TTipoAmbiente TipoAmbiente() const { return m_tipoAmbiente; }
    void SetTipoAmbiente(TTipoAmbiente value);
    TVersionAPI VersaoAPI() const { return m_versaoAPI; }
    void SetVersaoAPI(TVersionAPI value) { m_versaoAPI = value; }
    TPSP PSP() const { return m_psp; }
    // Stores the PSP and applies its presets, also when it is the current one.
    void SetPSP(TPSP value);
    bool AutenticarComCertificado() const { return m_autenticarComCertificado; }
    void SetAutenticarComCertificado(bool value) { m_autenticarComCertificado = value; }
    bool PrefixoPixURL() const { return m_prefixoPixURL; }
    void SetPrefixoPixURL(bool value) { m_prefixoPixURL = value; }
    TQrCode& QrCode() { return *m_qrCode; }
    TStatusCobConcluida OnStatusCobConcluida;

    // Public properties.
    TPixHTTP& HTTP() { return *m_http; }
    // Composed API address; raises "URL da API deve ser informada." without a base.
    std::string BaseURLApi();
    // A host-given base; empty returns to the PSP's preset. Discards the token.
    void SetBaseURLApi(const std::string& value);
    const std::string& BaseURLToken() const { return m_baseURLToken; }
    void SetBaseURLToken(const std::string& value);
    TSoftwareHouse& SoftwareHouse() { return *m_softwareHouse; }
    const std::string& Status() const { return m_status; }
    std::int32_t Revisao() const { return m_revisao; }
    const std::string& Retorno() const { return m_retorno; }
    const std::string& Location() const { return m_location; }
    void SetLocation(const std::string& value) { m_location = value; }
    TLoc& Loc() { return *m_loc; }
    TCalendario& Calendario() { return *m_calendario; }
    const std::string& EndToEndId() const { return m_endToEndId; }
    void SetEndToEndId(const std::string& value) { m_endToEndId = value; }
    TDevolucao& Devolucao() { return *m_devolucao; }
    // The PNG picture of the last location read by GerarQRCodeLocation (empty when none).
    const std::string& QrCodeLocationPng() const { return m_qrCodeLocationPng; }

    // Operations.
    void ReceberToken();
    void CriarCobranca();
    void ConsultarCobranca();
    void GerarQRCodeLocation(const std::string& ALoc_Id);
    void CriarCob();
    void RevisarCob();
    void ConsultarCob();
    void ConsultarPIXRecebidos(std::chrono::year_month_day ADataInicial, std::chrono::year_month_day ADataFinal);
    void ConsultarPIXRecebidos(const std::string& AId, std::chrono::year_month_day ADataInicial,
                               std::chrono::year_month_day ADataFinal);
    void ConsultarPIX(const std::string& AEndToEndId);
    void DevolucaoPIX(const std::string& AEndToEndId, Currency AValor);
    void DevolucaoPIX(const std::string& AEndToEndId, const std::string& AId, Currency AValor);
    void ConsultarDevolucaoPIX(const std::string& AEndToEndId, const std::string& AId);

    // The settings a host saves with its window: one "Name=Value" line per property that
    // differs from its declared default, parts as "Token.TipoBody". The client secret is
    // written protected for the current user; the token is never written.
    std::string SaveSettings() const;
    // Applies saved lines in declaration order (so the PSP's presets replace what was
    // loaded before it). Raises pix::Error for an unknown name or a bad value.
    void LoadSettings(const std::string& text);

private:
    friend class TToken;
    friend class TSoftwareHouse;
    friend class TWebHook;
    friend struct SavedSettingsAccess;

    // A change that makes the held token belong to other credentials or another server.
    void discardToken();
    void presetsChanged();
    void tokenStep();
    void certificateStep();
    std::string developerKeyQuery() const;
    // What differs between the operations' starts: the certificate step, the developer-key
    // step, a check right after the token step and the operation's own checks.
    struct RequestStart {
        bool certificate = true;
        bool developerKey = false;
        std::function<void()> afterToken = {};
        std::function<void()> check = {};
    };
    // The frame every API operation starts with, in the PSPs' order: token step, composed
    // address, certificate step, developer-key step, checks. Returns the request address.
    std::string startRequest(const std::string& path, const RequestStart& start);
    std::string sendApi(const std::string& method, const std::string& url, bool charset, const std::string& body);
    std::string tokenUrl();
    void readPixList(const std::string& answer);

    TPixSettings m_settings;
    std::function<std::uint32_t()> m_tickCount;

    std::string m_id;
    std::unique_ptr<TCalendario> m_calendario;
    std::string m_endToEndId;
    Currency m_valor;
    std::string m_chavePIX;
    TTipoChavePIX m_tipoChavePIX = TTipoChavePIX::tcCPF_CNPJ;
    std::string m_descricaoPagamento;
    std::string m_baseURLApi, m_baseURLToken;
    bool m_baseURLApiIsPreset = false, m_baseURLTokenIsPreset = false;
    std::unique_ptr<TPixHTTP> m_http;
    std::unique_ptr<TDevedor> m_devedor;
    TTipoAmbiente m_tipoAmbiente = TTipoAmbiente::taHomologacao;
    TVersionAPI m_versaoAPI = TVersionAPI::Pix_API_v1;
    std::unique_ptr<TToken> m_token;
    std::unique_ptr<TSoftwareHouse> m_softwareHouse;
    std::unique_ptr<TQrCode> m_qrCode;
    std::string m_location;
    std::unique_ptr<TLoc> m_loc;
    std::string m_status;
    std::int32_t m_revisao = 0;
    bool m_forcarParametroDeveloperURL = true;
    TTipoQrCode m_tipoQrCode = TTipoQrCode::tqEstatico;
    TPSP m_psp = TPSP::pspOutros;
    std::string m_retorno;
    std::string m_cnpjRecebedor;
    bool m_autenticarComCertificado = false;
    bool m_prefixoPixURL = true;
    std::string m_nomePrefixo;
    std::unique_ptr<TDevolucao> m_devolucao;
    std::unique_ptr<TWebHook> m_webHook;
    std::string m_qrCodeLocationPng;
};

} // namespace pix
