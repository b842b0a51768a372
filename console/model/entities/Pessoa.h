#pragma once
// A payer, or a company looked up by its CNPJ. Setters check what they are given and
// raise ValidationError with the user's text, leaving the field as it was; the postal
// code and the phone are cleaned and replaced by their fallbacks (installation
// settings handed in by the owner) when they cannot be used. The district is checked
// when it is read.
#include <QString>

class PostalCodeLookup;

// What a person stores for a phone that is no mobile number and a postal code the
// lookup does not know. The defaults are the installation's defaults.
struct PersonFallbacks {
    QString phone = QStringLiteral("86999999999");
    QString cep = QStringLiteral("64000000");
};

class TPessoa {
public:
    TPessoa() = default;
    explicit TPessoa(PersonFallbacks fallbacks) : m_fallbacks(std::move(fallbacks)) {}
    void setFallbacks(PersonFallbacks fallbacks) { m_fallbacks = std::move(fallbacks); }
    const PersonFallbacks& fallbacks() const { return m_fallbacks; }
    virtual ~TPessoa() = default;
    TPessoa(const TPessoa&) = default;
    TPessoa& operator=(const TPessoa&) = default;

    TPessoa& Nome(const QString& aValue);
    QString Nome() const { return FNome; }
    TPessoa& Fantasia(const QString& aValue) { FFantasia = aValue; return *this; }
    QString Fantasia() const { return FFantasia; }
    TPessoa& Logradouro(const QString& aValue);
    QString Logradouro() const { return FLogradouro; }
    // The message carries the name set before: set Nome first.
    TPessoa& Numero(const QString& aValue);
    QString Numero() const { return FNumero; }
    TPessoa& Bairro(const QString& aValue) { FBairro = aValue; return *this; }
    QString Bairro() const;  // raises "Preencha o bairro" when empty
    TPessoa& Municipio(const QString& aValue);
    QString Municipio() const { return FMuniciprio; }
    TPessoa& UF(const QString& aValue);
    QString UF() const { return FUF; }
    // Cleaned, then looked up with the lookup the caller hands in (the setter itself
    // never reaches a service); "no address found" stores the fallback postal code. A
    // failing lookup raises and leaves the field as it was.
    TPessoa& Cep(const QString& aValue, PostalCodeLookup& lookup);
    QString Cep() const { return FCep; }
    TPessoa& Email(const QString& aValue);
    QString Email() const { return FEmail; }
    TPessoa& Complemento(const QString& aValue) { FComplemento = aValue; return *this; }
    QString Complemento() const { return FComplemento; }
    // Cleaned and checked; anything but an 11-digit mobile number stores the fallback.
    TPessoa& TELEFONE(const QString& aValue);
    QString TELEFONE() const { return FTELEFONE; }
    TPessoa& CPF(const QString& aValue) { FCPF = aValue; return *this; }
    QString CPF() const { return FCPF; }
    TPessoa& CODIBGE(const QString& aValue) { FCodIBGE = aValue; return *this; }
    QString CODIBGE() const { return FCodIBGE; }

private:
    QString FNome;
    QString FFantasia;
    QString FLogradouro;
    QString FNumero;
    QString FBairro;
    QString FMuniciprio;
    QString FUF;
    QString FCep;
    QString FEmail;
    QString FComplemento;
    QString FTELEFONE;
    QString FCPF;
    QString FCodIBGE;
    PersonFallbacks m_fallbacks;
};
