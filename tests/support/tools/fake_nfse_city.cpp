// The tests' fake NFS-e city as a program of its own, for trying the console by hand:
// it listens on 127.0.0.1, prints its endpoint address (the value for [NFSe]
// UrlHomologacao of Carvomel.ini) and runs until it gets SIGINT or SIGTERM. It authorises
// every note, but for the answers given on the command line, taken one per issue in
// order: autorizada, recusada (E160, taker's CNPJ), falha (SOAP fault), lixo (no XML),
// http (HTTP 502), perdida (issued, answer lost), lenta (issued after 10 s). Built beside
// the tests, never installed.
#include "FakeNfseCity.h"
#include "StopSignals.h"

#include <iostream>
#include <map>
#include <string>

int main(int argc, char** argv)
{
    using testsupport::CityReply;
    const std::map<std::string, CityReply> replies = {
        {"autorizada", CityReply::authorised()},
        {"recusada", CityReply::rejected({{"E160", "CNPJ do tomador inválido", "Informe um CNPJ válido"}})},
        {"falha", CityReply::of(CityReply::Kind::SoapFault)},
        {"lixo", CityReply::of(CityReply::Kind::Garbage)},
        {"http", {CityReply::Kind::HttpError, {}, 502}},
        {"perdida", CityReply::of(CityReply::Kind::IssuedButLost)},
        {"lenta", CityReply::of(CityReply::Kind::SlowIssue)},
    };
    const sigset_t stop = testsupport::blockStopSignals();
    testsupport::FakeNfseCity city;
    for (int i = 1; i < argc; ++i) {
        const auto found = replies.find(argv[i]);
        if (found == replies.end()) {
            std::cerr << "resposta desconhecida: " << argv[i] << std::endl;
            return 2;
        }
        city.enqueue(found->second);
    }
    std::cout << city.url() << std::endl;
    testsupport::waitForStopSignal(stop);
    std::cout << city.receivedCount() << " mensagens recebidas" << std::endl;
    return 0;
}
