#pragma once
// The utilities object: CNPJ lookups over ReceitaWS and BrasilAPI (base addresses,
// placeholder e-mail and HTTP settings from the installation) filling its own person,
// and the shared text helpers. Only a CNPJ of 14 digits goes into a request path.
#include "entities/Pessoa.h"
#include "lookups/PostalCodeLookup.h"
#include "lookups/UtilsInterfaces.h"
#include "lookups/RestRequest.h"

#include "common/HttpClient.h"

class iController;
class InstallationSettings;

class TModelUtils : public iUtils {
public:
    // The parent is not kept alive by the utilities object; it may be null.
    TModelUtils(iController* aParent, const InstallationSettings& settings);
    static UtilsPtr New(iController* aParent, const InstallationSettings& settings);
    iController* eEnd() const { return FParent; }

    QString FormatWithLeftZero(const QString& Number, int aLenght) override;
    bool IsFileInUse(const QString& FileName) override;
    iUtils& SearchCnpj(const QString& aValue) override;
    iUtils& SearchCnpjApiBR(const QString& aValue) override;
    TPessoa& Pessoa() override { return FPessoa; }
    bool IsValidEmail(const QString& Email) override;
    QString CleanInvalidCharacters(const QString& Text) override;
    QString ConvertDate(const QString& Date) override;
    bool IsValidPhoneNumber(QString& Number) override;

    // The last lookup's answer.
    const RestResponse& Response() const { return m_response; }

private:
    iController* FParent;
    RestResponse m_response;
    TPessoa FPessoa;
    PostalCodeLookup m_postalCodes;  // the person's postal code is looked up here
    QString m_receitaWsUrl;
    QString m_brasilApiUrl;
    QString m_placeholderEmail;
    common::HttpSettings m_http;
};
