#include "efi/EFIBoletoService.h"

#include "core/BrFormat.h"
#include "core/Errors.h"
#include "connection/UniDacConnection.h"
#include "efi/EFIBoletoPrint.h"

#include <QScopeGuard>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

const QString service = QStringLiteral("EFI");
const QString defaultKind = QStringLiteral("Licença Softwere");
// A purchase is no monthly fee: paying it neither moves the due date nor logs a payment.
const QString purchaseKind = QStringLiteral("Compra/Serviço");

QString detailOf(const RestResponse& response, bool withBody = true)
{
    QString detail = QStringLiteral("%1 status %2").arg(response.url).arg(response.status);
    if (withBody)
        detail += QStringLiteral(": ") + response.bodyStart();
    return detail;
}

// EFI's own words in an error answer: its error_description, a text or an object with
// its message; empty when the body gives none (a proxy's page, something on the way).
QString descriptionOf(const RestResponse& response)
{
    constexpr std::size_t maxErrorBytes = 64 * 1024;
    if (response.body.size() > maxErrorBytes || !response.nestsWithin(8))
        return {};
    const Json answer = Json::parse(response.body, nullptr, false);
    if (!answer.is_object())
        return {};
    const auto description = answer.find("error_description");
    if (description == answer.end())
        return {};
    if (description->is_string())
        return BrFormat::shownLine(QString::fromStdString(description->get<std::string>()));
    if (description->is_object())
        if (const auto message = description->find("message"); message != description->end() && message->is_string())
            return BrFormat::shownLine(QString::fromStdString(message->get<std::string>()));
    return {};
}

// What EFI answered a request that failed, as the user reads it: the status, and EFI's
// own description when the body gives one, as a sentence. The body itself may be
// anything on the way; it goes to the log, cut, and never to the user.
QString answered(const RestResponse& response)
{
    qWarning("EFI: %s", qUtf8Printable(BrFormat::shownLine(detailOf(response), 400)));
    QString text = QStringLiteral("a EFI respondeu com o status HTTP %1").arg(response.status);
    if (const QString said = descriptionOf(response); !said.isEmpty())
        text += QStringLiteral(": ") + said;
    return text.endsWith(u'.') || text.endsWith(u'!') || text.endsWith(u'?') ? text : text + u'.';
}

HttpError missingKey(const QString& path, const RestResponse& response)
{
    return HttpError(QStringLiteral("Resposta inválida da API EFI: campo %1 ausente ou inválido.").arg(path),
                     detailOf(response));
}

// The value at a dotted path of an answer, of the kind asked for; anything else raises
// naming the key, so a short answer never leaves stale or half-read data behind.
const Json& valueAt(const Json& root, const QString& path, const RestResponse& response)
{
    const Json* node = &root;
    for (const QString& key : path.split(u'.')) {
        if (!node->is_object())
            throw missingKey(path, response);
        const auto found = node->find(key.toStdString());
        if (found == node->end())
            throw missingKey(path, response);
        node = &*found;
    }
    return *node;
}

QString textAt(const Json& root, const QString& path, const RestResponse& response)
{
    const Json& value = valueAt(root, path, response);
    if (!value.is_string())
        throw missingKey(path, response);
    return QString::fromStdString(value.get<std::string>());
}

std::int64_t integerAt(const Json& root, const QString& path, const RestResponse& response)
{
    const Json& value = valueAt(root, path, response);
    if (!value.is_number_integer())
        throw missingKey(path, response);
    return value.get<std::int64_t>();
}

const Json& objectAt(const Json& root, const QString& path, const RestResponse& response)
{
    const Json& value = valueAt(root, path, response);
    if (!value.is_object())
        throw missingKey(path, response);
    return value;
}

// A charge list answer is bounded before it is parsed: a page of charges is some tens
// of kilobytes and nests a few levels deep. A deeper one would reach the recursion of
// the JSON copy and dump.
constexpr std::size_t maxListBytes = 4u * 1024 * 1024;
constexpr int maxListDepth = 16;
constexpr int listPageSize = 100;
// Past this many pages of charges over a few days, the list is not the API's.
constexpr int maxListPages = 20;
// The most efiboleto.total (DECIMAL(15,2)) holds, in cents.
constexpr std::int64_t maxCents = 999'999'999'999'999;

// what: the answer as the user reads it ("a lista de cobranças").
Json boundedList(const RestResponse& response, const QString& what = QStringLiteral("a lista de cobranças"))
{
    if (response.body.size() > maxListBytes || !response.nestsWithin(maxListDepth))
        throw HttpError(QStringLiteral("Resposta inválida da API EFI: %1 passa do tamanho ou do aninhamento esperado.")
                            .arg(what),
                        detailOf(response, false));
    return response.jsonObject();
}

// An amount in cents: an integer from 0 to what the table holds. A number beyond
// 64 bits, or a negative one, is no amount (2^64-1 would otherwise read as -1).
std::int64_t centsAt(const Json& root, const QString& path, const RestResponse& response)
{
    const Json& value = valueAt(root, path, response);
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::uint64_t(maxCents))
        return value.get<std::int64_t>();
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        const std::int64_t cents = value.get<std::int64_t>();
        if (cents >= 0 && cents <= maxCents)
            return cents;
    }
    throw missingKey(path, response);
}

// A request body written straight into its text, for the bodies sent with every charge
// of a run: the keys and punctuation are the code's own, in the order the API
// documents, and every value goes through the JSON library's serializer (its escaping
// included), so the bytes are those dump() gives for the same ordered object, without
// building that object first.
class BodyWriter {
public:
    explicit BodyWriter(std::string& out)
        : m_out(out), m_serializer(nlohmann::detail::output_adapter<char>(out), ' ')
    {
    }
    // JSON text of the code's own: keys and punctuation.
    BodyWriter& raw(std::string_view json)
    {
        m_out.append(json);
        return *this;
    }
    BodyWriter& text(const QString& value)
    {
        const QByteArray bytes = value.toUtf8();  // as QString::toStdString gives them
        m_text.get_ref<std::string&>().assign(bytes.constData(), std::size_t(bytes.size()));
        m_serializer.dump(m_text, false, false, 0);
        return *this;
    }
    BodyWriter& integer(std::int64_t value)
    {
        m_number = value;
        m_serializer.dump(m_number, false, false, 0);
        return *this;
    }

private:
    std::string& m_out;
    nlohmann::detail::serializer<OrderedJson> m_serializer;
    OrderedJson m_text = std::string();  // kept, so its text reuses its storage
    OrderedJson m_number;
};

// The members an answer is read for, named by their dotted paths of keys from the top
// object, each path's parent listed before it ("data", "data.pix", "data.pix.qrcode").
// Members of arrays are never asked for. Made once for each kind of answer.
class AnswerPaths {
public:
    static constexpr int none = -1;

    explicit AnswerPaths(std::initializer_list<std::string_view> paths)
    {
        for (const std::string_view path : paths) {
            const std::size_t dot = path.rfind('.');
            Path entry{path.substr(dot == std::string_view::npos ? 0 : dot + 1), none};
            if (dot != std::string_view::npos) {
                const auto parent = std::find(paths.begin(), paths.end(), path.substr(0, dot));
                if (parent == paths.end() || parent >= paths.begin() + m_paths.size())
                    throw std::logic_error("an answer path's parent must be listed before it");
                entry.parent = int(parent - paths.begin());
            }
            m_paths.push_back(entry);
        }
    }
    std::size_t size() const { return m_paths.size(); }
    // The path of the member key of the member parent (none: of the top object).
    int child(int parent, std::string_view key) const
    {
        for (std::size_t i = 0; i < m_paths.size(); ++i)
            if (m_paths[i].parent == parent && m_paths[i].key == key)
                return int(i);
        return none;
    }
    // Whether path is ancestor itself or a path beneath it.
    bool isWithin(int path, int ancestor) const
    {
        for (; path != none; path = m_paths[std::size_t(path)].parent)
            if (path == ancestor)
                return true;
        return false;
    }
    // The index of a path, which must be listed, from the member under (none: the top).
    std::size_t indexOf(std::string_view path, int under = none) const
    {
        int found = under;
        for (std::size_t start = 0; start <= path.size();) {
            const std::size_t dot = std::min(path.find('.', start), path.size());
            found = child(found, path.substr(start, dot - start));
            if (found == none)
                throw std::logic_error("an answer path not listed");
            start = dot + 1;
        }
        return std::size_t(found);
    }

private:
    struct Path {
        std::string_view key;
        int parent;
    };
    std::vector<Path> m_paths;
};

// The members of an answer, taken in one pass over its text without building its
// tree, and read as the tree would have them: a key given twice counts by its last
// value, which replaces whatever an earlier one held beneath it.
class AnswerMembers : public nlohmann::json_sax<Json> {
public:
    enum class Kind { Missing, Text, Signed, Unsigned, Object, Other };
    struct Member {
        Kind kind = Kind::Missing;
        std::string text;
        std::int64_t integer = 0;
        std::uint64_t unsignedInteger = 0;
    };

    // paths must outlive the reader.
    explicit AnswerMembers(const AnswerPaths& paths) : m_paths(paths), m_members(paths.size()) {}

    // Whether text is JSON whose top value is an object; the members are read from it.
    bool read(const std::string& text)
    {
        for (Member& member : m_members)
            member.kind = Kind::Missing;
        m_depth = 0;
        m_arrays = 0;
        m_started = false;
        m_isObject = false;
        return Json::sax_parse(text, this) && m_isObject;
    }
    // The member at path from the member under (none: the top).
    const Member& member(std::string_view path, int under = AnswerPaths::none) const
    {
        return m_members[m_paths.indexOf(path, under)];
    }

    bool null() override { return other(); }
    bool boolean(bool) override { return other(); }
    bool number_integer(number_integer_t value) override
    {
        if (Member* member = found(Kind::Signed))
            member->integer = value;
        return true;
    }
    bool number_unsigned(number_unsigned_t value) override
    {
        if (Member* member = found(Kind::Unsigned))
            member->unsignedInteger = value;
        return true;
    }
    bool number_float(number_float_t, const string_t&) override { return other(); }
    bool string(string_t& value) override
    {
        if (Member* member = found(Kind::Text))
            member->text.assign(value);
        return true;
    }
    bool binary(binary_t&) override { return other(); }
    bool start_object(std::size_t) override
    {
        if (!m_started)
            m_isObject = true;
        found(Kind::Object);
        return enter(false);
    }
    bool key(string_t& name) override
    {
        if (m_arrays > 0 || m_depth > maxDepth)
            return true;
        const int parent = m_depth == 1 ? AnswerPaths::none : m_path[m_depth - 1];
        int& path = m_path[m_depth];
        path = m_depth > 1 && parent == AnswerPaths::none ? AnswerPaths::none : m_paths.child(parent, name);
        // A key given again: what its earlier value held is gone.
        if (path != AnswerPaths::none)
            for (std::size_t i = 0; i < m_members.size(); ++i)
                if (m_paths.isWithin(int(i), path))
                    m_members[i].kind = Kind::Missing;
        return true;
    }
    bool end_object() override { return leave(false); }
    bool start_array(std::size_t) override
    {
        other();
        return enter(true);
    }
    bool end_array() override { return leave(true); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    static constexpr int maxDepth = 8;

    // A value of a kind never asked for; parsing goes on.
    bool other()
    {
        found(Kind::Other);
        return true;
    }
    // The member just keyed when it is asked for, now of kind; nullptr otherwise.
    Member* found(Kind kind)
    {
        m_started = true;
        if (m_arrays > 0 || m_depth == 0 || m_depth > maxDepth || m_path[m_depth] == AnswerPaths::none)
            return nullptr;
        Member& member = m_members[std::size_t(m_path[m_depth])];
        member.kind = kind;
        return &member;
    }
    bool enter(bool array)
    {
        m_started = true;
        if (array || m_arrays > 0)
            ++m_arrays;
        else
            ++m_depth;
        return true;
    }
    bool leave(bool array)
    {
        if (array || m_arrays > 0)
            --m_arrays;
        else
            --m_depth;
        return true;
    }

    const AnswerPaths& m_paths;
    std::vector<Member> m_members;
    std::array<int, maxDepth + 1> m_path{};  // per object depth, the path of the member being read
    int m_depth = 0;   // objects entered from the top, outside arrays
    int m_arrays = 0;  // arrays entered, and everything entered within one
    bool m_started = false;
    bool m_isObject = false;
};

// The members of a charge, by their paths within it, as a found charge's tree holds them.
struct TreeMembers {
    const Json& data;
    const RestResponse& response;

    QString text(const char* path) const { return textAt(data, QString::fromLatin1(path), response); }
    std::int64_t integer(const char* path) const { return integerAt(data, QString::fromLatin1(path), response); }
    std::int64_t cents(const char* path) const { return centsAt(data, QString::fromLatin1(path), response); }
};

// What the one-step answer is read for: its data object and the charge's members in it.
const AnswerPaths& chargeAnswerPaths()
{
    static const AnswerPaths paths{
        "data",      "data.barcode",   "data.pix",       "data.pix.qrcode", "data.pix.qrcode_image",
        "data.link", "data.pdf",       "data.pdf.charge", "data.expire_at", "data.charge_id",
        "data.status", "data.total"};
    return paths;
}

// The same members as read from the one-step answer's text, with the same checks.
struct ReadMembers {
    const AnswerMembers& answer;
    const RestResponse& response;

    QString text(const char* path) const
    {
        const auto& found = member(path);
        if (found.kind != AnswerMembers::Kind::Text)
            throw missingKey(QString::fromLatin1(path), response);
        return QString::fromStdString(found.text);
    }
    std::int64_t integer(const char* path) const
    {
        const auto& found = member(path);
        if (found.kind == AnswerMembers::Kind::Signed)
            return found.integer;
        if (found.kind == AnswerMembers::Kind::Unsigned)
            return static_cast<std::int64_t>(found.unsignedInteger);  // as the tree's get<std::int64_t>()
        throw missingKey(QString::fromLatin1(path), response);
    }
    // An amount in cents, as centsAt takes it.
    std::int64_t cents(const char* path) const
    {
        const auto& found = member(path);
        if (found.kind == AnswerMembers::Kind::Unsigned && found.unsignedInteger <= std::uint64_t(maxCents))
            return static_cast<std::int64_t>(found.unsignedInteger);
        if (found.kind == AnswerMembers::Kind::Signed && found.integer >= 0 && found.integer <= maxCents)
            return found.integer;
        throw missingKey(QString::fromLatin1(path), response);
    }

private:
    const AnswerMembers::Member& member(const char* path) const
    {
        static const int data = int(chargeAnswerPaths().indexOf("data"));
        return answer.member(path, data);
    }
};

} // namespace

TModelEFIBoleto::TModelEFIBoleto(TEFIBoleto& aEntity, EfiSettings efi, common::HttpSettings http,
                                 const DbSettings& db, DocumentOpener* opener)
    : FEntity(aEntity),
      m_connection(std::make_shared<TModelConnectionsComponentsUniDac>(db)),
      FDAO(std::make_shared<TModelDAOEFIBoleto>(m_connection, &aEntity)),
      m_efi(std::move(efi)), m_client(std::move(http)), m_opener(opener),
      m_clock([] { return QDateTime::currentDateTime(); }),
      // The token is taken before the intent: only the charge's own request follows it.
      m_chargeDuration{std::chrono::milliseconds(m_client.settings().timeoutMs), CallDuration::defaultMargin}
{
}

TModelEFIBoleto::TModelEFIBoleto(TEFIBoleto& aEntity, const InstallationSettings& settings, DocumentOpener* opener)
    : TModelEFIBoleto(aEntity, settings.efi(), settings.http(), settings.database(), opener)
{
    m_chargeDuration = CallDuration::of(m_chargeDuration.timeout, settings);
}

std::shared_ptr<iEFIBoleto> TModelEFIBoleto::New(TEFIBoleto& aEntity, const InstallationSettings& settings,
                                                 DocumentOpener* opener)
{
    return std::make_shared<TModelEFIBoleto>(aEntity, settings, opener);
}

void TModelEFIBoleto::setClock(Clock clock)
{
    m_clock = std::move(clock);
    FDAO->setClock(m_clock);
}

RestResponse TModelEFIBoleto::send(const std::string& method, const QString& path, const QString* token,
                                   const std::string* jsonBody, bool once)
{
    if (m_efi.apiUrl.isEmpty())
        throw ValidationError(QStringLiteral("Endereço da API EFI não configurado."),
                              QStringLiteral("[EFI] ApiUrl is empty in Carvomel.ini"));
    // Empty credentials would still be sent, and the refusal would only say the token
    // was not given; name the settings to fill instead, before anything goes out.
    if (!token) {
        QStringList missing;
        if (m_efi.clientId.isEmpty())
            missing << m_efi.clientIdSetting;
        if (m_efi.clientSecret.isEmpty())
            missing << m_efi.clientSecretSetting;
        if (!missing.isEmpty())
            throw ValidationError(QStringLiteral("Credenciais da API EFI não configuradas: preencha %1 em Carvomel.ini.")
                                      .arg(missing.join(QStringLiteral(" e "))));
    }
    RestRequest request(m_client);
    request.service(service).baseUrl(m_efi.apiUrl).resource(path);
    if (token)
        request.bearer(*token);
    else
        request.basicAuth(m_efi.clientId, m_efi.clientSecret);
    if (jsonBody)
        request.contentType(QStringLiteral("application/json")).body(*jsonBody);
    if (once)
        request.sendsOnce();
    return request.send(method);
}

QString TModelEFIBoleto::getToken()
{
    static const std::string body = R"({"grant_type":"client_credentials"})";
    FResponse = send("POST", QStringLiteral("/v1/authorize"), nullptr, &body);
    // Wrong credentials come back as an answer without a token; its body stays out of
    // the log, since a good answer carries the token itself.
    static const AnswerPaths tokenPath{"access_token"};
    AnswerMembers answer(tokenPath);
    if (!answer.read(FResponse.body) || answer.member("access_token").kind != AnswerMembers::Kind::Text)
        throw HttpError(QStringLiteral("Não foi possível obter o token de acesso da API EFI."),
                        detailOf(FResponse, false));
    return QString::fromStdString(Json(answer.member("access_token").text).dump());
}

QString TModelEFIBoleto::bearerToken()
{
    return getToken().remove(u'"');
}

QString TModelEFIBoleto::getBody()
{
    return QString::fromStdString(chargeBody());
}

std::string TModelEFIBoleto::chargeBody()
{
    // The entity's getters are called in the order of the body's members, so an
    // unusable field raises as it always did.
    TEFIBoleto& e = FEntity;
    if (e.TIPOBOLETO().isEmpty())
        e.TIPOBOLETO(defaultKind);
    std::string body;
    body.reserve(1024);
    BodyWriter json(body);
    json.raw(R"({"items":[{"name":)").text(e.TIPOBOLETO()).raw(R"(,"value":)").integer(e.TOTAL().cents());
    json.raw(R"(,"amount":1}],"payment":{"banking_billet":{"customer":{"name":)").text(e.Nome());
    // Up to 11 characters is a person's CPF; a CNPJ, or a CPF typed with its
    // punctuation, goes as a company.
    if (e.CPF().size() < 12)
        json.raw(R"(,"cpf":)").text(e.CPF());
    else
        json.raw(R"(,"juridical_person":{"corporate_name":)").text(e.Nome()).raw(R"(,"cnpj":)").text(e.CPF()).raw("}");
    if (e.Email().isEmpty())
        e.Email(m_efi.fallbackEmail);
    json.raw(R"(,"email":)").text(e.Email()).raw(R"(,"phone_number":)").text(e.TELEFONE());
    json.raw(R"(,"address":{"street":)").text(e.Logradouro()).raw(R"(,"number":)").text(e.Numero());
    json.raw(R"(,"neighborhood":)").text(e.Bairro()).raw(R"(,"zipcode":)").text(e.Cep());
    json.raw(R"(,"city":)").text(e.Municipio()).raw(R"(,"complement":)").text(e.Complemento());
    json.raw(R"(,"state":)").text(e.UF()).raw("}}");
    json.raw(R"(,"expire_at":)").text(BrFormat::dateIso(BrFormat::parseDate(e.VENCIMENTO())));
    json.raw(R"(,"configurations":{"fine":200,"interest":33},"message":)").text(e.MENSAGEM()).raw("}}");
    // EFI keeps our reference with the charge: what finds it when the answer is lost.
    if (!m_customId.isEmpty())
        json.raw(R"(,"metadata":{"custom_id":)").text(m_customId).raw("}");
    json.raw("}");
    return body;
}

iEFIBoleto& TModelEFIBoleto::charge()
{
    return charge(ChargeStoredWith());
}

iEFIBoleto& TModelEFIBoleto::charge(const ChargeStoredWith& alsoStore)
{
    const QString token = bearerToken();
    const std::string body = chargeBody();
    FResponse = send("POST", QStringLiteral("/v1/charge/one-step"), &token, &body, true);
    if (FResponse.status != 200)
        throw HttpError(FEntity.Nome() + u' ' + FResponse.content(), detailOf(FResponse));
    return storeCharge(alsoStore);
}

iEFIBoleto& TModelEFIBoleto::charge(const QString& customId, const std::function<void()>& beforeSend,
                                     const ChargeStoredWith& alsoStore)
{
    const QString token = bearerToken();
    m_customId = customId;
    const auto sent = qScopeGuard([this] { m_customId.clear(); });
    const std::string body = chargeBody();
    beforeSend();
    FResponse = send("POST", QStringLiteral("/v1/charge/one-step"), &token, &body, true);
    if (FResponse.status >= 400 && FResponse.status < 500)
        throw ChargeRefused(FEntity.Nome() + u' ' + FResponse.content(), detailOf(FResponse));
    // Any other answer cannot tell whether the charge was made: said, not quoted.
    if (FResponse.status != 200)
        throw HttpError(FEntity.Nome() + QStringLiteral(": ") + answered(FResponse), detailOf(FResponse));
    try {
        return storeCharge(alsoStore);
    } catch (const ClaimLost&) {
        throw;  // another console recorded the charge: it is stored, not missing
    } catch (const Error& e) {
        throw ChargeNotStored(e.message(), e.detail());
    }
}

bool TModelEFIBoleto::storeFoundCharge(const QString& customId, const QDate& from, const QDate& to,
                                       const SentFacts& sent, const ChargeStoredWith& alsoStore)
{
    const auto param = [](const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); };
    // By our reference alone: the payer's document may have been corrected since the
    // charge was sent. The reference is matched again in the answer, as a filter the
    // API does not honour lists other charges; then every page is read.
    const QString query = QStringLiteral("/v1/charges?charge_type=billet&begin_date=%1&end_date=%2&custom_id=%3"
                                         "&limit=%4&page=")
                              .arg(param(BrFormat::dateIso(from)), param(BrFormat::dateIso(to)), param(customId))
                              .arg(listPageSize);
    std::optional<Json> found;
    RestResponse foundIn;
    QStringList ours;  // the charge numbers listed under our reference
    for (int page = 1;; ++page) {
        if (page > maxListPages)
            throw HttpError(QStringLiteral("A consulta de cobranças da EFI passou de %1 páginas sem terminar.")
                                .arg(maxListPages),
                            detailOf(FResponse, false));
        const QString token = bearerToken();
        FResponse = send("GET", query + QString::number(page), &token, nullptr);
        if (FResponse.status != 200)
            throw HttpError(QStringLiteral("A consulta de cobranças da EFI falhou: ") + answered(FResponse),
                            detailOf(FResponse));
        const Json answer = boundedList(FResponse);
        const Json& list = valueAt(answer, QStringLiteral("data"), FResponse);
        if (!list.is_array())
            throw missingKey(QStringLiteral("data"), FResponse);
        for (const Json& charge : list) {
            if (!charge.is_object())
                throw missingKey(QStringLiteral("data"), FResponse);
            const auto id = charge.find("custom_id");
            if (id == charge.end() || !id->is_string() || QString::fromStdString(id->get<std::string>()) != customId)
                continue;
            ours << QString::number(integerAt(charge, QStringLiteral("charge_id"), FResponse));
            if (!found) {
                found = charge;
                foundIn = FResponse;
            }
        }
        if (list.size() < std::size_t(listPageSize))
            break;
    }
    if (!found)
        return false;
    FResponse = std::move(foundIn);
    if (ours.size() > 1)
        throw ChargeDiffers(QStringLiteral("A EFI tem %1 cobranças com a referência %2: %3. Nada foi gravado.")
                                .arg(ours.size())
                                .arg(customId, ours.join(QStringLiteral(", "))),
                            detailOf(FResponse, false));

    // What EFI holds, read whole and in range before it is compared or stored. EFI's
    // list need not carry the payer nor the due date (a listed charge gives its number,
    // status, total, reference and payment details): where it lacks one, the charge's
    // own detail, which carries them all, is what is compared and stored.
    const std::int64_t chargeId = integerAt(*found, QStringLiteral("charge_id"), FResponse);
    // Whether the charge carries a value (null is none) at the path of keys.
    const auto carries = [](const Json& charge, std::initializer_list<const char*> path) {
        const Json* node = &charge;
        for (const char* key : path) {
            if (!node->is_object())
                return false;
            const auto at = node->find(key);
            if (at == node->end() || at->is_null())
                return false;
            node = &*at;
        }
        return true;
    };
    const bool lacksPayer = !sent.document.isEmpty() && !carries(*found, {"customer"});
    const bool lacksDue = !carries(*found, {"payment", "banking_billet", "expire_at"});
    if (lacksPayer || lacksDue)
        found = chargeDetail(chargeId, customId);
    const Json& charge = *found;
    const Json& billet = objectAt(charge, QStringLiteral("payment.banking_billet"), FResponse);
    const std::int64_t total = centsAt(charge, QStringLiteral("total"), FResponse);
    const QDate due = QDate::fromString(textAt(billet, QStringLiteral("expire_at"), FResponse), Qt::ISODate);
    if (!due.isValid())
        throw missingKey(QStringLiteral("payment.banking_billet.expire_at"), FResponse);
    // The payer is compared only with a document that was sent.
    QString payer;
    if (!sent.document.isEmpty()) {
        const Json& customer = objectAt(charge, QStringLiteral("customer"), FResponse);
        payer = customer.contains("juridical_person")
                    ? textAt(customer, QStringLiteral("juridical_person.cnpj"), FResponse)
                    : textAt(customer, QStringLiteral("cpf"), FResponse);
    }
    const auto digits = [](const QString& document) {
        QString only;
        for (const QChar c : document)
            if (c.isDigit())
                only += c;
        return only;
    };
    const bool differs = (sent.amount && sent.amount->cents() != total) ||
                         (sent.due.isValid() && sent.due != due) ||
                         (!sent.document.isEmpty() && digits(sent.document) != digits(payer));
    if (differs) {
        const auto side = [](const QString& amount, const QDate& date, const QString& document) {
            return QStringLiteral("R$ %1, vencimento %2, pagador %3").arg(amount, BrFormat::date(date), document);
        };
        throw ChargeDiffers(
            QStringLiteral("A EFI tem a cobrança %1 com a referência %2, mas diferente do que foi enviado: enviado %3; "
                           "na EFI %4. Nada foi gravado.")
                .arg(ours.front(), customId,
                     side(sent.amount ? BrFormat::money(*sent.amount) : QStringLiteral("?"), sent.due, sent.document),
                     side(BrFormat::money(Money::fromCents(total)), due, payer)),
            detailOf(FResponse, false));
    }

    // The row takes the boleto's parts as the one-step answer gives them.
    Json data = Json::object();
    for (const char* key : {"barcode", "pix", "link", "pdf", "expire_at"})
        if (const auto part = billet.find(key); part != billet.end())
            data[key] = *part;
    data["charge_id"] = chargeId;
    data["status"] = valueAt(charge, QStringLiteral("status"), FResponse);
    data["total"] = total;
    storeChargeData(TreeMembers{data, FResponse}, alsoStore);
    return true;
}

nlohmann::json TModelEFIBoleto::chargeDetail(std::int64_t chargeId, const QString& customId)
{
    const QString token = bearerToken();
    FResponse = send("GET", QStringLiteral("/v1/charge/%1").arg(chargeId), &token, nullptr);
    if (FResponse.status != 200)
        throw HttpError(QStringLiteral("A consulta da cobrança %1 na EFI falhou: ").arg(chargeId) + answered(FResponse),
                        detailOf(FResponse));
    // Bounded as the list is: the detail is one charge of it.
    const Json answer = boundedList(FResponse, QStringLiteral("a cobrança %1").arg(chargeId));
    Json data = objectAt(answer, QStringLiteral("data"), FResponse);
    // The detail of another charge, or one without our reference, tells nothing of ours.
    if (integerAt(data, QStringLiteral("charge_id"), FResponse) != chargeId)
        throw missingKey(QStringLiteral("data.charge_id"), FResponse);
    if (textAt(data, QStringLiteral("custom_id"), FResponse) != customId)
        throw missingKey(QStringLiteral("data.custom_id"), FResponse);
    return data;
}

iEFIBoleto& TModelEFIBoleto::insertCharge()
{
    return storeCharge(ChargeStoredWith());
}

iEFIBoleto& TModelEFIBoleto::storeCharge(const ChargeStoredWith& alsoStore)
{
    // Each charge of a run stores its answer: it is read for the charge's members
    // alone, in one pass, with the same checks as the tree of a found charge.
    AnswerMembers answer(chargeAnswerPaths());
    if (!answer.read(FResponse.body))
        throw FResponse.notAnObject();
    if (answer.member("data").kind != AnswerMembers::Kind::Object)
        throw missingKey(QStringLiteral("data"), FResponse);
    storeChargeData(ReadMembers{answer, FResponse}, alsoStore);
    return *this;
}

template <class Members>
void TModelEFIBoleto::storeChargeData(const Members& data, const ChargeStoredWith& alsoStore)
{
    // Everything is read before anything changes: a short answer leaves the entity
    // and the table as they were.
    const QString barcode = data.text("barcode");
    const QString qrcode = data.text("pix.qrcode");
    const QString qrcodeImage = data.text("pix.qrcode_image");
    const QString link = data.text("link");
    const QString pdf = data.text("pdf.charge");
    const QString expireAt = data.text("expire_at");
    const std::int64_t chargeId = data.integer("charge_id");
    const QString status = data.text("status");
    const std::int64_t total = data.cents("total");
    if (chargeId < 0 || chargeId > std::numeric_limits<int>::max())
        throw missingKey(QStringLiteral("charge_id"), FResponse);

    FEntity.CODIGO_BARRAS(barcode)
        .QRCODE(qrcode)
        .QRCODE_IMG(qrcodeImage)
        .LINK(link)
        .PDF(pdf)
        // The build's message, which the next charge of the entity sends.
        .MENSAGEM(m_efi.chargeMessage)
        .VENCIMENTO(expireAt)
        .NUMERO_COBRANCA(static_cast<int>(chargeId))
        .STATUS(status)
        .TOTAL(Money::fromCents(total))
        .BANCO(QStringLiteral("EFI"));
    FDAO->Insert(alsoStore);
}

iEFIBoleto& TModelEFIBoleto::getCharge()
{
    const QString token = bearerToken();
    FResponse = send("GET", QStringLiteral("/v1/charge/%1").arg(FEntity.NUMERO_COBRANCA()), &token, nullptr);
    if (FResponse.status != 200)
        throw HttpError(FResponse.content(), detailOf(FResponse));
    const Json answer = FResponse.jsonObject();
    const Json& data = objectAt(answer, QStringLiteral("data"), FResponse);
    const QString status = textAt(data, QStringLiteral("status"), FResponse);
    joData = data;
    return paymentCheck(status);
}

iEFIBoleto& TModelEFIBoleto::paymentCheck(const QString& Status)
{
    if (Status != QLatin1String("paid"))
        return *this;
    const std::int64_t total = centsAt(joData, QStringLiteral("total"), FResponse);
    const QString expireAt = textAt(joData, QStringLiteral("payment.banking_billet.expire_at"), FResponse);

    FEntity.STATUS(Status).VENCIMENTO(expireAt).TOTAL(Money::fromCents(total));
    // The charge's row turning from open to paid takes the payment into the books, and
    // the due-date move and the payment record go with it in one transaction: a check
    // that runs again (here or on another console) finds the row paid and changes
    // nothing, and a failure midway, a lost connection included, writes nothing.
    Transaction transaction(m_connection->connection());
    if (!FDAO->UpdateIfOpen())
        return *this;
    if (FEntity.TIPOBOLETO() == purchaseKind) {
        transaction.commit();
        return *this;
    }

    FDAOVencimento = std::make_shared<TModelDAOVencimentoBoleto>(m_connection);
    FDAOVencimento->This().CNPJ(FEntity.CPF());
    FDAOVencimento->Update();

    FDAOControleVendas = std::make_shared<TModelControleVendas>(m_connection);
    FDAOControleVendas->This()
        .CNPJCLIENTE(FEntity.CPF())
        .DATASITUACAO(m_clock().date())
        .FORMAPAGAMENTO(QStringLiteral("BOLETO EFI"))
        .NUMEROBOLETO(QString::number(FEntity.NUMERO_COBRANCA()))
        .RAZAO(FEntity.Nome())
        .VALORMES(FEntity.TOTAL());
    FDAOControleVendas->Insert();
    transaction.commit();
    return *this;
}

std::shared_ptr<IEFIBoletoPrint> TModelEFIBoleto::print()
{
    if (!FEFIPrint)
        FEFIPrint = std::make_shared<TModelEFIBoletoPrint>(FEntity, m_efi, m_client.settings(), m_opener);
    return FEFIPrint;
}

iEFIBoleto& TModelEFIBoleto::sendEmail()
{
    const QString token = bearerToken();
    if (FEntity.Email().isEmpty())
        return *this;
    std::string body;
    BodyWriter(body).raw(R"({"email":)").text(FEntity.Email()).raw("}");
    FResponse = send("POST", QStringLiteral("/v1/charge/%1/billet/resend").arg(FEntity.NUMERO_COBRANCA()), &token,
                     &body);
    // A refused re-send means the payer never gets the boleto: say so rather than
    // let the batch report success.
    if (FResponse.status != 200)
        throw HttpError(FEntity.Nome() + u' ' + FResponse.content(), detailOf(FResponse));
    return *this;
}

iEFIBoleto& TModelEFIBoleto::cancel()
{
    const QString token = bearerToken();
    FResponse = send("PUT", QStringLiteral("/v1/charge/%1/cancel").arg(FEntity.NUMERO_COBRANCA()), &token, nullptr,
                     true);
    if (FResponse.status != 200)
        throw HttpError(FResponse.content(), detailOf(FResponse));
    return *this;
}
