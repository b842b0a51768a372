// BR Code payload plus its QR bitmap per second, next to libqrencode encoding the same
// payload alone (the floor). The ratio floor time / our time should stay at 0.8 or more:
// building the payload and drawing the bitmap must cost little beside the encoding.
#include "QRCode.h"

#include <benchmark/benchmark.h>
#include <qrencode.h>

#include <cstdio>
#include <map>

namespace {

pix::TQrCode charge()
{
    pix::TQrCode code;
    code.SetPixKey("11222333000181");
    code.SetMerchantName("LOJA EXEMPLO");
    code.SetMerchantCity("TERESINA");
    code.SetTxId("PEDIDO000123456789");
    code.SetDescription("Mensalidade de dezembro");
    code.SetAmount(pix::Currency::fromText("1234.56"));
    return code;
}

void PayloadAndBitmap(benchmark::State& state)
{
    const pix::TQrCode code = charge();
    for (auto _ : state) {
        auto bitmap = code.QrCodeBitmap();
        benchmark::DoNotOptimize(bitmap);
    }
    state.SetItemsProcessed(state.iterations());
}

void EncoderFloor(benchmark::State& state)
{
    const std::string payload = charge().PayLoad();
    for (auto _ : state) {
        QRcode* symbol = QRcode_encodeString(payload.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
        benchmark::DoNotOptimize(symbol);
        QRcode_free(symbol);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(PayloadAndBitmap);
BENCHMARK(EncoderFloor);

// Prints the usual table, then the ratio of the two rates.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration)
                m_time[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const double ours = m_time["PayloadAndBitmap"], floor = m_time["EncoderFloor"];
        if (ours > 0 && floor > 0)
            std::printf("payload+bitmap rate / encoder rate: %.2f (goal >= 0.80)\n", floor / ours);
    }

private:
    std::map<std::string, double> m_time;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
