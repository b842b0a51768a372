#pragma once
// The installation's settings of the NFS-e component, from Carvomel.ini:
//   [Issuer] Cnpj, InscricaoMunicipal, RazaoSocial, NomeFantasia, Endereco, Numero,
//            Bairro, Cep, Municipio, Uf, Telefone: the issuer's identity;
//   [NFSe]   UrlProducao, UrlHomologacao: the city's endpoint addresses;
//            ClientCertificate (S/N, default N): present the signing certificate to
//            the city's TLS server; MaxAnswerBytes (default 8 MiB): the largest answer read;
//   [Http]   CaBundle, ConnectTimeoutMs: as for every outgoing call of the console.
// Missing keys give empty texts and the defaults.
#include "NFSeComponent.h"

#include "settings/InstallationSettings.h"

// [Issuer] as the component's issuer.
TEmitente issuerFromSettings(const InstallationSettings& settings);

// Sets the issuer, the endpoint addresses, the client-certificate choice and the
// bounds of the exchange; leaves everything else of config as it is.
void applyInstallationSettings(TConfiguracoes& config, const InstallationSettings& settings);
