/*
 * Builds the service lookup's query and reads a code's description from servicos_nfse, then checks
 * the item dialog's typed fields and turns an accepted form into a draft line. The checks stop at
 * the first failing field. Because line parses quantity and value without catching, a form must
 * pass check before line is called, or text that is no number throws there.
 */
#include "NFSeServiceCatalog.h"

#include "core/Errors.h"

namespace {

// Text that is no number counts as zero, so it meets the "above zero" check.
Decimal4 numberOrZero(const QString& text)
{
    try {
        return Decimal4::parse(text);
    } catch (const ConversionError&) {
        return {};
    }
}

} // namespace

namespace ServiceCatalog {

Statement listStatement(const QString& busca)
{
    Statement s{QStringLiteral("SELECT id, codigo_servico, descricao FROM servicos_nfse"), {}};
    const QString text = busca.trimmed();
    if (!text.isEmpty()) {
        // The search text is wrapped in % on both sides, so it matches anywhere in the
        // description, and the ESCAPE clause lets a typed wildcard match itself.
        s.sql += QStringLiteral(" WHERE descricao LIKE :busca ESCAPE '!'");
        s.params.emplace_back(QStringLiteral(":busca"), QString(u'%' + DbConnection::likeLiteral(text) + u'%'));
    }
    // The id breaks ties between equal descriptions, so the list order is stable.
    s.sql += QStringLiteral(" ORDER BY descricao, id");
    return s;
}

std::optional<QString> description(DbConnection& db, const QString& codigo)
{
    // When a code appears more than once, the row with the lowest id wins; an invalid result means
    // the code is unknown.
    const QVariant found = db.scalar(QStringLiteral("SELECT descricao FROM servicos_nfse WHERE codigo_servico ="
                                                    " :codigo ORDER BY id LIMIT 1"),
                                     {{QStringLiteral(":codigo"), codigo.trimmed()}});
    return found.isValid() ? std::optional<QString>(found.toString()) : std::nullopt;
}

} // namespace ServiceCatalog

namespace ServiceItemChecks {

std::optional<ServiceItemProblem> check(const ServiceItemForm& form)
{
    using Field = ServiceItemProblem::Field;
    if (form.codigo.trimmed().isEmpty())
        return ServiceItemProblem{Field::Codigo, QStringLiteral("Informe o código do serviço!")};
    if (form.descricao.trimmed().isEmpty())
        return ServiceItemProblem{Field::Descricao,
                                  QStringLiteral("A descrição do serviço não pode ficar em branco!")};
    // Quantities like "abc", "0" or "-2" all fail here the same way.
    if (numberOrZero(form.quantidade) <= Decimal4())
        return ServiceItemProblem{Field::Quantidade, QStringLiteral("Informe uma quantidade válida!")};
    if (numberOrZero(form.valor) <= Decimal4())
        return ServiceItemProblem{Field::Valor, QStringLiteral("Informe um valor válido!")};
    return std::nullopt;
}

NFSeDraftLine line(const ServiceItemForm& form)
{
    return NFSeDraftLine::make(form.codigo, form.descricao, Decimal4::parse(form.quantidade), Decimal4::parse(form.valor));
}

} // namespace ServiceItemChecks
