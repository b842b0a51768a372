#pragma once
// Postal-code lookup over the ViaCEP service ("{base}/ws/{cep}/json/"), base address and
// HTTP settings from the installation. Every lookup goes through one client, so a batch
// that checks a payer per boleto keeps its connection. Only a CEP of eight digits goes
// into the path; any other text finds no address without a request. Raises HttpError when the
// service cannot be reached or answers anything but status 200 with a JSON object
// that either says "erro" or carries the address.
#include <QString>

#include "common/HttpClient.h"

#include <memory>
#include <vector>

class InstallationSettings;

struct PostalAddress {
    QString cep, logradouro, complemento, bairro, localidade, uf, ibge;
};

class PostalCodeLookup {
public:
    PostalCodeLookup(QString baseUrl, common::HttpSettings http);
    explicit PostalCodeLookup(const InstallationSettings& settings);

    std::vector<PostalAddress> findByCep(const QString& cep);

private:
    QString m_baseUrl;
    std::unique_ptr<common::HttpClient> m_client;
};
