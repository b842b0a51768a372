// The billing tests' fake EFI and bank servers as a program of its own, for trying the
// console's boleto runs by hand (FakeBilling, with a certificate authority made at start
// and removed at the end). It prints the lines of Carvomel.ini that point the console at
// it, logs each request on one line and runs until it gets SIGINT or SIGTERM. Built
// beside the tests, never installed.
#include "FakeBilling.h"
#include "StopSignals.h"
#include "TestCertificates.h"

#include <iostream>
#include <string>

int main()
{
    const sigset_t stop = testsupport::blockStopSignals();
    const testsupport::TestCertificates certificates;
    testsupport::FakeBilling billing(certificates, std::cout);
    const std::string url = billing.url();
    std::cout << "[EFI]\nApiUrl=" << url << "\nDownloadUrl=" << url << "\n[BoletoBB]\nOAuthUrl=" << url
              << "/oauth/token\nApiUrl=" << url << "\n[Lookups]\nViaCEP=" << url << "\n[Http]\nCaBundle="
              << certificates.caFile() << std::endl;
    testsupport::waitForStopSignal(stop);
    std::cout << billing.requestCount() << " pedidos recebidos" << std::endl;
    return 0;
}
