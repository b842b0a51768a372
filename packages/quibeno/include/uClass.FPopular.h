#pragma once
// TQuibeno: the Farmacia Popular dispensation flow for a host pharmacy program. The host fills
// Identificacao, DadosSolicitacao and MedicamentoSolicitado, calls one operation, and reads the
// result objects and MedicamentoAutorizado. Every operation starts a new proxy and clears the
// results it writes before calling the service. Service calls other than the query are tried up
// to 11 times with a pause after each failure; their failures end in a false result, not an
// exception. Runs on the caller's thread; one operation at a time.
#include "uClass.FPopular.WSDL.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quibeno {

// Four-decimal money so amounts add exactly though the service speaks xsd:double; rounds halves to even.
// A double becomes money from its shortest decimal text.
class QUIBENO_EXPORT Currency {
public:
    constexpr Currency() = default;
    static constexpr Currency fromScaled(std::int64_t tenThousandths) { return Currency(tenThousandths); }
    // The value's shortest decimal text rounded to four decimals, halves to even. Throws
    // Error for NaN, infinities and amounts beyond the range.
    static Currency fromDouble(double value);
    double toDouble() const { return static_cast<double>(m_scaled) / 10000.0; }
    constexpr std::int64_t scaled() const { return m_scaled; }
    constexpr Currency operator+(Currency other) const { return Currency(m_scaled + other.m_scaled); }
    constexpr bool operator==(const Currency&) const = default;

private:
    constexpr explicit Currency(std::int64_t scaled) : m_scaled(scaled) {}
    std::int64_t m_scaled = 0;
};

// A date-time as the host's clock shows it (no zone).
using TDateTime = std::chrono::local_time<std::chrono::milliseconds>;
// The zero date-time of the host's date type: 30/12/1899 00:00.
inline constexpr TDateTime zeroDateTime{std::chrono::local_days{std::chrono::year{1899} / 12 / 30}};

enum TAmbiente { ambHomologacao = 0, ambProducao = 1 };

// About the package; the texts are fixed, and assigning one puts the fixed text back.
class QUIBENO_EXPORT TAuthor {
public:
    const std::string& Name() const { return m_name; }
    const std::string& Phone() const { return m_phone; }
    const std::string& Email() const { return m_email; }
    const std::string& Empresa() const { return m_empresa; }
    void setName(const std::string&) { m_name = fixedName; }
    void setPhone(const std::string&) { m_phone = fixedPhone; }
    void setEmail(const std::string&) { m_email = fixedEmail; }
    void setEmpresa(const std::string&) { m_empresa = fixedEmpresa; }

private:
    static constexpr const char* fixedName = "Equipe Zantor";
    static constexpr const char* fixedPhone = "(00) 0000-0000";
    static constexpr const char* fixedEmail = "suporte@zantor.com.br";
    static constexpr const char* fixedEmpresa = "Zantor Sistemas";
    std::string m_name = fixedName, m_phone = fixedPhone, m_email = fixedEmail, m_empresa = fixedEmpresa;
};

struct TIdentificacao {
    std::string LojaCnpj;
    std::string LojaLogin;
    std::string LojaSenha;
    std::string VendedorLogin;
    std::string VendedorSenha;
    TAmbiente Ambiente = ambHomologacao;
    std::string PathDNA;  // ends with the folder separator; file names are appended to it
};

struct TSolicitacoes {
    std::string Cpf;
    std::string Crm;
    std::string CrmUf;
    TDateTime DataReceita = zeroDateTime;
    std::string DNAEstacao;
    int NumSolicitacao = 0;
    std::string RetornoStatus;
    std::string RetornoMensagem;
    std::string NumeroCupom;
    std::string PathGbas;
};

struct TRetorno {
    std::string MensagemErro;
    // Why the last operation failed underneath MensagemErro's fixed text: the last attempt's
    // error (its text and, in brackets, its detail) when a call gave up after its retries or
    // the confirmation failed. Empty after an operation that did not fail so.
    std::string CausaErro;
    std::string Resposta;
    // The last receipt confirmation answer, owned by the component; null when there is none.
    const ConfirmacaoRecebimentoDTO* ConfirmacaoRecebimento = nullptr;
    std::string nuAutorizacao;
    std::string coSolicitacaoFarmacia;
    std::string noPessoa;
};

struct TRetornoPre {
    std::string Resposta;
    std::string nuAutorizacao;
    std::string coSolicitacaoFarmacia;
    std::string noPessoa;
};

// A requested medicine. qtEstornada is a second name for qtDevolvida.
class TMedicamento {
public:
    std::string coCodigoBarra;
    double qtSolicitada = 0;
    std::string dsUnidApresentacao;
    double QtdApresentacao = 0;
    Currency vlPrecoVenda;
    double qtPrescrita = 0;
    double vlPrecoSubsidiadoMS = 0;
    double vlPrecoSubsidiadoPaciente = 0;

    double qtDevolvida() const { return m_qtDevolvida; }
    void setQtDevolvida(double value) { m_qtDevolvida = value; }
    double qtEstornada() const { return m_qtDevolvida; }
    void setQtEstornada(double value) { m_qtDevolvida = value; }

private:
    double m_qtDevolvida = 0;
};

struct TMedicamentoAut {
    std::string CodConfirmacao;
    std::string MensagemRetorno;
    std::string CodSolicitacao;
    std::string CodPreAutorizacao;
    std::string NomePaciente;
    std::string StatusAutorizacao;
    std::string MensagemErro;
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
    Currency vlPrecoSubsidiadoMS;
    Currency vlPrecoSubsidiadoPaciente;
    Currency vlPrecoSubsidiadoPacientePosEstorno;
    Currency vlPrecoVenda;
    Currency vlrSubsidiadoMSPosEstorno;
    Currency vlrTotalVendaPosEstorno;
};

// An ordered list of items; positions outside it throw std::out_of_range.
template <class Item> class TItemList {
public:
    Item& Add() { return m_items.emplace_back(); }
    Item& GetItem(std::size_t index) { return m_items.at(index); }
    const Item& GetItem(std::size_t index) const { return m_items.at(index); }
    void SetItem(std::size_t index, const Item& value) { m_items.at(index) = value; }
    std::size_t Count() const { return m_items.size(); }
    void Clear() { m_items.clear(); }

private:
    std::vector<Item> m_items;
};

using TMedicamentosSolicitados = TItemList<TMedicamento>;
using TMedicamentosAutorizados = TItemList<TMedicamentoAut>;

// Settings of the component: the authorizer's and the station tool's. The tool's path, when
// empty, is Identificacao.PathDNA followed by "gbasmsb.exe".
struct QUIBENO_EXPORT QuibenoSettings {
    ServiceSettings service;
    std::string stationToolPath;
    std::chrono::milliseconds stationToolTimeLimit{30000};

    // Defaults overridden by section [Quibeno] of Carvomel.ini; throws Error when unreadable.
    static QuibenoSettings load();
};

class QUIBENO_EXPORT TQuibeno {
public:
    using TNotifyEvent = std::function<void(TQuibeno& Sender)>;
    using Sleeper = std::function<void(std::chrono::milliseconds)>;
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    TQuibeno();  // settings of the installation
    explicit TQuibeno(QuibenoSettings settings);
    ~TQuibeno();
    TQuibeno(const TQuibeno&) = delete;
    TQuibeno& operator=(const TQuibeno&) = delete;

    TNotifyEvent OnErro;      // published for the host's forms; never fired
    TNotifyEvent OnMensagem;  // published for the host's forms; never fired
    TAuthor Author;
    TIdentificacao Identificacao;
    TSolicitacoes DadosSolicitacao;
    TRetorno RetornoSolicitacao;
    TRetornoPre RetornoPreSolicitacao;
    TMedicamentosSolicitados MedicamentoSolicitado;
    TMedicamentosAutorizados MedicamentoAutorizado;

    // The day's authorisations; called once, its failure is thrown to the caller.
    std::string ExecutaPesquisa();
    bool ExecutaPreSolicitacao();
    bool ExecutaEfetivacao(bool ConfirmarTerceiraFase, bool ComCarregamentoDeProdutos);
    bool ExecutarEstorno(const std::string& nuAutorizacao);

    QuibenoSettings& settings() { return m_settings; }
    // The pause between attempts and today's date come from here (tests replace them).
    void setSleeper(Sleeper sleeper) { m_sleeper = std::move(sleeper); }
    void setClock(Clock clock) { m_clock = std::move(clock); }

private:
    std::shared_ptr<ServicoSolicitacaoWS> startOperation();
    template <class Call> auto withRetry(Call call) -> decltype(call());
    std::string DNAEstacao(const std::string& folder, const std::string& cpf, const std::string& cnpj,
                           const std::string& crm, const std::string& uf, const std::string& date);

    QuibenoSettings m_settings;
    Sleeper m_sleeper;
    Clock m_clock;

    UsuarioFarmaciaDTO Usuario;
    std::unique_ptr<AutorizacaoDTO> FAutorizacao;
    std::unique_ptr<ConfirmacaoAutorizacaoDTO> ConfirmacaoAutorizacao;
    std::unique_ptr<ConfirmacaoRecebimentoDTO> ConfirmacaoRecebimento;
};

} // namespace quibeno
