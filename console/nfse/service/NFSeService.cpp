#include "NFSeService.h"

#include "NFSeIssuerSettings.h"
#include "NFSeFiles.h"
#include "NFSePdfWriters.h"
#include "NFSeSettings.h"

#include "DialogService.h"

#include "core/BrFormat.h"
#include "core/Errors.h"
#include "lookups/TextChecks.h"
#include "settings/InstallationSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include "connection/RowSet.h"

#include <optional>

namespace {

constexpr int codigoMunicipio = 2211001;  // Teresina: selects the city's provider
const QString crlf = QStringLiteral("\r\n");
const QString descricaoLote =
    QStringLiteral("PRESTACAO DE SUPORTE EM SISTEMA DE COMPUTADOR E GESTAO COMERCIAL\r\n"
                   "SUPORTE TECNICO, MANUTENCAO E OUTROS SERVICOS EM TECNOLOGIA DA INFORMACAO");
const QString aliquotaIss = QStringLiteral("5");

// Who records a call when the caller does not say: the system's user of this console.
QString systemUser()
{
    QString user = qEnvironmentVariable("USER", qEnvironmentVariable("USERNAME"));
    return user.isEmpty() ? QStringLiteral("console") : user;
}

// The wait overlay is closed on every way out of an operation, failures included.
class WaitOverlay {
public:
    WaitOverlay(NFSeWaitMessage& wait, QObject* window, const QString& message) : m_wait(wait)
    {
        wait.show(window, message);
    }
    WaitOverlay(NFSeWaitMessage& wait, const QString& message) : m_wait(wait) { wait.showOverActiveWindow(message); }
    ~WaitOverlay() { close(); }
    WaitOverlay(const WaitOverlay&) = delete;
    WaitOverlay& operator=(const WaitOverlay&) = delete;
    void close() { m_wait.close(); }

private:
    NFSeWaitMessage& m_wait;
};

// What the city needs of the taker beyond its document. The city names the taker's
// municipality by its IBGE code alone (its name does not travel): a note without the
// code reaches the customer and every later print with no city at all.
QString takerProblem(const NFSeCustomer& c)
{
    static const QRegularExpression ibge(QStringLiteral("^[1-9][0-9]{6}$"));
    const QString code = c.codibge.trimmed();
    const QString where = QStringLiteral("Preencha o campo \"Cod IBGE\" no cadastro da empresa (a busca pelo CEP "
                                         "o preenche) e envie a nota de novo.");
    if (code.isEmpty())
        return QStringLiteral("Falta o código IBGE do município do tomador. ") + where;
    if (!ibge.match(code).hasMatch())
        return QStringLiteral("O código IBGE do município do tomador (%1) não é válido: são 7 dígitos. ").arg(code) +
               where;
    return {};
}

// What a failed exchange says beyond the city's own messages. A note that did
// not pass the schema is stored with the validation message; a city that could not be
// reached or answered nonsense gets the fallback text followed by the reason, so the
// stored row says what happened.
QString withoutCityMessages(const TRetornoWebService& r, const QString& fallback)
{
    if (r.Falha == FailureKind::Validation && !r.MotivoFalha.isEmpty())
        return r.MotivoFalha + crlf;
    if (r.MotivoFalha.isEmpty())
        return fallback;
    return fallback + crlf + r.MotivoFalha + crlf;
}

QString batchErrorText(const TRetornoEmite& r)
{
    QString text;
    for (const TNFSeEventoErro& e : r.Erros)
        text += QStringLiteral("Erro: ") + e.Codigo + QStringLiteral(" - ") + e.Descricao + crlf;
    return text.isEmpty() ? withoutCityMessages(r, QStringLiteral("Erro desconhecido na comunicação com a prefeitura."))
                          : text;
}

QString transmissionErrorText(const TRetornoEmite& r)
{
    QString text;
    for (const TNFSeEventoErro& e : r.Erros)
        text += e.Descricao + crlf;
    return text.isEmpty() ? withoutCityMessages(r, QStringLiteral("Erro na comunicação com a prefeitura.")) : text;
}

// The note's XML as the city returned it; the RPS that was sent when it returned none.
QString noteXml(const TNFSe& note)
{
    return note.XmlNfse.isEmpty() ? note.XmlRps : note.XmlNfse;
}

// The file of an authorised note, written before its row: if the database then fails,
// the note the city issued is still on disk. The failure, if any, is handed back so
// the row is stored all the same.
std::optional<Error> writeNoteFile(const QString& path, const QString& xml)
{
    try {
        NFSeFiles::writeAtomically(path, NFSeFiles::noteFileBytes(xml));
        return std::nullopt;
    } catch (const Error& e) {
        return e;
    }
}

// Inside the handler of the error that kept a request from leaving: the user learns
// that error, not a database failure of this record; a call left pending by such a
// failure is settled by the city's query before anything else is sent.
void recordNotSentKeepingTheError(OutsideCalls& calls, const PendingCall& call, const QString& reason)
{
    try {
        calls.recordNotSent(call, reason);
    } catch (const Error&) {
    }
}

// The city authorised the note but the database did not take its row: the user must
// learn where the authorised XML is, or that it could not be saved either.
[[noreturn]] void throwLostRow(const Error& dbFailure, const QString& numeroRps, const QString& file,
                               const std::optional<Error>& fileFailure)
{
    QString text = QStringLiteral("A NFS-e do RPS %1 foi autorizada pela prefeitura, mas não foi gravada no banco de "
                                  "dados: %2 Ela será consultada na prefeitura pelo RPS e gravada na próxima emissão "
                                  "de NFS-e desta empresa (em lote ou pela transmissão de uma nota), antes de qualquer "
                                  "novo envio para ela.")
                       .arg(numeroRps, dbFailure.message());
    text += crlf + (fileFailure ? QStringLiteral("O XML autorizado também não pôde ser gravado: ") + fileFailure->message()
                                : QStringLiteral("O XML autorizado está em ") + QDir::toNativeSeparators(file));
    throw Error(text, dbFailure.detail());
}

// An authorised note as the user knows it: by the city's number, from its XML, when it
// has one.
QString namedNote(const NFSeNote& note)
{
    TNotasFiscais notas;
    const QString numeroNfse =
        notas.LoadFromString(note.xml_autorizado) && notas.Count() > 0 ? notas.Items(0).Numero.trimmed() : QString();
    return numeroNfse.isEmpty() ? QStringLiteral("a NFS-e do RPS %1").arg(note.numero_rps)
                                : QStringLiteral("a NFS-e %1 (RPS %2)").arg(numeroNfse, note.numero_rps);
}

[[noreturn]] void throwLostFile(const Error& fileFailure, const QString& numeroRps)
{
    throw Error(QStringLiteral("A NFS-e do RPS %1 foi autorizada e gravada no banco de dados, mas o arquivo XML não "
                               "pôde ser gravado: %2")
                    .arg(numeroRps, fileFailure.message()),
                fileFailure.detail());
}

} // namespace

TNFSeService::TNFSeService(DbConnection& AConexao, DialogService& dialogs, InstallationSettings settings)
    : FConexao(AConexao),
      m_dialogs(dialogs),
      FACBrNFSeX(std::make_unique<TACBrNFSeX>()),
      FDANFSe(std::make_unique<TDANFSe>()),
      m_clock([] { return QDateTime::currentDateTime(); }),
      m_wait(&NFSeWaitMessage::none()),
      m_settings(std::move(settings)),
      m_folder(m_settings.folder()),
      m_origin(CallOrigin::thisConsole(systemUser()))
{
}

TNFSeService::~TNFSeService() = default;

QString TNFSeService::numeroRps(const QDateTime& moment, std::optional<int> authorisedCount)
{
    QString numero = moment.toString(QStringLiteral("yyMMddHHmmss"));
    if (authorisedCount)
        numero += QString::number(*authorisedCount);
    return numero;
}

void TNFSeService::ConfigurarACBr(Certificate certificate)
{
    TConfiguracoes& config = FACBrNFSeX->Configuracoes;
    config.Geral.CodigoMunicipio = codigoMunicipio;
    config.Geral.Versao = LayoutVersion::ve203;

    const InstallationSettings& settings = m_settings;
    const CertificadoRow row = IssuerSettings(FConexao).load(CertificadoSecrets::fromSettings(settings));
    if (!row.id)
        throw NFSeError(QStringLiteral("Atenção: Nenhum certificado configurado no banco de dados!"));
    config.WebServices.Ambiente = row.tipo_ambiente == 1 ? Environment::taProducao : Environment::taHomologacao;
    config.Certificados.NumeroSerie = row.serie_certificado;
    config.Certificados.Senha = row.senha_certificado;

    // The issuer's identity, the city's addresses and the bounds of the exchange.
    applyInstallationSettings(config, settings);
    if (!m_cityAddress.isEmpty()) {
        config.WebServices.UrlProducao = m_cityAddress;
        config.WebServices.UrlHomologacao = m_cityAddress;
    }
    config.WebServices.TimeOut = settings.nfseTimeoutMs();
    config.WebServices.AguardarConsultaRet = 5000;
    const QDir folder(m_folder);
    config.Arquivos.PathSchemas = folder.filePath(QStringLiteral("Schemas")) + u'/';
    config.Arquivos.PathSalvar = NFSeFiles::xmlFolder(m_folder) + u'/';

    FDANFSe->Prefeitura = QStringLiteral("TERESINA");
    FDANFSe->Logo = folder.filePath(QStringLiteral("imagens/prefeiturateresina.png"));
    FDANFSe->PrestadorLogo = folder.filePath(QStringLiteral("imagens/zantorsistema.jpeg"));
    FDANFSe->Emitente = config.Geral.Emitente;
    FDANFSe->Cancelada = false;

    // Once per operation: the key and the connection then serve every note of it, and
    // a certificate that cannot sign stops the operation before anything is sent.
    if (certificate == Certificate::Load)
        FACBrNFSeX->CarregarCertificado();
}

TNFSe& TNFSeService::newNote(const QString& numero, const QDateTime& moment, const NFSeCustomer& c, Money value,
                             const QString& description)
{
    const TConfiguracoes& config = FACBrNFSeX->Configuracoes;
    TNFSe& n = FACBrNFSeX->NotasFiscais.New();
    n.IdentificacaoRps = {numero, QStringLiteral("1"), RpsType::trRPS};
    n.DataEmissao = moment;
    n.Competencia = moment;
    n.StatusRps = RpsStatus::srNormal;
    n.NaturezaOperacao = OperationNature::no1;
    n.OptanteSimplesNacional = YesNo::snSim;
    n.RegimeEspecialTributacao = SpecialTaxRegime::retMicroempresarioEmpresaPP;
    n.IncentivadorCultural = YesNo::snNao;

    TDadosServico& s = n.Servico;
    s.ExigibilidadeISS = IssExigibility::exiExigivel;
    s.ItemListaServico = QStringLiteral("01.07");
    s.CodigoTributacaoMunicipio = QStringLiteral("010701");
    s.CodigoCnae = QStringLiteral("620910000");
    s.CodigoPais = 1058;
    s.CodigoMunicipio = QString::number(codigoMunicipio);
    s.MunicipioIncidencia = codigoMunicipio;
    s.Valores.ValorServicos = value;
    s.Valores.BaseCalculo = value;
    s.Valores.Aliquota = aliquotaIss;
    s.Valores.ValorIss = percentOf(value, aliquotaIss);
    s.Valores.IssRetido = IssWithholding::stNormal;
    s.Discriminacao = description;

    n.Prestador.IdentificacaoPrestador.CpfCnpj = config.Geral.Emitente.CNPJ;
    n.Prestador.IdentificacaoPrestador.InscricaoMunicipal = config.Geral.Emitente.InscMun;

    // The taker's document goes as a CNPJ or a CPF: one that is neither stops the note
    // before anything is sent, named, rather than leave as whatever its digits look like.
    if (!BrFormat::isCnpj(c.cnpj) && !BrFormat::isCpf(c.cnpj))
        throw ValidationError(QStringLiteral("Cliente: ") + c.razao + crlf + BrFormat::invalidCnpjCpfMessage(c.cnpj));
    if (const QString missing = takerProblem(c); !missing.isEmpty())
        throw ValidationError(QStringLiteral("Cliente: ") + c.razao + crlf + missing);
    TTomador& t = n.Tomador;
    t.IdentificacaoTomador.CpfCnpj = c.cnpj;
    t.RazaoSocial = c.razao;
    t.Endereco.Endereco = c.endereco;
    t.Endereco.Numero = c.numero;
    t.Endereco.Bairro = c.bairro;
    t.Endereco.CodigoMunicipio = c.codibge;
    t.Endereco.xMunicipio = c.cidade;
    t.Endereco.UF = c.uf;
    t.Endereco.CEP = c.cep;
    t.Contato.Email = c.email;
    t.Contato.Telefone = c.fone;
    return n;
}

int TNFSeService::tipoAmbiente() const
{
    return FACBrNFSeX->Configuracoes.WebServices.Ambiente == Environment::taProducao ? 1 : 2;
}

CallDuration TNFSeService::callDuration() const
{
    return CallDuration::of(std::chrono::milliseconds(FACBrNFSeX->Configuracoes.WebServices.TimeOut), m_settings);
}

namespace {

enum class Outcome { Authorised, Refused, NotSent, Unknown };

// Refused: the city said no, or the schema kept the message here; NotSent: the city was
// provably not reached; Unknown: the message may have been taken and its answer lost,
// cut or unreadable.
Outcome outcomeOf(const TRetornoWebService& r)
{
    if (r.Sucesso)
        return Outcome::Authorised;
    if (!r.Erros.empty() || r.Falha == FailureKind::Validation)
        return Outcome::Refused;
    if (r.Falha == FailureKind::NotSent)
        return Outcome::NotSent;
    return Outcome::Unknown;
}

// A note that never reached the city, with the network's failure.
QString notSentText(const TRetornoWebService& r)
{
    return QStringLiteral("A prefeitura não recebeu a nota: ") + r.MotivoFalha.trimmed();
}

NFSeItem batchLine(int id, Money value)
{
    NFSeItem line;
    line.fk_nfse = id;
    line.codigo_servico = QStringLiteral("01.07");
    line.discriminacao = descricaoLote;
    line.quantidade = 1;
    line.valor_unitario = value.wire();
    line.valor_total = value;
    line.aliquota_iss = 5;
    line.valor_iss = percentOf(value, aliquotaIss);
    return line;
}

QString unknownOutcomeText(const QString& numero, const QString& reason)
{
    return QStringLiteral("Sem resposta conclusiva da prefeitura para o RPS %1 (%2). A nota pode ter sido emitida: ela "
                          "será consultada na prefeitura pelo RPS antes de qualquer novo envio.")
        .arg(numero, reason.trimmed().isEmpty() ? QStringLiteral("resposta perdida") : reason.trimmed());
}

const QString noteTaken = QStringLiteral(
    "Esta NFS-e está sendo transmitida ou cancelada em outro console. Aguarde o término e consulte a nota novamente.");
const QString companyTaken = QStringLiteral(
    "A empresa desta NFS-e está em emissão de NFS-e em outro console. Aguarde o término e transmita de novo.");

} // namespace

void TNFSeService::checkFoundNote(const TNFSe& city, const PendingCall& call, const std::optional<NFSeNote>& existing)
{
    // What was sent under the RPS, as reserved; a number reserved before that was kept
    // is checked against the note's row and the company as stored.
    const std::optional<NFSeRecords::ReservedRps> sent = NFSeRecords::reservedRps(FConexao, call.reference);
    QString tomador = sent ? sent->tomador : QString();
    if (tomador.isEmpty() && call.company)
        if (const std::optional<NFSeCustomer> company = NFSeRecords::customer(FConexao, static_cast<int>(*call.company)))
            tomador = BrFormat::digits(company->cnpj);
    bool knowsValue = false;
    Money expected;
    if (sent && sent->valor) {
        knowsValue = true;
        expected = *sent->valor;
    } else if (existing && existing->valor_servico && NFSeRecords::isBatchRps(call.reference)) {
        knowsValue = true;
        expected = *existing->valor_servico;
    }
    const QString found = BrFormat::digits(city.Tomador.IdentificacaoTomador.CpfCnpj);
    if (!tomador.isEmpty() && found != tomador)
        throw Error(QStringLiteral("a nota %1 que a prefeitura tem para o RPS %2 é do tomador %3, não do tomador %4 "
                                   "enviado")
                        .arg(city.Numero, call.reference, BrFormat::cnpjCpf(found), BrFormat::cnpjCpf(tomador)));
    if (knowsValue && city.Servico.Valores.ValorServicos != expected)
        throw Error(QStringLiteral("a nota %1 que a prefeitura tem para o RPS %2 tem o valor R$ %3, não os R$ %4 "
                                   "enviados")
                        .arg(city.Numero, call.reference, BrFormat::money(city.Servico.Valores.ValorServicos),
                             BrFormat::money(expected)));
}

OutsideCalls::Verdict TNFSeService::settleIssue(const PendingCall& call, bool clearMark)
{
    TIdentificacaoRps rps{call.reference, QStringLiteral("1"), RpsType::trRPS};
    FACBrNFSeX->ConsultarNFSePorRps(rps);
    const TRetornoConsultaRps& r = FACBrNFSeX->WebService.ConsultaRps;
    if (!r.Sucesso)
        throw Error(QStringLiteral("a consulta do RPS na prefeitura falhou (%1)")
                        .arg(r.MotivoFalha.isEmpty() ? QStringLiteral("sem resposta") : r.MotivoFalha.trimmed()));
    if (!r.Encontrada)
        return OutsideCalls::Verdict::NotSent;

    const TNFSe& city = r.Nota;
    const std::optional<NFSeNote> existing = call.note ? NFSeRecords::note(FConexao, static_cast<int>(*call.note))
                                                       : std::nullopt;
    if (!call.note || (!existing && !call.company))
        throw Error(QStringLiteral("o registro da chamada não diz a que nota pertence"));
    checkFoundNote(city, call, existing);
    NFSeNote row = existing.value_or(NFSeNote{});
    row.id = static_cast<int>(*call.note);
    if (!existing)
        row.fk_empresa = static_cast<int>(*call.company);
    row.numero_rps = call.reference;
    row.serie_rps = QStringLiteral("1");
    // The moment the city issued it (the RPS carries the day alone); the layout's query
    // answer has no protocol, so none is stored, as for any note the city gave none.
    row.data_emissao = city.DataEmissaoNfse.isValid() ? city.DataEmissaoNfse
                       : call.createdAt.isValid()     ? call.createdAt
                                                      : m_clock();
    row.valor_servico = city.Servico.Valores.ValorServicos;
    row.situacao = QStringLiteral("AUTORIZADA");
    row.protocolo = QString();
    row.chave_acesso = city.CodigoVerificacao;
    row.xml_autorizado = city.XmlNfse;
    row.mensagem_erro = QString();
    row.tipo_ambiente = tipoAmbiente();
    // The file carries the RPS number, reserved for this call alone: whatever an earlier
    // attempt left under that name is this very note.
    const std::optional<Error> fileFailure =
        writeNoteFile(NFSeFiles::xmlPath(m_folder, call.reference), row.xml_autorizado);
    Transaction transaction(FConexao);
    if (existing) {
        NFSeRecords::storeTransmission(FConexao, row);
    } else {
        NFSeRecords::insertNote(FConexao, row);
        NFSeItem line = batchLine(row.id, city.Servico.Valores.ValorServicos);
        NFSeRecords::insertItem(FConexao, line);
    }
    if (clearMark)
        NFSeRecords::clearMark(FConexao, row.fk_empresa);
    const std::optional<DuplicateCall> duplicate = OutsideCalls(FConexao, m_origin)
        .recordDone(call, QStringLiteral("NFS-e %1 encontrada na consulta%2")
                              .arg(city.Numero, fileFailure ? QStringLiteral("; XML não gravado") : QString()));
    transaction.commit();
    if (duplicate)
        m_duplicates << duplicate->text();
    return OutsideCalls::Verdict::Recorded;
}

OutsideCalls::Verdict TNFSeService::settleCancellation(const PendingCall& call)
{
    const std::optional<NFSeNote> stored = call.note ? NFSeRecords::note(FConexao, static_cast<int>(*call.note))
                                                     : std::nullopt;
    if (!stored || stored->numero_rps.trimmed().isEmpty())
        throw Error(QStringLiteral("a nota não tem RPS pelo qual consultar a prefeitura"));
    FACBrNFSeX->ConsultarNFSePorRps({stored->numero_rps, QStringLiteral("1"), RpsType::trRPS});
    const TRetornoConsultaRps& r = FACBrNFSeX->WebService.ConsultaRps;
    if (!r.Sucesso || !r.Encontrada)
        throw Error(QStringLiteral("a consulta do RPS %1 na prefeitura não trouxe a nota (%2)")
                        .arg(stored->numero_rps,
                             r.MotivoFalha.isEmpty() ? QStringLiteral("nota não encontrada") : r.MotivoFalha.trimmed()));
    if (r.Nota.SituacaoNfse != NoteState::snCancelado)
        return OutsideCalls::Verdict::NotSent;
    NFSeNote row = *stored;
    row.situacao = QStringLiteral("CANCELADA");
    Transaction transaction(FConexao);
    NFSeRecords::storeCancellation(FConexao, row);
    OutsideCalls(FConexao, m_origin).recordDone(call, QStringLiteral("cancelamento encontrado na consulta"));
    transaction.commit();
    return OutsideCalls::Verdict::Recorded;
}

const TRetornoEmite& TNFSeService::sendIssue(OutsideCalls& calls, const PendingCall& call, const QString& numero)
{
    step("antes-envio");
    try {
        FACBrNFSeX->Emitir(numero, SendMode::meLoteSincrono, false);
    } catch (const NFSeError&) {
        // The component raises only when the exchange could not take place: the city
        // never got the note, so the call is not left waiting for a query.
        recordNotSentKeepingTheError(calls, call, QStringLiteral("não enviada"));
        throw;
    }
    step("depois-envio");
    return FACBrNFSeX->WebService.Emite;
}

// What the batch tells at its end, by cause: what the city refused is not what never
// left this console, and only an issue without a conclusive answer may have made a note.
struct TNFSeService::BatchReport {
    QString refused;   // the city's own messages: its validation failures ("falhas de validação")
    QString invalid;   // refused here, before anything was sent (taker, schema)
    QString notSent;   // the city was not reached, or its query showed it never got the note
    QString unknown;   // no conclusive answer: the note may have been issued
    QString skipped;   // another console's, or blocked by an earlier call
    QString sameValue; // already has an authorised note of the month of the same value
    // A late answer stored beside the note made in its place: both notes exist.
    QString duplicates;

    // "Cliente: " + razao, the text, and a blank line: the failure log's own form.
    static QString entry(const QString& razao, const QString& text)
    {
        QString line = QStringLiteral("Cliente: ") + razao + crlf + text;
        if (!line.endsWith(crlf))
            line += crlf;
        return line + crlf;
    }
    bool hasFailures() const { return !refused.isEmpty() || !invalid.isEmpty() || !notSent.isEmpty() || !unknown.isEmpty(); }

    QString text(int authorised) const
    {
        QString summary;
        if (!hasFailures())
            summary = QStringLiteral("Processo de Emissão Finalizado!") + crlf + QString::number(authorised) +
                      QStringLiteral(" Notas Emitidas com Sucesso.");
        else
            summary = QStringLiteral("Processo Finalizado: ") + QString::number(authorised) +
                      QStringLiteral(" notas emitidas.");
        const auto section = [&](const QString& title, const QString& entries) {
            if (!entries.isEmpty())
                summary += crlf + crlf + title + crlf + entries;
        };
        section(QStringLiteral("ATENÇÃO! Ocorreram falhas de validação na prefeitura:"), refused);
        section(QStringLiteral("Notas não enviadas por dados inválidos (corrija o cadastro e emita de novo):"), invalid);
        section(QStringLiteral("Notas não emitidas: a prefeitura não recebeu o envio (emita de novo):"), notSent);
        section(QStringLiteral("Notas sem resposta conclusiva da prefeitura (a nota pode ter sido emitida; ela será "
                               "consultada pelo RPS antes de qualquer novo envio):"),
                unknown);
        section(QStringLiteral("Empresas não emitidas por este console:"), skipped);
        section(QStringLiteral("Notas não emitidas agora, porque a empresa já tem NFS-e autorizada no mesmo valor neste "
                               "mês (as empresas continuam marcadas):"),
                sameValue);
        section(QStringLiteral("ATENÇÃO! Notas emitidas em duplicidade:"), duplicates);
        return summary;
    }
};

void TNFSeService::EmitirLote(QObject* AForm, RowSet& ADtsEmpresas)
{
    m_authorised = 0;
    m_finished.clear();
    m_duplicates.clear();
    WaitOverlay overlay(*m_wait, AForm, QStringLiteral("Transmitindo NFS-e para a Prefeitura...!"));
    ConfigurarACBr();
    const QString pdfFolder = NFSeFiles::pdfFolder(m_folder);
    if (!QDir().mkpath(pdfFolder))
        throw Error(QStringLiteral("Não foi possível criar a pasta %1.").arg(QDir::toNativeSeparators(pdfFolder)));

    OutsideCalls calls(FConexao, m_origin);
    // A note an earlier run left unanswered and the city turns out to have issued is
    // counted with this run's: the user of that run never learnt of it. A single note
    // sent from the editor is stored in its own row, and is not the company's note of
    // the batch: the company keeps its mark and gets its monthly note.
    const OutsideCalls::Lookup settle = [this](const PendingCall& call) {
        const bool batchCall = NFSeRecords::isBatchRps(call.reference);
        const OutsideCalls::Verdict verdict = settleIssue(call, batchCall);
        if (verdict == OutsideCalls::Verdict::Recorded && batchCall) {
            ++m_authorised;
            if (call.company)
                m_finished.insert(static_cast<int>(*call.company));
        }
        return verdict;
    };
    std::vector<NFSeCustomer> candidates;
    for (const NFSeCustomer& company : NFSeRecords::customers(ADtsEmpresas))
        if (company.selecao == QLatin1String("S") && company.vlMensal > Money())
            candidates.push_back(company);

    BatchReport report;
    NFSePdfWriters pdfs;
    int done = 0;
    try {
        for (const NFSeCustomer& listed : candidates) {
            m_wait->progress(done++, static_cast<int>(candidates.size()));
            QCoreApplication::processEvents();
            try {
                issueForCompany(calls, settle, listed, pdfs, report);
            } catch (const ClaimLost& e) {
                // The claim went with a lost connection: whatever is pending stays for
                // the next run's query.
                report.skipped += BatchReport::entry(listed.razao, e.message());
            }
        }
        pdfs.finishAll();
    } catch (const Error& e) {
        // The user learns that the run stopped here and that nothing of the rest is lost.
        int left = 0;
        for (const NFSeCustomer& c : candidates)
            left += m_finished.contains(c.codigo) ? 0 : 1;
        if (left == 0)
            throw;
        throw Error(e.message() + crlf + crlf +
                        QStringLiteral("A emissão foi interrompida: %1 empresa(s) sem nota emitida continuam marcadas "
                                       "para a próxima emissão.")
                            .arg(left),
                    e.detail());
    }

    overlay.close();
    for (const QString& duplicate : std::as_const(m_duplicates))
        report.duplicates += duplicate + crlf + crlf;
    const QString summary = report.text(m_authorised);
    // No note at all is no success, and a note made twice needs the user: either way
    // there is something to look at.
    if ((m_authorised == 0 && (report.hasFailures() || !report.skipped.isEmpty() || !report.sameValue.isEmpty())) ||
        !m_duplicates.isEmpty())
        m_dialogs.warning(summary);
    else
        m_dialogs.information(summary);
}

void TNFSeService::issueForCompany(OutsideCalls& calls, const OutsideCalls::Lookup& settle,
                                   const NFSeCustomer& listed, NFSePdfWriters& pdfs, BatchReport& report)
{
    std::optional<Claim> claim = Claim::take(FConexao, Claim::Target::Company, listed.codigo);
    if (!claim) {
        report.skipped += BatchReport::entry(listed.razao,
                                             QStringLiteral("Em emissão por outro console; não foi emitida por este."));
        return;
    }
    try {
        calls.settle(*claim, CallKind::NfseIssue, {listed.codigo, std::nullopt}, settle, callDuration());
    } catch (const CallBlocked& e) {
        report.skipped += BatchReport::entry(listed.razao, e.message());
        return;
    }
    const QDateTime now = m_clock();
    // As stored now: issued by another console (or settled above), unmarked, or out
    // of scope meanwhile means nothing to do.
    const std::optional<NFSeRecords::BatchCandidate> stored =
        NFSeRecords::batchCandidate(FConexao, listed.codigo, m_scope ? &*m_scope : nullptr, now);
    if (!stored) {
        m_finished.insert(listed.codigo);
        return;
    }
    const NFSeCustomer& company = stored->company;
    // A document that is neither a CNPJ nor a CPF, or a taker the city could not place,
    // would be refused: the company is left out (and marked) with the reason, nothing
    // reserved or sent.
    const QString problem = !BrFormat::isCnpj(company.cnpj) && !BrFormat::isCpf(company.cnpj)
                                ? BrFormat::invalidCnpjCpfMessage(company.cnpj)
                                : takerProblem(company);
    if (!problem.isEmpty()) {
        report.invalid += BatchReport::entry(company.razao, problem);
        return;
    }

    const Money value = company.vlMensal;
    // One note of a value per company and month: a second one, most often, bills the
    // company twice (the note editor asks first; a batch has nobody to ask).
    if (const std::optional<NFSeNote> twin = NFSeRecords::authorisedOfSameValue(
            FConexao, company.codigo, value, now, stored->reusableNote.value_or(0))) {
        report.sameValue += BatchReport::entry(
            company.razao, QStringLiteral("Já tem %1, autorizada em %2, no mesmo valor (R$ %3).")
                               .arg(namedNote(*twin), BrFormat::dateTime(twin->data_emissao), BrFormat::money(value)));
        return;
    }

    FACBrNFSeX->NotasFiscais.Clear();
    const QString numero = NFSeRecords::reserveRps(FConexao, now, m_authorised, company.cnpj, value);
    const bool reused = stored->reusableNote.has_value();
    const int id = reused ? *stored->reusableNote : NFSeRecords::nextNoteId(FConexao);
    TNFSe& nota = newNote(numero, now, company, value, descricaoLote);
    const PendingCall call =
        calls.recordIntent(*claim, CallKind::NfseIssue, numero, {company.codigo, id},
                           QStringLiteral("NFS-e de %1, R$ %2").arg(company.razao, BrFormat::money(value)),
                           callDuration(), {value, QDate(), BrFormat::digits(company.cnpj)});

    const TRetornoEmite& answer = sendIssue(calls, call, numero);
    const Outcome outcome = outcomeOf(answer);

    NFSeNote row;
    row.id = id;
    row.fk_empresa = company.codigo;
    row.numero_rps = numero;
    row.serie_rps = QStringLiteral("1");
    row.data_emissao = now;
    row.valor_servico = value;
    row.xml_autorizado = noteXml(nota);
    row.tipo_ambiente = tipoAmbiente();
    NFSeItem line = batchLine(id, value);
    // A note of an earlier batch that the city never issued is sent again in its own
    // row: one row per note the company is owed, never a second one to transmit.
    const auto store = [&] {
        if (reused) {
            NFSeRecords::storeTransmission(FConexao, row);
            NFSeRecords::replaceItems(FConexao, line);
        } else {
            NFSeRecords::insertNote(FConexao, row);
            NFSeRecords::insertItem(FConexao, line);
        }
    };

    if (outcome == Outcome::Authorised) {
        row.situacao = QStringLiteral("AUTORIZADA");
        row.protocolo = answer.Protocolo;
        row.chave_acesso = nota.CodigoVerificacao;
        const QString file = NFSeFiles::xmlPath(m_folder, numero);
        const std::optional<Error> fileFailure = writeNoteFile(file, row.xml_autorizado);
        step("depois-xml");
        std::optional<DuplicateCall> duplicate;
        try {
            Transaction transaction(FConexao);
            duplicate = calls.recordDone(call, QStringLiteral("NFS-e %1").arg(nota.Numero));
            if (duplicate && NFSeRecords::holdsAnotherNote(FConexao, id, numero)) {
                // A late answer: the row it was to fill now holds the note made in its
                // place. Both notes exist at the city, so both have a row.
                row.id = NFSeRecords::nextNoteId(FConexao);
                line = batchLine(row.id, value);
                NFSeRecords::insertNote(FConexao, row);
                NFSeRecords::insertItem(FConexao, line);
            } else {
                store();
            }
            // Billed: a run started again after a failure must not issue it twice.
            NFSeRecords::clearMark(FConexao, company.codigo);
            step("antes-commit");
            transaction.commit();
        } catch (const CallSettledElsewhere&) {
            // Another console found this very note at the city and stored it: nothing
            // is lost, and it is that console's to count.
            m_finished.insert(company.codigo);
            report.skipped += BatchReport::entry(
                company.razao, QStringLiteral("A NFS-e do RPS %1 foi autorizada pela prefeitura e já tinha sido "
                                              "gravada por outro console, que a encontrou na consulta pelo RPS.")
                                   .arg(numero));
            return;
        } catch (const Error& e) {
            throwLostRow(e, numero, file, fileFailure);
        }
        if (duplicate)
            m_duplicates << duplicate->text();
        ++m_authorised;
        m_finished.insert(company.codigo);
        if (fileFailure)
            throwLostFile(*fileFailure, numero);
        FDANFSe->Cancelada = false;
        pdfs.write(*FDANFSe, nota, NFSeFiles::pdfPath(m_folder, numero));
        return;
    }

    QString error = batchErrorText(answer);
    QString* section = answer.Erros.empty() ? &report.invalid : &report.refused;
    if (outcome == Outcome::NotSent) {
        error = notSentText(answer) + crlf;
        section = &report.notSent;
    }
    if (outcome == Outcome::Unknown) {
        section = &report.notSent;
        // Asked at once: a city that issued and lost only its answer is settled now,
        // and one that never got the note lets it be stored as the failure it is.
        try {
            calls.settle(*claim, CallKind::NfseIssue, {company.codigo, std::nullopt}, settle, callDuration());
        } catch (const CallBlocked& e) {
            error = unknownOutcomeText(numero, answer.MotivoFalha) + crlf + e.message() + crlf;
            section = &report.unknown;
        }
        if (m_finished.contains(company.codigo))
            return;  // found at the city and stored by the settling
    }
    row.situacao = QStringLiteral("ERRO");
    row.mensagem_erro = ModelUtils::firstCharacters(error, 255);
    {
        Transaction transaction(FConexao);
        store();
        if (outcome == Outcome::Refused) {
            calls.recordRefused(call, ModelUtils::firstCharacters(error, 255));
            // Nothing was made under this number: as a refused note does not advance
            // the batch's count, the next note may take its number again.
            NFSeRecords::releaseRps(FConexao, call.id, numero);
        }
        if (outcome == Outcome::NotSent)
            calls.recordNotSent(call, ModelUtils::firstCharacters(error, 255));
        transaction.commit();
    }
    *section += BatchReport::entry(company.razao, error);
}

void TNFSeService::TransmitirNota(NFSeNote& AQryNFSe, const std::vector<NFSeItem>& AQryItens)
{
    std::optional<WaitOverlay> overlay;
    overlay.emplace(*m_wait, QStringLiteral("Transmitindo NFS-e para a Prefeitura..."));
    ConfigurarACBr();
    FACBrNFSeX->NotasFiscais.Clear();
    QCoreApplication::processEvents();

    // Everything that may send for a company's note is under the company's claim, taken
    // first (the batch takes it alone): a batch and an editor never both decide about
    // one call of the company. Then the note's, which its cancellation takes.
    const std::optional<NFSeNote> before = NFSeRecords::note(FConexao, AQryNFSe.id);
    const int companyKey = before ? before->fk_empresa : AQryNFSe.fk_empresa;
    std::optional<Claim> companyClaim = Claim::take(FConexao, Claim::Target::Company, companyKey);
    if (!companyClaim)
        throw Error(companyTaken);
    std::optional<Claim> claim = Claim::take(FConexao, Claim::Target::Note, AQryNFSe.id);
    if (!claim)
        throw Error(noteTaken);
    m_duplicates.clear();
    OutsideCalls calls(FConexao, m_origin);
    // Whatever an earlier call of the company or of this note left unanswered is
    // settled before anything is sent: the batch's note of the company as well (found,
    // it is the company's note of the month and clears its mark, as the batch does).
    const OutsideCalls::Lookup settle = [this](const PendingCall& call) {
        return settleIssue(call, NFSeRecords::isBatchRps(call.reference));
    };
    calls.settle(*companyClaim, CallKind::NfseIssue, {companyKey, std::nullopt}, settle, callDuration());
    calls.settle(*claim, CallKind::NfseIssue, {std::nullopt, AQryNFSe.id}, settle, callDuration());
    // The row as stored decides, not the editor's copy: another console may have
    // transmitted it meanwhile, and its number and XML must stay.
    const std::optional<NFSeNote> stored = NFSeRecords::note(FConexao, AQryNFSe.id);
    if (!stored)
        throw Error(QStringLiteral("NFS-e não encontrada."), QStringLiteral("nfse_emitidas.id %1").arg(AQryNFSe.id));
    const QString state = stored->situacao.trimmed().toUpper();
    if (state != QLatin1String("DIGITACAO") && state != QLatin1String("ERRO")) {
        // Nothing failed: the note went out from elsewhere, and the editor now shows it.
        AQryNFSe = *stored;
        overlay.reset();
        m_dialogs.information(QStringLiteral("Esta NFS-e já está %1 (%2); ela não foi enviada de novo.")
                                  .arg(state, NFSeRecords::noteLabel(*stored)));
        return;
    }

    if (stored->fk_empresa != companyKey)
        throw Error(QStringLiteral("Esta NFS-e foi alterada em outro console (outro tomador); consulte a nota novamente."));

    const std::optional<NFSeCustomer> customer = NFSeRecords::customer(FConexao, stored->fk_empresa);
    if (!customer)
        throw Error(QStringLiteral("Dados da empresa (Tomador) não encontrados para a FK informada."));
    const QDateTime now = m_clock();
    Money value;
    QString description;
    for (const NFSeItem& item : AQryItens) {
        value += item.valor_total;
        description += item.discriminacao + crlf;
        QCoreApplication::processEvents();
    }
    // A second note of the month for the same amount is most often the first one sent
    // again by hand: the user decides, knowing which note the company already has.
    if (const std::optional<NFSeNote> twin =
            NFSeRecords::authorisedOfSameValue(FConexao, stored->fk_empresa, value, now, stored->id)) {
        overlay.reset();
        if (!m_dialogs.confirmation(QStringLiteral("%1 já tem %2, autorizada em %3, no mesmo valor (R$ %4). Deseja "
                                                   "transmitir esta nota mesmo assim?")
                                        .arg(customer->razao, namedNote(*twin), BrFormat::dateTime(twin->data_emissao),
                                             BrFormat::money(value))))
            return;
        overlay.emplace(*m_wait, QStringLiteral("Transmitindo NFS-e para a Prefeitura..."));
    }
    const QString numero = NFSeRecords::reserveRps(FConexao, now, std::nullopt, customer->cnpj, value);
    TNFSe& nota = newNote(numero, now, *customer, value, description);
    const PendingCall call =
        calls.recordIntent(*claim, CallKind::NfseIssue, numero, {stored->fk_empresa, stored->id},
                           QStringLiteral("NFS-e de %1, R$ %2").arg(customer->razao, BrFormat::money(value)),
                           callDuration(), {value, QDate(), BrFormat::digits(customer->cnpj)});
    const TRetornoEmite& answer = sendIssue(calls, call, numero);
    Outcome outcome = outcomeOf(answer);

    NFSeNote row = *stored;
    row.numero_rps = numero;
    row.serie_rps = QStringLiteral("1");
    row.xml_autorizado = noteXml(nota);
    row.data_emissao = now;
    row.valor_servico = value;
    row.tipo_ambiente = tipoAmbiente();

    if (outcome == Outcome::Authorised) {
        row.situacao = QStringLiteral("AUTORIZADA");
        row.protocolo = answer.Protocolo;
        row.chave_acesso = nota.CodigoVerificacao;
        row.mensagem_erro.clear();
        // As in the batch: the authorised note reaches the disk before its row.
        const QString file = NFSeFiles::xmlPath(m_folder, numero);
        const std::optional<Error> fileFailure = writeNoteFile(file, row.xml_autorizado);
        step("depois-xml");
        std::optional<DuplicateCall> duplicate;
        try {
            Transaction transaction(FConexao);
            duplicate = calls.recordDone(call, QStringLiteral("NFS-e %1").arg(nota.Numero));
            if (duplicate && NFSeRecords::holdsAnotherNote(FConexao, row.id, numero)) {
                // A late answer: the note was transmitted again meanwhile and its row
                // holds that note. Both exist at the city, so this one gets a row of
                // its own, with the lines it was sent with.
                row.id = NFSeRecords::nextNoteId(FConexao);
                NFSeRecords::insertNote(FConexao, row);
                for (NFSeItem item : AQryItens) {
                    item.fk_nfse = row.id;
                    NFSeRecords::insertItem(FConexao, item);
                }
            } else {
                NFSeRecords::storeTransmission(FConexao, row);
            }
            step("antes-commit");
            transaction.commit();
        } catch (const CallSettledElsewhere&) {
            // Another console found this very note at the city by its RPS and stored it.
            if (const std::optional<NFSeNote> now = NFSeRecords::note(FConexao, stored->id))
                AQryNFSe = *now;
            overlay.reset();
            m_dialogs.information(QStringLiteral("A NFS-e do RPS %1 foi autorizada pela prefeitura e já tinha sido "
                                                 "gravada por outro console, que a encontrou na consulta pelo RPS.")
                                      .arg(numero));
            return;
        } catch (const Error& e) {
            throwLostRow(e, numero, file, fileFailure);
        }
        // The editor keeps showing its own row: with a late answer stored apart, that
        // row holds the note made in its place.
        if (row.id == stored->id)
            AQryNFSe = row;
        else if (const std::optional<NFSeNote> now = NFSeRecords::note(FConexao, stored->id))
            AQryNFSe = *now;
        if (fileFailure)
            throwLostFile(*fileFailure, numero);
        overlay.reset();
        FDANFSe->Cancelada = false;
        FDANFSe->Imprimir(nota, m_dialogs);
        if (duplicate)
            m_duplicates << duplicate->text();
        tellTransmitted();
        return;
    }

    QString error = transmissionErrorText(answer);
    if (outcome == Outcome::NotSent)
        error = notSentText(answer) + QStringLiteral(" Transmita de novo quando ela estiver acessível.") + crlf;
    if (outcome == Outcome::Unknown) {
        // Asked at once: the city may have issued it and lost only its answer.
        try {
            calls.settle(*claim, CallKind::NfseIssue, {std::nullopt, row.id}, settle, callDuration());
        } catch (const CallBlocked& e) {
            error = unknownOutcomeText(numero, answer.MotivoFalha) + crlf + e.message() + crlf;
        }
        const std::optional<NFSeNote> settled = NFSeRecords::note(FConexao, row.id);
        if (settled && settled->situacao == QLatin1String("AUTORIZADA")) {
            AQryNFSe = *settled;
            overlay.reset();
            TNotasFiscais notas;
            if (notas.LoadFromString(settled->xml_autorizado) && notas.Count() > 0) {
                FDANFSe->Cancelada = false;
                FDANFSe->Imprimir(notas.Items(0), m_dialogs);
            }
            tellTransmitted();
            return;
        }
    }
    row.situacao = QStringLiteral("ERRO");
    row.mensagem_erro = ModelUtils::firstCharacters(error, 500);
    overlay.reset();
    {
        Transaction transaction(FConexao);
        NFSeRecords::storeTransmission(FConexao, row);
        if (outcome == Outcome::Refused)
            calls.recordRefused(call, ModelUtils::firstCharacters(error, 255));
        if (outcome == Outcome::NotSent)
            calls.recordNotSent(call, ModelUtils::firstCharacters(error, 255));
        transaction.commit();
    }
    AQryNFSe = row;
    m_dialogs.error(QStringLiteral("Erro na emissão: ") + crlf + error);
}

void TNFSeService::tellTransmitted()
{
    const QString done = QStringLiteral("NFS-e Transmitida com Sucesso!");
    if (m_duplicates.isEmpty())
        m_dialogs.information(done);
    else
        m_dialogs.warning(done + crlf + crlf + m_duplicates.join(crlf + crlf));
}

void TNFSeService::CancelarNota(NFSeNote& AQryNFSe, const QString& AMotivo)
{
    std::optional<Claim> claim = Claim::take(FConexao, Claim::Target::Note, AQryNFSe.id);
    if (!claim)
        throw Error(noteTaken);
    const auto readStored = [&] {
        std::optional<NFSeNote> stored = NFSeRecords::note(FConexao, AQryNFSe.id);
        if (!stored)
            throw Error(QStringLiteral("NFS-e não encontrada."), QStringLiteral("nfse_emitidas.id %1").arg(AQryNFSe.id));
        return *stored;
    };
    if (readStored().xml_autorizado.trimmed().isEmpty())
        throw Error(QStringLiteral("XML da nota não encontrado no banco de dados."));
    ConfigurarACBr();
    OutsideCalls calls(FConexao, m_origin);
    const auto settle = [this](const PendingCall& call) { return settleCancellation(call); };
    calls.settle(*claim, CallKind::NfseCancellation, {std::nullopt, AQryNFSe.id}, settle, callDuration());
    const NFSeNote stored = readStored();
    if (stored.situacao.trimmed().toUpper() == QLatin1String("CANCELADA")) {
        AQryNFSe = stored;
        m_dialogs.information(QStringLiteral("Esta nota já consta como cancelada."));
        return;
    }

    FACBrNFSeX->NotasFiscais.Clear();
    const QString unreadable = QStringLiteral("Falha ao extrair informações do XML para o cancelamento.");
    if (!FACBrNFSeX->NotasFiscais.LoadFromString(stored.xml_autorizado) || FACBrNFSeX->NotasFiscais.Count() == 0)
        throw Error(unreadable);
    const TNFSe& nota = FACBrNFSeX->NotasFiscais.Items(0);
    // A failed transmission keeps the RPS that was sent: there is no note number to
    // cancel, and asking the city would only bring its rejection.
    if (nota.Numero.trimmed().isEmpty())
        throw Error(unreadable);

    TInfCancelamento info;
    info.NumeroNFSe = nota.Numero;
    info.SerieNFSe = nota.IdentificacaoRps.Serie;
    info.CodCancelamento = AMotivo;
    info.CodMunicipio = codigoMunicipio;
    // One record per request: a refused request may be made again later.
    const qint64 earlier = FConexao
                               .scalar(QStringLiteral("SELECT COUNT(*) FROM chamada_externa WHERE tipo = "
                                                      "'NFSE_CANCELAMENTO' AND fk_nfse = :id"),
                                       {{QStringLiteral(":id"), stored.id}})
                               .toLongLong();
    const PendingCall call = calls.recordIntent(
        *claim, CallKind::NfseCancellation, QStringLiteral("%1 (pedido %2)").arg(nota.Numero).arg(earlier + 1),
        {stored.fk_empresa, stored.id}, QStringLiteral("NFS-e %1, RPS %2").arg(nota.Numero, stored.numero_rps),
        callDuration());
    try {
        FACBrNFSeX->CancelarNFSe(info);
    } catch (const NFSeError&) {
        recordNotSentKeepingTheError(calls, call, QStringLiteral("não enviado"));
        throw;
    }
    const TRetornoCancelaNFSe& answer = FACBrNFSeX->WebService.CancelaNFSe;
    const Outcome outcome = outcomeOf(answer);
    if (outcome == Outcome::NotSent) {
        const QString reason = QStringLiteral("A prefeitura não recebeu o pedido de cancelamento: ") +
                               answer.MotivoFalha.trimmed();
        calls.recordNotSent(call, reason);
        throw Error(reason + QStringLiteral(" A NFS-e %1 não foi cancelada; peça o cancelamento de novo quando a "
                                            "prefeitura estiver acessível.")
                                 .arg(nota.Numero));
    }
    if (outcome == Outcome::Unknown) {
        // Asked at once by the note's RPS: a cancellation the city made shows on its note.
        try {
            calls.settle(*claim, CallKind::NfseCancellation, {std::nullopt, stored.id}, settle, callDuration());
        } catch (const CallBlocked& e) {
            // What the city answered, then what becomes of the request.
            throw CallBlocked(answer.MotivoFalha.trimmed() + crlf + e.message(), e.detail());
        }
        const NFSeNote now = readStored();
        if (now.situacao == QLatin1String("CANCELADA")) {
            AQryNFSe = now;
            m_dialogs.information(QStringLiteral("NFS-e Cancelada com sucesso!"));
            return;
        }
    }
    if (answer.Falha == FailureKind::Mismatch)
        throw Error(answer.MotivoFalha + QStringLiteral(" A NFS-e %1 não foi cancelada.").arg(nota.Numero));
    if (outcome != Outcome::Authorised) {
        if (outcome == Outcome::Refused)
            calls.recordRefused(call, QStringLiteral("recusado pela prefeitura"));
        if (answer.Erros.empty())
            throw Error(withoutCityMessages(answer,
                                            QStringLiteral("A Prefeitura rejeitou o cancelamento, mas não enviou o motivo."))
                            .trimmed());
        const TNFSeEventoErro& first = answer.Erros.front();
        throw Error(QStringLiteral("Código: ") + first.Codigo + crlf + QStringLiteral("Mensagem: ") + first.Descricao +
                    crlf + QStringLiteral("Correção: ") + first.Correcao);
    }

    NFSeNote row = stored;
    row.situacao = QStringLiteral("CANCELADA");
    if (!answer.Protocolo.isEmpty())
        row.mensagem_erro = QStringLiteral("Protocolo de Cancelamento: ") + answer.Protocolo;
    Transaction transaction(FConexao);
    NFSeRecords::storeCancellation(FConexao, row);
    // A late confirmation of an earlier request of this note is the same cancellation:
    // nothing for the user to undo.
    calls.recordDone(call, QStringLiteral("cancelada"));
    transaction.commit();
    AQryNFSe = row;
    m_dialogs.information(QStringLiteral("NFS-e Cancelada com sucesso!"));
}

void TNFSeService::ImprimirNota(const QString& AXML, const QString& ASituacao, int AIdNota)
{
    if (AXML.trimmed().isEmpty())
        throw Error(QStringLiteral("XML da nota não encontrado."));
    // Printing signs nothing: a note stays printable when the certificate has expired.
    ConfigurarACBr(Certificate::NotNeeded);
    FACBrNFSeX->NotasFiscais.Clear();
    if (!FACBrNFSeX->NotasFiscais.LoadFromString(AXML) || FACBrNFSeX->NotasFiscais.Count() == 0)
        throw Error(QStringLiteral("Falha ao extrair informações do XML para a impressão."));
    TNFSe& nota = FACBrNFSeX->NotasFiscais.Items(0);
    NFSeRecords::completeStoredNote(FConexao, nota, AIdNota);
    const QString situacao = ASituacao.toUpper();
    if (situacao == QLatin1String("CANCELADA")) {
        nota.SituacaoNfse = NoteState::snCancelado;
        FDANFSe->Cancelada = true;
    } else if (situacao == QLatin1String("ERRO")) {
        FDANFSe->Cancelada = false;
        nota.OutrasInformacoes =
            QStringLiteral("*** ATENÇÃO: DOCUMENTO COM ERRO / PENDENTE DE AUTORIZAÇÃO NA PREFEITURA ***") + crlf + crlf +
            nota.OutrasInformacoes;
    } else {
        FDANFSe->Cancelada = false;
    }
    FDANFSe->Imprimir(nota, m_dialogs);
}
