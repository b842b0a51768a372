/*
 * Talks to the pharmacy authorizer's SOAP service through TQuibeno. ExecutaPreSolicitacao asks for
 * an authorisation, ExecutaEfetivacao confirms it and can also confirm receipt, ExecutarEstorno
 * reverses one, and ExecutaPesquisa lists today's authorisations. Each operation gets a fresh
 * proxy and user block from startOperation and builds its DTO from the shared inputs
 * (Identificacao, DadosSolicitacao, MedicamentoSolicitado). Results are written back into
 * RetornoSolicitacao, RetornoPreSolicitacao, DadosSolicitacao and MedicamentoAutorizado. The
 * confirmation reads the authorisation number and request code that a successful pre-request left
 * in RetornoSolicitacao, so it has to follow one. Before the pre-request, an external station tool
 * is run to produce the station identifier, and money travels as doubles but is kept as Currency.
 */
#include "uClass.FPopular.h"

#include "Installation.h"
#include "StationTool.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace quibeno {

namespace {

// Eleven tries with a one-second pause after each failure, so a service that never answers costs
// eleven seconds of pauses before serviceStoppedText is reported.
constexpr int maxAttempts = 11;
constexpr std::chrono::milliseconds pauseAfterFailure{1000};

// Put in MensagemErro whenever withRetry gives up on a request, confirmation, receipt or reversal.
const std::string serviceStoppedText =
    "999 Serviço Temporariamente Parado... Aguarde alguns instantes e tente novamente. ";
// Put in MensagemErro when the station tool yields an empty identifier.
const std::string noStationIdText = "Não foi possivel Identificar o DNA da Estação";

// The offset from UTC that the host's clock has at that local time (xsd:dateTime carries it,
// so the service reads the same day whatever its own zone).
std::chrono::minutes localOffset(TDateTime when)
{
    using namespace std::chrono;
    // The TDateTime is split into calendar fields read as host wall-clock time. Setting tm_isdst
    // to -1 lets mktime decide whether summer time applies at that moment.
    const auto day = floor<days>(when);
    const year_month_day date{day};
    const hh_mm_ss<milliseconds> time{when - day};
    std::tm fields{};
    fields.tm_year = static_cast<int>(date.year()) - 1900;
    fields.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
    fields.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
    fields.tm_hour = static_cast<int>(time.hours().count());
    fields.tm_min = static_cast<int>(time.minutes().count());
    fields.tm_sec = static_cast<int>(time.seconds().count());
    fields.tm_isdst = -1;
    // mktime fills tm_gmtoff in seconds east of UTC; on a host at UTC−3 it is −10800, giving −180
    // minutes. A time mktime cannot represent falls back to a zero offset.
    if (std::mktime(&fields) == static_cast<std::time_t>(-1))
        return minutes{0};
    return duration_cast<minutes>(seconds{fields.tm_gmtoff});
}

// Each value sent carries the offset in force at its own instant, so values on either side of a
// daylight change get different offsets.
TXSDateTime localDateTime(TDateTime when) { return TXSDateTime{when, localOffset(when)}; }

// Midnight of the host's local date at that instant.
TDateTime localMidnight(std::chrono::system_clock::time_point now)
{
    using namespace std::chrono;
    // localtime_r gives the host's local calendar date, which is rebuilt as local_days. The result
    // is that date at 00:00 with no time of day left.
    const std::time_t seconds = system_clock::to_time_t(now);
    std::tm fields{};
    localtime_r(&seconds, &fields);
    const year_month_day date{year{fields.tm_year + 1900}, month{static_cast<unsigned>(fields.tm_mon + 1)},
                              day{static_cast<unsigned>(fields.tm_mday)}};
    return TDateTime{local_days{date}};
}

// Uses only the date part, zero-padded as dd/mm/yyyy: day 5 of month 3 gives "05/03/" followed by
// the four-digit year.
std::string formatDate(TDateTime when)
{
    const std::chrono::year_month_day date{std::chrono::floor<std::chrono::days>(when)};
    char text[32];
    std::snprintf(text, sizeof text, "%02u/%02u/%04d", static_cast<unsigned>(date.day()),
                  static_cast<unsigned>(date.month()), static_cast<int>(date.year()));
    return text;
}

// The pharmacy's request number as the "000000" picture shows it: six digits at least.
std::string sixDigits(int number)
{
    char text[32];
    // The number is widened to long long before llabs, so INT_MIN is never negated in int. For
    // example, 42 gives "000042", -42 gives "-000042", and 1234567 keeps all seven digits.
    std::snprintf(text, sizeof text, number < 0 ? "-%06lld" : "%06lld", std::llabs(static_cast<long long>(number)));
    return text;
}

// An error's text for CausaErro: what() and, when there is one, the detail in brackets.
std::string failureText(const std::exception& error)
{
    // The detail is read only from quibeno's Error; any other exception contributes what() alone.
    // For example, "x" with detail "y" becomes "x (y)".
    const auto* ours = dynamic_cast<const Error*>(&error);
    const std::string detail = ours ? ours->detail() : std::string();
    return detail.empty() ? error.what() : std::string(error.what()) + " (" + detail + ")";
}

} // namespace

Currency Currency::fromDouble(double value)
{
    // NaN, infinities and values beyond the integer range would make the conversion undefined.
    if (!(std::fabs(value) < 9.2e14))
        throw Error("Valor monetário fora do limite.", "value: " + std::to_string(value));
    // Rounded from the double's shortest decimal text, the value the answer wrote: value *
    // 10000 in binary arithmetic would turn 1.00015 into 10001.4999... and round it down.
    char text[64];
    // With no precision, the fixed format writes the shortest decimal text that reads back as the
    // same double, so 1.00015 becomes "1.00015". The bound 9.2e14 times 10000 stays under the
    // int64 maximum. If the conversion fails, digits is empty and the result is zero.
    const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    const std::string_view digits(text, error == std::errc() ? static_cast<std::size_t>(end - text) : 0);
    const bool negative = !digits.empty() && digits.front() == '-';
    // A whole number has no point, so point is the end of the text, every digit is integral and
    // the fraction is empty.
    const std::size_t point = std::min(digits.find('.'), digits.size());
    std::int64_t scaled = 0;
    for (std::size_t i = negative ? 1 : 0; i < point; ++i)
        scaled = scaled * 10 + (digits[i] - '0');
    const std::string_view fraction = point < digits.size() ? digits.substr(point + 1) : std::string_view();
    // Exactly four fraction digits are appended, padded with zeros: "12.5" gives 125000.
    for (std::size_t i = 0; i < 4; ++i)
        scaled = scaled * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
    // Halves to even, on the digits after the fourth decimal.
    const std::string_view rest = fraction.size() > 4 ? fraction.substr(4) : std::string_view();
    // For 1.00015, scaled is 10001 with rest "5": an exact half on an odd value, so it becomes
    // 10002. For 0.00025, scaled is 2, which is even, so it stays 2. A rest of "51" always rounds
    // up.
    if (!rest.empty() && rest.front() >= '5') {
        const bool exactHalf = rest.front() == '5' && rest.find_first_not_of('0', 1) == std::string_view::npos;
        if (!exactHalf || scaled % 2 != 0)
            ++scaled;
    }
    // The sign is applied last, so rounding works on the magnitude and -1.00015 becomes -10002.
    return Currency(negative ? -scaled : scaled);
}

// Service settings are loaded first. The station tool path and time limit then come from the
// installation ini, with the limit's current default passed as the fallback when the key is
// absent.
QuibenoSettings QuibenoSettings::load()
{
    QuibenoSettings settings;
    settings.service = ServiceSettings::load();
    const common::IniFile ini = installationSettings();
    settings.stationToolPath = ini.value(settingsSection, "StationToolPath");
    settings.stationToolTimeLimit = std::chrono::milliseconds(
        numberSetting(ini, "StationToolTimeLimitMs", static_cast<long>(settings.stationToolTimeLimit.count())));
    return settings;
}

TQuibeno::TQuibeno() : TQuibeno(QuibenoSettings::load()) {}

// The sleeper and clock are stored as callables, so withRetry's pauses and the search's "today" go
// through them. FAutorizacao starts as an empty DTO rather than null.
TQuibeno::TQuibeno(QuibenoSettings settings)
    : m_settings(std::move(settings)),
      m_sleeper([](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }),
      m_clock([] { return std::chrono::system_clock::now(); }),
      FAutorizacao(std::make_unique<AutorizacaoDTO>())
{
    // This is where DNAEstacao looks for its default tool, writes ComandoDNA.tmp and reads
    // dnaEstacao.txt. The trailing slash matters because those names are appended directly.
    Identificacao.PathDNA = installationFolder() + "/fpopular/";
    DadosSolicitacao.PathGbas = Identificacao.PathDNA;
}

TQuibeno::~TQuibeno() = default;

std::shared_ptr<ServicoSolicitacaoWS> TQuibeno::startOperation()
{
    // A new proxy per operation means changes to Ambiente or the credentials take effect on the
    // next call. Any environment other than ambProducao uses the homologation URL.
    auto proxy = std::make_shared<THTTPRIO>(m_settings.service);
    proxy->URL = Identificacao.Ambiente == ambProducao ? m_settings.service.productionUrl
                                                       : m_settings.service.homologationUrl;
    proxy->Service = "ServicoSolicitacaoWSService";
    proxy->Port = "ServicoSolicitacaoWS";
    // Usuario is reset before it is filled, so no field from an earlier operation survives.
    Usuario = UsuarioFarmaciaDTO{};
    Usuario.usuarioFarmacia = Identificacao.LojaLogin;
    Usuario.senhaFarmacia = Identificacao.LojaSenha;
    Usuario.usuarioVendedor = Identificacao.VendedorLogin;
    Usuario.senhaVendedor = Identificacao.VendedorSenha;
    return proxy;
}

// Up to maxAttempts tries, with a pause after every failure, the last one included; a null
// answer means none succeeded, and RetornoSolicitacao.CausaErro then tells the last attempt's
// failure. Any failure of the call counts: transport, HTTP, fault, answer.
template <class Call> auto TQuibeno::withRetry(Call call) -> decltype(call())
{
    // Only std::exception is caught; anything else leaves the loop at once.
    for (int attempt = 0; attempt < maxAttempts; ++attempt) {
        try {
            auto answer = call();
            // A success clears the cause left by an earlier attempt.
            RetornoSolicitacao.CausaErro.clear();
            return answer;
        } catch (const std::exception& error) {
            RetornoSolicitacao.CausaErro = failureText(error);
            // The pause also follows the last failure, so eleven failures cost eleven pauses
            // before nullptr is returned.
            m_sleeper(pauseAfterFailure);
        }
    }
    // Call must return a pointer-like type that converts from nullptr.
    return nullptr;
}

std::string TQuibeno::ExecutaPesquisa()
{
    // Nothing here retries or catches, so a failing call propagates to the caller.
    auto service = startOperation();
    PesquisaDTO Pesquisa;
    // Start and end are both today's local midnight. The search therefore covers one day, first
    // page only, with the store's CNPJ given as both store and head office.
    const TDateTime today = localMidnight(m_clock());
    Pesquisa.dataInicio = localDateTime(today);
    Pesquisa.dataFim = localDateTime(today);
    Pesquisa.nuCnpj = Identificacao.LojaCnpj;
    Pesquisa.nuCnpjMatriz = Identificacao.LojaCnpj;
    Pesquisa.numeroPagina = 1;
    Pesquisa.statusTransacao = "00RV";
    const auto RetornoPesq = service->pesquisarAutorizacoes(Pesquisa, Usuario);
    return RetornoPesq->mensagemRetorno;
}

bool TQuibeno::ExecutaPreSolicitacao()
{
    // A failed call must not leave the previous authorisation behind for the confirmation.
    RetornoPreSolicitacao = TRetornoPre{};
    RetornoSolicitacao.MensagemErro.clear();
    RetornoSolicitacao.CausaErro.clear();
    RetornoSolicitacao.Resposta.clear();
    RetornoSolicitacao.nuAutorizacao.clear();
    RetornoSolicitacao.coSolicitacaoFarmacia.clear();
    RetornoSolicitacao.noPessoa.clear();
    // The returned status and message are cleared too, so after a false return the caller never
    // reads the previous request's values.
    DadosSolicitacao.RetornoStatus.clear();
    DadosSolicitacao.RetornoMensagem.clear();
    // FAutorizacao gets an empty DTO, not null, so it can still be dereferenced after a failure.
    FAutorizacao = std::make_unique<AutorizacaoDTO>();

    auto service = startOperation();
    SolicitacaoDTO Solicitacao;
    // NumSolicitacao 42 is sent as "000042".
    Solicitacao.coSolicitacaoFarmacia = sixDigits(DadosSolicitacao.NumSolicitacao);
    Solicitacao.nuCnpj = Identificacao.LojaCnpj;
    Solicitacao.nuCpf = DadosSolicitacao.Cpf;
    Solicitacao.nuCrm = DadosSolicitacao.Crm;
    Solicitacao.sgUfCrm = DadosSolicitacao.CrmUf;
    Solicitacao.dtEmissaoReceita = localDateTime(DadosSolicitacao.DataReceita);

    std::string dna;
    try {
        // The identifier is made from the same patient, store, doctor and date fields as the
        // request, with the date passed as dd/mm/yyyy.
        dna = DNAEstacao(Identificacao.PathDNA, DadosSolicitacao.Cpf, Identificacao.LojaCnpj, DadosSolicitacao.Crm,
                         DadosSolicitacao.CrmUf, formatDate(DadosSolicitacao.DataReceita));
    } catch (const std::exception& error) {
        RetornoSolicitacao.Resposta = std::string("Erro ao Gerar o DNA da Estação!\rErro: ") + error.what();
        return false;
    }
    if (dna.empty()) {
        RetornoSolicitacao.MensagemErro = noStationIdText;
        return false;
    }
    Solicitacao.dnaEstacao = dna;

    for (std::size_t i = 0; i < MedicamentoSolicitado.Count(); ++i) {
        const TMedicamento& item = MedicamentoSolicitado.GetItem(i);
        MedicamentoDTO& medicamento = Solicitacao.arrMedicamentoDTO.emplace_back();
        medicamento.coCodigoBarra = item.coCodigoBarra;
        medicamento.qtSolicitada = item.qtSolicitada;
        medicamento.qtPrescrita = item.qtPrescrita;
        // Prices go out as doubles and come back converted to Currency below.
        medicamento.vlPrecoVenda = item.vlPrecoVenda.toDouble();
    }

    // Only the call itself is retried; the proxy, DTO and identifier are built once and reused by
    // every attempt.
    auto answer = withRetry([&] { return service->executarSolicitacao(Solicitacao, Usuario); });
    if (!answer) {
        RetornoSolicitacao.MensagemErro = serviceStoppedText;
        return false;
    }
    // Only a successful answer replaces the empty DTO set above.
    FAutorizacao = std::move(answer);

    const AutorizacaoDTO& autorizacao = *FAutorizacao;
    MedicamentoAutorizado.Clear();
    // Answer items are matched to requested ones by position. With three requested and two
    // answered, MedicamentoAutorizado gets two entries; answered items past the requested count
    // are ignored.
    for (std::size_t i = 0; i < MedicamentoSolicitado.Count(); ++i) {
        if (i < autorizacao.arrMedicamentoDTO.size()) {
            const MedicamentoDTO& medicamento = autorizacao.arrMedicamentoDTO[i];
            TMedicamentoAut& item = MedicamentoAutorizado.Add();
            item.coCodigoBarra = medicamento.coCodigoBarra;
            item.qtPrescrita = medicamento.qtPrescrita;
            item.qtSolicitada = medicamento.qtSolicitada;
            item.qtAutorizada = medicamento.qtAutorizada;
            item.StatusAutorizacao = medicamento.statusTransacao;
            item.inAutorizacaoMedicamento = medicamento.inAutorizacaoMedicamento;
            item.MensagemRetorno = medicamento.inAutorizacaoMedicamento;
            // fromDouble throws for out-of-range values, and nothing in this method catches that.
            item.vlPrecoVenda = Currency::fromDouble(medicamento.vlPrecoVenda);
            item.vlPrecoSubsidiadoMS = Currency::fromDouble(medicamento.vlPrecoSubsidiadoMS);
            item.vlPrecoSubsidiadoPaciente = Currency::fromDouble(medicamento.vlPrecoSubsidiadoPaciente);
        }
        // The authorisation number and request code copied into RetornoSolicitacao are what
        // ExecutaEfetivacao later sends.
        RetornoPreSolicitacao.nuAutorizacao = autorizacao.nuAutorizacao;
        RetornoPreSolicitacao.noPessoa = autorizacao.noPessoa;
        RetornoPreSolicitacao.coSolicitacaoFarmacia = autorizacao.coSolicitacaoFarmacia;
        RetornoSolicitacao.nuAutorizacao = autorizacao.nuAutorizacao;
        RetornoSolicitacao.noPessoa = autorizacao.noPessoa;
        RetornoSolicitacao.coSolicitacaoFarmacia = autorizacao.coSolicitacaoFarmacia;
        const std::string resposta = autorizacao.inAutorizacaoSolicitacao + " - " + autorizacao.descMensagemErro;
        RetornoPreSolicitacao.Resposta = resposta;
        RetornoSolicitacao.Resposta = resposta;
        DadosSolicitacao.RetornoStatus = autorizacao.inAutorizacaoSolicitacao;
        DadosSolicitacao.RetornoMensagem = autorizacao.descMensagemErro;
    }
    // True means the service answered, not that it authorised; the verdict is in RetornoStatus and
    // Resposta.
    return true;
}

bool TQuibeno::ExecutaEfetivacao(bool ConfirmarTerceiraFase, bool ComCarregamentoDeProdutos)
{
    // nuAutorizacao and coSolicitacaoFarmacia are not cleared, because the confirmation below
    // reads them from the pre-request's results.
    RetornoSolicitacao.MensagemErro.clear();
    RetornoSolicitacao.CausaErro.clear();
    RetornoSolicitacao.Resposta.clear();
    RetornoSolicitacao.noPessoa.clear();
    // The raw pointer is nulled before the receipt it points to is released, so it never points at
    // a freed object.
    RetornoSolicitacao.ConfirmacaoRecebimento = nullptr;
    DadosSolicitacao.RetornoStatus.clear();
    DadosSolicitacao.RetornoMensagem.clear();
    ConfirmacaoRecebimento.reset();
    // Failures outside withRetry land in the catch below, such as building the proxy or
    // fromDouble's range error in the product branch.
    try {
        auto service = startOperation();
        ConfirmacaoDTO Confirmacao;
        Confirmacao.coSolicitacaoFarmacia = RetornoSolicitacao.coSolicitacaoFarmacia;
        Confirmacao.nuAutorizacao = RetornoSolicitacao.nuAutorizacao;
        Confirmacao.nuCupomFiscal = DadosSolicitacao.NumeroCupom;

        auto answer = withRetry([&] { return service->confirmarAutorizacao(Confirmacao, Usuario); });
        if (!answer) {
            RetornoSolicitacao.MensagemErro = serviceStoppedText;
            return false;
        }
        ConfirmacaoAutorizacao = std::move(answer);
        ConfirmacaoAutorizacaoDTO& confirmacao = *ConfirmacaoAutorizacao;

        if (!ComCarregamentoDeProdutos) {
            // Only the first three characters of the status are compared. Any other code is put in
            // MensagemErro as the whole status text.
            const std::string code = confirmacao.inAutorizacaoSolicitacao.substr(0, 3);
            if (code != "00A" && code != "01A") {
                RetornoSolicitacao.MensagemErro = confirmacao.inAutorizacaoSolicitacao;
                return false;
            }
            RetornoSolicitacao.Resposta = confirmacao.inAutorizacaoSolicitacao + " - " + confirmacao.descMensagemErro;
            RetornoSolicitacao.noPessoa = confirmacao.noPessoa;
            // RetornoStatus takes the confirmation status field here, not the authorisation code
            // checked above.
            DadosSolicitacao.RetornoStatus = confirmacao.statusConfirmacao;
            DadosSolicitacao.RetornoMensagem = confirmacao.descMensagemErro;
        } else {
            // With product loading, the answer's medicine list is replaced by the requested items,
            // each authorised for its requested quantity. The identifiers are taken from the
            // request sent.
            confirmacao.coSolicitacaoFarmacia = Confirmacao.coSolicitacaoFarmacia;
            confirmacao.nuAutorizacao = Confirmacao.nuAutorizacao;
            confirmacao.nuCupomFiscal = Confirmacao.nuCupomFiscal;
            confirmacao.arrMedicamentoDTO.clear();
            for (std::size_t i = 0; i < MedicamentoSolicitado.Count(); ++i) {
                const TMedicamento& item = MedicamentoSolicitado.GetItem(i);
                MedicamentoDTO& medicamento = confirmacao.arrMedicamentoDTO.emplace_back();
                medicamento.dsUnidApresentacao = item.dsUnidApresentacao;
                medicamento.coCodigoBarra = item.coCodigoBarra;
                medicamento.qtAutorizada = item.qtSolicitada;
                medicamento.qtSolicitada = item.qtSolicitada;
                medicamento.vlPrecoSubsidiadoMS = item.vlPrecoSubsidiadoMS;
                medicamento.vlPrecoSubsidiadoPaciente = item.vlPrecoSubsidiadoPaciente;
                medicamento.qtPrescrita = item.qtPrescrita;
                // The sale price is the two shares added as money: 0.1 + 0.2 in doubles is 0.30000000000000004.
                medicamento.vlPrecoVenda =
                    (Currency::fromDouble(item.vlPrecoSubsidiadoMS) + Currency::fromDouble(item.vlPrecoSubsidiadoPaciente))
                        .toDouble();
            }
        }

        // The receipt repeats confirmacao's list and identifiers, so in the product-loading case
        // it carries the rebuilt list.
        RecebimentoDTO Recebimento;
        Recebimento.arrMedicamentoDTO = confirmacao.arrMedicamentoDTO;
        Recebimento.nuAutorizacao = confirmacao.nuAutorizacao;
        Recebimento.nuCupomFiscal = confirmacao.nuCupomFiscal;
        // Without the third phase no receipt is sent, and
        // RetornoSolicitacao.ConfirmacaoRecebimento stays null.
        if (ConfirmarTerceiraFase) {
            auto receipt = withRetry([&] { return service->confirmarRecebimento(Recebimento, Usuario); });
            if (!receipt) {
                RetornoSolicitacao.MensagemErro = serviceStoppedText;
                return false;
            }
            ConfirmacaoRecebimento = std::move(receipt);
        }
        // This points into ConfirmacaoRecebimento, which this object owns. It stays valid until
        // the next ExecutaEfetivacao resets it.
        RetornoSolicitacao.ConfirmacaoRecebimento = ConfirmacaoRecebimento.get();
        return true;
    } catch (const std::exception& error) {
        // The confirmation answers false without a text; the cause is still kept.
        RetornoSolicitacao.CausaErro = failureText(error);
        return false;
    }
}

bool TQuibeno::ExecutarEstorno(const std::string& nuAutorizacao)
{
    // The authorisation fields are left as they are, since the number to reverse comes from the
    // argument.
    RetornoSolicitacao.MensagemErro.clear();
    RetornoSolicitacao.CausaErro.clear();
    RetornoSolicitacao.Resposta.clear();
    DadosSolicitacao.RetornoStatus.clear();
    DadosSolicitacao.RetornoMensagem.clear();

    // Unlike ExecutaEfetivacao, there is no try here, so a throw while building the proxy leaves
    // this method.
    auto service = startOperation();
    EstornoDTO Estorno;
    Estorno.nuAutorizacao = nuAutorizacao;
    Estorno.nuCnpj = Identificacao.LojaCnpj;
    for (std::size_t i = 0; i < MedicamentoSolicitado.Count(); ++i) {
        const TMedicamento& item = MedicamentoSolicitado.GetItem(i);
        MedicamentoDTO& medicamento = Estorno.arrMedicamentoDTO.emplace_back();
        medicamento.coCodigoBarra = item.coCodigoBarra;
        // The quantity returned comes from each requested item's qtDevolvida().
        medicamento.qtDevolvida = item.qtDevolvida();
    }

    const auto ConfirmacaoEstorno = withRetry([&] { return service->executarEstorno(Estorno, Usuario); });
    if (!ConfirmacaoEstorno) {
        RetornoSolicitacao.MensagemErro = serviceStoppedText;
        return false;
    }
    // One entry is added per requested item, each carrying the reversal number. When the answer
    // lists fewer items, the surplus entries have only that number.
    MedicamentoAutorizado.Clear();
    for (std::size_t i = 0; i < MedicamentoSolicitado.Count(); ++i) {
        TMedicamentoAut& item = MedicamentoAutorizado.Add();
        item.CodConfirmacao = ConfirmacaoEstorno->nuEstorno;
        if (i < ConfirmacaoEstorno->arrMedicamentoDTO.size()) {
            const MedicamentoDTO& medicamento = ConfirmacaoEstorno->arrMedicamentoDTO[i];
            item.coCodigoBarra = medicamento.coCodigoBarra;
            item.qtEstornada = medicamento.qtEstornada;
            item.qtDevolvida = medicamento.qtDevolvida;
            item.inAutorizacaoMedicamento = medicamento.inAutorizacaoEstorno;
            item.MensagemRetorno = medicamento.statusTransacao;
        }
    }
    RetornoSolicitacao.Resposta = ConfirmacaoEstorno->inSituacaoEstorno + " - " + ConfirmacaoEstorno->descMensagemErro;
    DadosSolicitacao.RetornoStatus = ConfirmacaoEstorno->inSituacaoEstorno;
    DadosSolicitacao.RetornoMensagem = ConfirmacaoEstorno->descMensagemErro;
    // True means the service answered; its verdict is in RetornoStatus and Resposta.
    return true;
}

std::string TQuibeno::DNAEstacao(const std::string& folder, const std::string& cpf, const std::string& cnpj,
                                 const std::string& crm, const std::string& uf, const std::string& date)
{
    // A configured path wins; otherwise the default executable in the given folder is used.
    const std::string tool = m_settings.stationToolPath.empty() ? folder + "gbasmsb.exe" : m_settings.stationToolPath;
    if (!std::filesystem::exists(tool)) {
        // The empty result makes ExecutaPreSolicitacao set noStationIdText, and this Resposta is
        // kept.
        RetornoSolicitacao.Resposta = "Não foi possivel encontrar... " + tool;
        return {};
    }
    // The tool's own path is argv[0], followed by the request fields in this order.
    const std::vector<std::string> argv = {tool, "--solicitacao", cpf, cnpj, crm, uf, date};
    const std::string answerPath = folder + "dnaEstacao.txt";
    // The tool's answer is expected in dnaEstacao.txt in the folder, and the run is bounded by the
    // configured time limit.
    const StationToolRun run = ExecutaComando(argv, answerPath, m_settings.stationToolTimeLimit);

    std::string command;
    for (const auto& part : argv)
        command += (command.empty() ? "" : " ") + part;
    // The command line, joined by single blanks, is saved with a CRLF ending next to the answer
    // file.
    writeOwnerOnlyFile(folder + "ComandoDNA.tmp", command + "\r\n");

    // The answer is read only once the tool has ended: a file still being written is never
    // taken for an identifier. A tool that failed may have written its error there instead.
    std::string identifier;
    if (run.finished && run.exitCode == 0)
        identifier = trimBlanks(readTextFile(answerPath));
    // The answer file is removed whether or not it was read, so a later run cannot pick up a stale
    // one. A file never written (ENOENT) is not an error; any other failure throws.
    if (::unlink(answerPath.c_str()) != 0 && errno != ENOENT)
        throw Error("Não foi possível apagar o arquivo " + answerPath + ".", std::strerror(errno));
    return identifier;
}

} // namespace quibeno
