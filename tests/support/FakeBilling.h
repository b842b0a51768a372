#pragma once
// The billing tests' fake EFI and bank servers as one HTTPS server on 127.0.0.1, for
// trying the console's boleto runs by hand (tools/fake_billing) and for the tests of
// that tool. It answers as the tests' fakes do: the EFI token, charge, charge list,
// query, resend and cancel, the charge's PDF, the bank's token, registration (accepting
// every title with the codes the console computes) and the bank's query of each title
// (the title as registered, or the bank's own "not found"), and ViaCEP. Each request
// goes to the log given, one line each.
#include "BillingAnswers.h"
#include "FakeHttpServer.h"
#include "TestCertificates.h"

#include <map>
#include <mutex>
#include <ostream>
#include <string>

namespace testsupport {

class FakeBilling {
public:
    FakeBilling(const TestCertificates& certificates, std::ostream& log);

    std::string url() const { return m_server.baseUrl(); }
    size_t requestCount() const { return m_server.requestCount(); }

    // The PDF link of a charge. The console downloads the 67 characters from the 37th
    // of the link (after the API's download host) from [EFI] DownloadUrl, so the
    // charge's own path starts there.
    std::string pdfLink(int chargeId) const;

private:
    FakeResponse answer(const RecordedRequest& r);
    bool known(int chargeId) const { return m_chargeStatus.count(chargeId) > 0; }

    FakeHttpServer m_server;
    std::ostream& m_log;
    std::mutex m_mutex, m_logMutex;
    int m_lastCharge = 5000;
    std::map<int, std::string> m_chargeStatus;
    EfiChargeList m_charges;
    BankTitles m_bankTitles;
};

} // namespace testsupport
