/*
 * Keeps the holiday table. The register's form rows are saved or deleted. HolidayDownload fetches
 * the current year's national holidays from BrasilAPI and adds each one whose date is not stored
 * yet. run takes the year from the database clock, checks every element's date and name, then
 * inserts it. Any Error raised during the download becomes a failure text in the result rather
 * than an exception.
 */
#include "rules/Holidays.h"

#include "lookups/RestRequest.h"
#include "lookups/TextChecks.h"

#include <nlohmann/json.hpp>

namespace {

// `descricao` holds 100 characters; longer names are cut, never refused.
constexpr int descricaoLength = 100;

QDate isoDate(const std::string& text)
{
    // "YYYY-MM-DD", possibly followed by a time; anything else is no date.
    const QString value = QString::fromStdString(text);
    const QDate date = QDate::fromString(value.left(10), QStringLiteral("yyyy-MM-dd"));
    // "2025-04-21" and "2025-04-21T00:00" are accepted; "2025-04-21 10:00" is not.
    if (!date.isValid() || (value.size() > 10 && value[10] != u'T'))
        return {};
    return date;
}

const nlohmann::json& stringField(const nlohmann::json& element, const char* key)
{
    // A missing or non-string field raises an HttpError, which run turns into its failure text.
    if (!element.is_object() || !element.contains(key) || !element.at(key).is_string())
        throw HttpError(QStringLiteral("Feriado sem \"%1\" na resposta.").arg(QLatin1String(key)));
    return element.at(key);
}

} // namespace

namespace HolidayRegister {

Statement listStatement()
{
    return {QStringLiteral("SELECT * FROM feriados"), {}};
}

int save(DbConnection& db, const FeriadoForm& form)
{
    if (!form.dataFeriado.isValid())
        throw ValidationError(QStringLiteral("O campo Data Feriado deve ser preenchido."));
    if (form.descricao.trimmed().isEmpty())
        throw ValidationError(QStringLiteral("O campo Descrição deve ser preenchido."));
    const SqlParams values{{QStringLiteral(":data"), form.dataFeriado}, {QStringLiteral(":descricao"), form.descricao}};
    // No codigo means a new row, and the id from the insert is returned; otherwise the row is
    // updated and its own codigo returned.
    if (!form.codigo) {
        return static_cast<int>(
            db.insert(QStringLiteral("INSERT INTO feriados (data_feriado, descricao) VALUES (:data, :descricao)"),
                      values));
    }
    SqlParams params = values;
    params.emplace_back(QStringLiteral(":codigo"), *form.codigo);
    db.exec(QStringLiteral("UPDATE feriados SET data_feriado = :data, descricao = :descricao WHERE codigo = :codigo"),
            params);
    return *form.codigo;
}

void remove(DbConnection& db, std::optional<int> codigo)
{
    // Without a selected code nothing is deleted and the user is told why.
    if (!codigo)
        throw ValidationError(QStringLiteral("Não é possível excluir: não há registro selecionado."));
    db.exec(QStringLiteral("DELETE FROM feriados WHERE codigo = :codigo"), {{QStringLiteral(":codigo"), *codigo}});
}

} // namespace HolidayRegister

HolidayDownload::HolidayDownload(QString baseUrl, common::HttpSettings http)
    : m_baseUrl(std::move(baseUrl)), m_http(std::move(http))
{
}

QString HolidayDownload::firstCharacters(const QString& text, int count)
{
    return ModelUtils::firstCharacters(text, count);
}

HolidayDownloadResult HolidayDownload::run(DbConnection& db) const
{
    HolidayDownloadResult result;
    // The server's clock, not the workstation's: every console loads the same year.
    result.year = db.scalar(QStringLiteral("SELECT YEAR(NOW())")).toInt();
    try {
        const RestResponse response = RestRequest(m_http)
                                          .service(QStringLiteral("BrasilAPI"))
                                          .baseUrl(m_baseUrl)
                                          .resource(QStringLiteral("/api/feriados/v1/") + QString::number(result.year))
                                          .get();
        // Any status but 200 ends the download before anything is inserted.
        if (response.status != 200)
            throw HttpError(QStringLiteral("Status %1 do serviço de feriados.").arg(response.status), response.url);
        // Parsing without exceptions yields a discarded value on bad JSON, which fails the array
        // check below.
        const nlohmann::json list = nlohmann::json::parse(response.body, nullptr, false);
        if (!list.is_array())
            throw HttpError(QStringLiteral("A resposta do serviço de feriados não é uma lista."), response.bodyStart());
        // There is no transaction: a bad element stops the loop, but holidays inserted before it
        // stay, and `inserted` counts them.
        for (const nlohmann::json& element : list) {
            const std::string date = stringField(element, "date").get<std::string>();
            const QString name = QString::fromStdString(stringField(element, "name").get<std::string>());
            const QDate day = isoDate(date);
            if (!day.isValid())
                throw HttpError(QStringLiteral("Data inválida na resposta: %1").arg(QString::fromStdString(date)));
            // One statement, so the check and the insert see the same table.
            result.inserted += static_cast<int>(db.exec(
                QStringLiteral("INSERT INTO feriados (data_feriado, descricao) SELECT :data, :descricao FROM DUAL "
                               "WHERE NOT EXISTS (SELECT 1 FROM feriados WHERE data_feriado = :data)"),
                {{QStringLiteral(":data"), day},
                 {QStringLiteral(":descricao"), firstCharacters(name, descricaoLength)}}));
        }
    } catch (const Error& e) {
        // The detail, when there is one, follows the message in parentheses.
        result.failure = e.message() + (e.detail().isEmpty() ? QString() : QStringLiteral(" (") + e.detail() + u')');
    }
    return result;
}
