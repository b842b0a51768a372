/*
 * Implements the person setters that validate. A checked field is assigned only after its check
 * passes, so a ValidationError leaves the old value in place. The postal code and phone never
 * raise for bad input; they fall back to the installation's values instead.
 */
#include "entities/Pessoa.h"

#include "core/Errors.h"
#include "lookups/TextChecks.h"
#include "lookups/PostalCodeLookup.h"

namespace {

// "Empty" is length zero: a text of blanks passes, as the record's edits give it.
void require(const QString& value, const QString& message)
{
    // A blank text such as " " is not empty, so it passes.
    if (value.isEmpty())
        throw ValidationError(message);
}

} // namespace

TPessoa& TPessoa::Nome(const QString& aValue)
{
    require(aValue, QStringLiteral("Preencha o nome"));
    // Assigned only after require returns, so a failed check keeps the previous name.
    FNome = aValue;
    return *this;
}

TPessoa& TPessoa::Logradouro(const QString& aValue)
{
    require(aValue, QStringLiteral("Preencha o endereço"));
    FLogradouro = aValue;
    return *this;
}

TPessoa& TPessoa::Numero(const QString& aValue)
{
    require(aValue, QStringLiteral("Preencha o numero ") + FNome);
    FNumero = aValue;
    return *this;
}

QString TPessoa::Bairro() const
{
    // The district is checked on read, not on set: a getter call on an empty district raises.
    require(FBairro, QStringLiteral("Preencha o bairro"));
    return FBairro;
}

TPessoa& TPessoa::Municipio(const QString& aValue)
{
    require(aValue, QStringLiteral("Preencha o Municipio"));
    FMuniciprio = aValue;
    return *this;
}

TPessoa& TPessoa::UF(const QString& aValue)
{
    require(aValue, QStringLiteral("Preencha a UF"));
    FUF = aValue;
    return *this;
}

TPessoa& TPessoa::Cep(const QString& aValue, PostalCodeLookup& lookup)
{
    const QString cep = ModelUtils::CleanInvalidCharacters(aValue);
    // If findByCep raises, the assignment never runs and the field keeps its old value. An empty
    // result stores the fallback: "12345678" with no address found stores m_fallbacks.cep.
    FCep = lookup.findByCep(cep).empty() ? m_fallbacks.cep : cep;
    return *this;
}

TPessoa& TPessoa::Email(const QString& aValue)
{
    // Any text IsValidEmail rejects, including empty, raises and keeps the previous email.
    if (!ModelUtils::IsValidEmail(aValue))
        throw ValidationError(QStringLiteral("Informe o Email"));
    FEmail = aValue;
    return *this;
}

TPessoa& TPessoa::TELEFONE(const QString& aValue)
{
    QString phone = ModelUtils::CleanInvalidCharacters(aValue).trimmed();
    // An invalid phone is replaced rather than refused: "(86) 1234" stores m_fallbacks.phone and
    // no error is raised.
    if (!ModelUtils::IsValidPhoneNumber(phone))
        phone = m_fallbacks.phone;
    FTELEFONE = phone;
    return *this;
}
