#pragma once
// The service catalogue (servicos_nfse) as the item dialog and the service lookup use
// it, and the item dialog's checks. The console only reads the catalogue. Throws
// DbError.
#include "NFSeDraft.h"

#include <QString>

#include <optional>

namespace ServiceCatalog {

// The lookup's list: id, codigo_servico, descricao, by description; with a search
// text (trimmed, matched literally) only descriptions containing it.
Statement listStatement(const QString& busca);

// The description of the code (trimmed, exact match); none when the catalogue does
// not know it.
std::optional<QString> description(DbConnection& db, const QString& codigo);
inline const QString notFoundMessage = QStringLiteral("Serviço não encontrado para o código informado!");
inline const QString nothingChosenMessage = QStringLiteral("Nenhum serviço selecionado!");

} // namespace ServiceCatalog

// The item dialog's fields as typed.
struct ServiceItemForm {
    QString codigo;
    QString descricao;
    QString quantidade;
    QString valor;
    bool operator==(const ServiceItemForm&) const = default;
};

// The first check that fails, in the dialog's order, with the field to focus.
struct ServiceItemProblem {
    enum class Field { Codigo, Descricao, Quantidade, Valor };
    Field field;
    QString message;
    bool operator==(const ServiceItemProblem&) const = default;
};

namespace ServiceItemChecks {

// Code and description not blank, quantity and value above zero (a text that is no
// number counts as zero).
std::optional<ServiceItemProblem> check(const ServiceItemForm& form);
// The line the editor adds from an accepted form (code and description as typed).
NFSeDraftLine line(const ServiceItemForm& form);

} // namespace ServiceItemChecks
