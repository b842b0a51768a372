#pragma once
// Typed binding of the Farmacia Popular authorizer: the remote interface ServicoSolicitacaoWS,
// the data classes its operations exchange, and THTTPRIO, our SOAP 1.1 proxy (RPC style,
// SOAP encoding, UTF-8) over HTTPS. A data object owns what it refers to (values, not
// pointers), so a medicine sent in two messages is a copy in each. Calls throw
// quibeno::SoapFault for a fault of the service and quibeno::Error for any other failure.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#define QUIBENO_EXPORT __attribute__((visibility("default")))

namespace quibeno {

// what() is the text a user may see; detail() what a developer needs (never a password).
class QUIBENO_EXPORT Error : public std::runtime_error {
public:
    explicit Error(const std::string& message, std::string detail = {});
    const std::string& detail() const noexcept { return m_detail; }

private:
    std::string m_detail;
};

// A SOAP fault sent by the authorizer: what() is its faultstring.
class QUIBENO_EXPORT SoapFault : public Error {
public:
    SoapFault(const std::string& faultString, std::string faultCode);
    const std::string& faultCode() const noexcept { return m_faultCode; }

private:
    std::string m_faultCode;
};

// xsd:dateTime as written on the wire: the wall-clock time and, when the text had one,
// its offset from UTC.
struct TXSDateTime {
    std::chrono::local_time<std::chrono::milliseconds> value{};
    std::optional<std::chrono::minutes> utcOffset;
    bool operator==(const TXSDateTime&) const = default;
};

struct MedicamentoDTO {
    std::string coCodigoBarra;
    std::string dsUnidApresentacao;
    std::string inAutorizacaoEstorno;
    std::string inAutorizacaoMedicamento;
    double qtAutorizada = 0;
    double qtDevolvida = 0;
    double qtEstornada = 0;
    double qtPrescrita = 0;
    double qtSolicitada = 0;
    std::string statusTransacao;
    double vlPrecoSubsidiadoMS = 0;
    double vlPrecoSubsidiadoPaciente = 0;
    double vlPrecoSubsidiadoPacientePosEstorno = 0;
    double vlPrecoVenda = 0;
    double vlrSubsidiadoMSPosEstorno = 0;
    double vlrTotalVendaPosEstorno = 0;
    bool operator==(const MedicamentoDTO&) const = default;
};

struct ItemPesquisaDTO;
using ArrayOfMedicamentoDTO = std::vector<MedicamentoDTO>;
using ArrayOfItemPesquisaDTO = std::vector<ItemPesquisaDTO>;

struct UsuarioDTO {
    std::string senhaFarmacia;
    std::string senhaVendedor;
    std::string usuarioFarmacia;
    std::string usuarioVendedor;
    bool operator==(const UsuarioDTO&) const = default;
};

struct UsuarioFarmaciaDTO : UsuarioDTO {
    bool operator==(const UsuarioFarmaciaDTO&) const = default;
};

struct SolicitacaoDTO {
    ArrayOfMedicamentoDTO arrMedicamentoDTO;
    std::string coSolicitacaoFarmacia;
    std::string dnaEstacao;
    std::optional<TXSDateTime> dtEmissaoReceita;
    std::string nuCnpj;
    std::string nuCpf;
    std::string nuCrm;
    std::string sgUfCrm;
    bool operator==(const SolicitacaoDTO&) const = default;
};

struct AutorizacaoDTO {
    ArrayOfMedicamentoDTO arrMedicamentoDTO;
    std::string coSolicitacaoFarmacia;
    std::string descMensagemErro;
    std::string inAutorizacaoSolicitacao;
    std::string noPessoa;
    std::string nuAutorizacao;
    bool operator==(const AutorizacaoDTO&) const = default;
};

struct ConfirmacaoDTO {
    std::string coSolicitacaoFarmacia;
    std::string descMensagem;
    std::string nuAutorizacao;
    std::string nuCupomFiscal;
    bool operator==(const ConfirmacaoDTO&) const = default;
};

struct ConfirmacaoAutorizacaoDTO {
    ArrayOfMedicamentoDTO arrMedicamentoDTO;
    std::string coSolicitacaoFarmacia;
    std::string descMensagemErro;
    std::string inAutorizacaoSolicitacao;
    std::string noPessoa;
    std::string nuAutorizacao;
    std::string nuCupomFiscal;
    std::string statusConfirmacao;
    bool operator==(const ConfirmacaoAutorizacaoDTO&) const = default;
};

struct RecebimentoDTO {
    ArrayOfMedicamentoDTO arrMedicamentoDTO;
    std::string nuAutorizacao;
    std::string nuCupomFiscal;
    bool operator==(const RecebimentoDTO&) const = default;
};

struct ConfirmacaoRecebimentoDTO {
    ArrayOfMedicamentoDTO arrMedicamentoDTO;
    std::string codigoRetorno;
    std::string cupomVinculado;
    std::string mensagemRetorno;
    std::string nuAutorizacao;
    std::string statusRecebimento;
    bool operator==(const ConfirmacaoRecebimentoDTO&) const = default;
};

struct PesquisaDTO {
    std::optional<TXSDateTime> dataFim;
    std::optional<TXSDateTime> dataInicio;
    std::string nuCnpj;
    std::string nuCnpjMatriz;
    int numeroPagina = 0;
    std::string statusTransacao;
    bool operator==(const PesquisaDTO&) const = default;
};

struct ItemPesquisaDTO {
    ArrayOfMedicamentoDTO arrMedicamentoDTO;
    std::string coSolicitacaoFarmacia;
    std::optional<TXSDateTime> dtAutorizacao;
    std::optional<TXSDateTime> dtRecebimento;
    std::optional<TXSDateTime> dtSolicitacao;
    std::string nuAutorizacao;
    std::string nuCpf;
    std::string nuCrm;
    std::string nuCupomFiscal;
    std::string sgUfCrm;
    bool operator==(const ItemPesquisaDTO&) const = default;
};

struct RetornoPesquisaDTO {
    ArrayOfItemPesquisaDTO arrItemPesquisaDTO;
    std::string codigoRetorno;
    std::optional<TXSDateTime> dataFim;
    std::optional<TXSDateTime> dataInicio;
    std::string mensagemRetorno;
    std::string nuCnpj;
    std::string nuCnpjMatriz;
    int numeroPagina = 0;
    int quantidadePaginas = 0;
    std::string statusTransacao;
    int totalTransacoes = 0;
    int totalTransacoesPagina = 0;
    bool operator==(const RetornoPesquisaDTO&) const = default;
};

struct EstornoDTO {
    ArrayOfMedicamentoDTO arrMedicamentoDTO;
    std::string nuAutorizacao;
    std::string nuCnpj;
    bool operator==(const EstornoDTO&) const = default;
};

struct ConfirmacaoEstornoDTO {
    ArrayOfMedicamentoDTO arrMedicamentoDTO;
    std::string descMensagemErro;
    std::string inSituacaoEstorno;
    std::string nuEstorno;
    bool operator==(const ConfirmacaoEstornoDTO&) const = default;
};

// The authorizer's operations; each answer belongs to the caller.
class QUIBENO_EXPORT ServicoSolicitacaoWS {
public:
    virtual ~ServicoSolicitacaoWS();
    virtual std::unique_ptr<AutorizacaoDTO> executarSolicitacao(const SolicitacaoDTO& in0,
                                                                const UsuarioFarmaciaDTO& in1) = 0;
    virtual std::unique_ptr<ConfirmacaoAutorizacaoDTO> confirmarAutorizacao(const ConfirmacaoDTO& in0,
                                                                            const UsuarioFarmaciaDTO& in1) = 0;
    virtual std::unique_ptr<ConfirmacaoRecebimentoDTO> confirmarRecebimento(const RecebimentoDTO& in0,
                                                                            const UsuarioFarmaciaDTO& in1) = 0;
    virtual std::unique_ptr<RetornoPesquisaDTO> pesquisarAutorizacoes(const PesquisaDTO& in0,
                                                                      const UsuarioFarmaciaDTO& in1) = 0;
    virtual std::unique_ptr<ConfirmacaoEstornoDTO> executarEstorno(const EstornoDTO& in0,
                                                                   const UsuarioFarmaciaDTO& in1) = 0;
};

// Settings of the installation for the authorizer, section [Quibeno] of Carvomel.ini in the
// installation folder ($CARVOMEL_HOME, else the host executable's folder).
struct QUIBENO_EXPORT ServiceSettings {
    std::string targetNamespace;
    std::string productionUrl;
    std::string homologationUrl;
    std::string defaultUrl;      // GetServicoSolicitacaoWS with an empty address
    std::string defaultWsdlUrl;  // the same with the WSDL flag
    std::string caBundle;        // empty: the system's trusted authorities
    long connectTimeoutMs = 15000;
    long timeoutMs = 60000;
    // Largest answer read, and what it may unfold into once its references are copied.
    std::size_t maxAnswerBytes = 8u * 1024 * 1024;

    // The built-in defaults overridden by what Carvomel.ini holds. Throws Error when the
    // file cannot be read or a number in it is not one.
    static ServiceSettings load();
};

// The proxy: sends each call to URL, or, when WSDLLocation is set, to the address that the
// WSDL document gives for Service and Port (fetched once per location).
class QUIBENO_EXPORT THTTPRIO : public ServicoSolicitacaoWS {
public:
    explicit THTTPRIO(ServiceSettings settings = ServiceSettings::load());
    ~THTTPRIO() override;
    THTTPRIO(const THTTPRIO&) = delete;
    THTTPRIO& operator=(const THTTPRIO&) = delete;

    std::string URL;
    std::string WSDLLocation;
    std::string Service;
    std::string Port;

    const ServiceSettings& settings() const { return m_settings; }

    std::unique_ptr<AutorizacaoDTO> executarSolicitacao(const SolicitacaoDTO& in0,
                                                        const UsuarioFarmaciaDTO& in1) override;
    std::unique_ptr<ConfirmacaoAutorizacaoDTO> confirmarAutorizacao(const ConfirmacaoDTO& in0,
                                                                    const UsuarioFarmaciaDTO& in1) override;
    std::unique_ptr<ConfirmacaoRecebimentoDTO> confirmarRecebimento(const RecebimentoDTO& in0,
                                                                    const UsuarioFarmaciaDTO& in1) override;
    std::unique_ptr<RetornoPesquisaDTO> pesquisarAutorizacoes(const PesquisaDTO& in0,
                                                              const UsuarioFarmaciaDTO& in1) override;
    std::unique_ptr<ConfirmacaoEstornoDTO> executarEstorno(const EstornoDTO& in0,
                                                           const UsuarioFarmaciaDTO& in1) override;

private:
    struct Transport;
    std::string endpoint();
    template <class Answer, class Request>
    std::unique_ptr<Answer> call(const char* operation, const Request& in0, const UsuarioFarmaciaDTO& in1);

    ServiceSettings m_settings;
    std::unique_ptr<Transport> m_transport;
    std::string m_wsdlFetchedFrom, m_wsdlAddress;
};

// A ready proxy. An empty Addr takes the default service address, or with UseWSDL the default
// WSDL document (settings of HTTPRIO, or of the installation when none is given).
QUIBENO_EXPORT std::shared_ptr<ServicoSolicitacaoWS> GetServicoSolicitacaoWS(
    bool UseWSDL = false, const std::string& Addr = {}, std::shared_ptr<THTTPRIO> HTTPRIO = nullptr);

} // namespace quibeno
