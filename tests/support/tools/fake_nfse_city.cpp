// The tests' fake NFS-e city as a program of its own, for trying the console by hand:
// it listens on 127.0.0.1, prints its endpoint address (the value for [NFSe]
// UrlHomologacao of Carvomel.ini), authorises every note and runs until it gets
// SIGINT or SIGTERM. Built beside the tests, never installed.
#include "FakeNfseCity.h"
#include "StopSignals.h"

#include <iostream>

int main()
{
    const sigset_t stop = testsupport::blockStopSignals();
    testsupport::FakeNfseCity city;
    std::cout << city.url() << std::endl;
    testsupport::waitForStopSignal(stop);
    std::cout << city.receivedCount() << " mensagens recebidas" << std::endl;
    return 0;
}
