#pragma once
// The data layer's helpers: the two CNPJ lookups that fill a person, and the text
// checks and conversions the person entity uses.
#include <QString>

#include <memory>

class TPessoa;

class iUtils {
public:
    virtual ~iUtils() = default;

    virtual QString FormatWithLeftZero(const QString& Number, int aLenght) = 0;
    virtual bool IsFileInUse(const QString& FileName) = 0;
    // ReceitaWS. The person changes only when the whole answer was taken; a failure
    // raises and leaves it as it was.
    virtual iUtils& SearchCnpj(const QString& aValue) = 0;
    // BrasilAPI, with defaults for what the answer lacks; failures as SearchCnpj.
    virtual iUtils& SearchCnpjApiBR(const QString& aValue) = 0;
    virtual TPessoa& Pessoa() = 0;
    virtual bool IsValidEmail(const QString& Email) = 0;
    virtual QString CleanInvalidCharacters(const QString& Text) = 0;
    virtual QString ConvertDate(const QString& Date) = 0;
    virtual bool IsValidPhoneNumber(QString& Number) = 0;
};

using UtilsPtr = std::shared_ptr<iUtils>;
