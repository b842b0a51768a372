#pragma once
// The utilities object: CNPJ lookups over ReceitaWS and BrasilAPI (base addresses,
// placeholder e-mail and HTTP settings from the installation) filling its own person,
// and the shared text helpers. Only a CNPJ of 14 digits goes into a request path.
#include "entities/Pessoa.h"
#include "lookups/UtilsInterfaces.h"
#include "lookups/RestRequest.h"

#include "common/HttpClient.h"

class iController;

class TModelUtils : public iUtils {
public:
    TModelUtils(iController* aParent, QString receitaWsUrl, QString brasilApiUrl, QString placeholderEmail,
                common::HttpSettings http);
    // The parent is not kept alive by the utilities object; it may be null.
    static UtilsPtr New(iController* aParent = nullptr);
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
    QString m_receitaWsUrl;
    QString m_brasilApiUrl;
    QString m_placeholderEmail;
    common::HttpSettings m_http;
};
