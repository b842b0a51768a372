#pragma once
// The national holidays (`feriados`): the register's list, save and deletion, and the
// download of the current year's holidays from the public holiday service that runs
// after each login. The download never reports a failure to the user: it ends at the
// first one, keeps what it inserted, and says why in its result for the log.
#include "rules/CompanyList.h"
#include "connection/DbConnection.h"

#include "common/HttpClient.h"

#include <QDate>
#include <QString>

#include <optional>

struct FeriadoForm {
    std::optional<int> codigo;  // none while a holiday is being added
    QDate dataFeriado;          // invalid when the date edit is empty
    QString descricao;
};

namespace HolidayRegister {

// Every column of `feriados`, no order.
Statement listStatement();
// Throws ValidationError for a missing date or description, DbError when refused.
int save(DbConnection& db, const FeriadoForm& form);
// Throws ValidationError when there is no current row (codigo empty), DbError.
void remove(DbConnection& db, std::optional<int> codigo);

} // namespace HolidayRegister

struct HolidayDownloadResult {
    int year = 0;
    int inserted = 0;
    QString failure;  // empty when the whole answer was read; the cause otherwise
};

class HolidayDownload {
public:
    // baseUrl: scheme and host of the holiday service, without a trailing slash.
    HolidayDownload(QString baseUrl, common::HttpSettings http);

    // AtualizarFeriadosBrasilAPI: the year comes from the database server's clock, a
    // failure to read it is a DbError; every later failure ends the download quietly.
    HolidayDownloadResult run(DbConnection& db) const;

    // The first `count` characters of text, never splitting a character in two.
    static QString firstCharacters(const QString& text, int count);

private:
    QString m_baseUrl;
    common::HttpSettings m_http;
};
