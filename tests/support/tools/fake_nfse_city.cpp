// The tests' fake NFS-e city as a program of its own, for trying the console by hand:
// it listens on 127.0.0.1, prints its endpoint address (the value for [NFSe]
// UrlHomologacao of Carvomel.ini), authorises every note and runs until it gets
// SIGINT or SIGTERM. Built beside the tests, never installed.
#include "FakeNfseCity.h"

#include <csignal>
#include <iostream>

int main()
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // Blocked before the server's threads start, so only sigwait below takes them.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    testsupport::FakeNfseCity city;
    std::cout << city.url() << std::endl;
    int signal = 0;
    sigwait(&stop, &signal);
    std::cout << city.receivedCount() << " mensagens recebidas" << std::endl;
    return 0;
}
