#pragma once
// TLS for the listener: its context and the handshake's first step.
#include <openssl/ssl.h>

#include <string>

namespace pix::listener {

std::string openSslError();
// The TLS context of the listener: TLS 1.2 only, the service's certificate and key, and
// with a client authority, callers' certificates required.
SSL_CTX* tlsContext(const std::string& certFile, const std::string& keyFile, const std::string& clientCaFile);
// True once the first record of the hello is here whole (or something that is no TLS
// record, or the end: OpenSSL will refuse it at once). Only peeks.
bool helloArrived(int fd);

} // namespace pix::listener
