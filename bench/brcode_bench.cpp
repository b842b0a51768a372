// BR Code payload plus its QR bitmap per second, next to libqrencode encoding the same
// payload alone (the floor, with the same mode and level). Building the payload and
// drawing the bitmap must cost little beside the encoding: the rate of ours over the
// floor's should be 0.95 or more.
//
// The sides take turns in batches, ROUNDS batches of each per repetition, timed in
// CPU time of the thread; a repetition's ratio is the floor's median time per code
// over ours, and the figure is the median of five repetitions. Peak memory: each
// side runs one batch in a process forked for it. Not a test: it prints.
//
//   brcode_bench [ROUNDS [CODES_PER_BATCH]]     default 30 rounds of 500 codes
#include "QRCode.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>
#include <qrencode.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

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

void payloadAndBitmap(const pix::TQrCode& code, int count)
{
    for (int i = 0; i < count; ++i) {
        auto bitmap = code.QrCodeBitmap();
        benchmark::DoNotOptimize(bitmap);
    }
}

void encoderFloor(const std::string& payload, int count)
{
    for (int i = 0; i < count; ++i) {
        QRcode* symbol = QRcode_encodeString(payload.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
        if (!symbol)
            throw std::runtime_error("QRcode_encodeString failed");
        benchmark::DoNotOptimize(symbol);
        QRcode_free(symbol);
    }
}

// Microseconds per code of one batch, in CPU time of this thread: both sides only
// compute, and on a shared machine the wall clock would count the turns other
// processes take on the core as well.
template <class Batch>
double timed(Batch&& batch, int count)
{
    const double start = benchsupport::threadCpuSeconds();
    batch();
    return (benchsupport::threadCpuSeconds() - start) * 1e6 / count;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
    const int count = argc > 2 ? std::atoi(argv[2]) : 500;
    if (rounds < 1 || count < 1) {
        std::fprintf(stderr, "usage: brcode_bench [ROUNDS [CODES_PER_BATCH]]\n");
        return 2;
    }
    const pix::TQrCode code = charge();
    const std::string payload = code.PayLoad();
    const auto ours = [&] { payloadAndBitmap(code, count); };
    const auto floor = [&] { encoderFloor(payload, count); };
    try {
        // Warm-up, untimed: the first codes fill the caches and the allocator's pools.
        ours();
        floor();
        std::vector<double> ratios;
        for (int repetition = 1; repetition <= benchsupport::repetitions; ++repetition) {
            const auto [oursTimes, floorTimes] = benchsupport::alternate(
                rounds, [&] { return timed(ours, count); }, [&] { return timed(floor, count); });
            const double oursUs = benchsupport::median(oursTimes), floorUs = benchsupport::median(floorTimes);
            ratios.push_back(floorUs / oursUs);
            std::printf("repetition %d, %d batches of %d codes each: payload+bitmap %.1f us/code, encoder %.1f "
                        "us/code (medians), rate ratio %.3f\n",
                        repetition, rounds, count, oursUs, floorUs, ratios.back());
        }
        benchsupport::printRatio("payload+bitmap rate / encoder rate", ratios,
                                 {benchsupport::GoalKind::AtLeast, 0.95});
        const auto oursMemory = benchsupport::peakMemoryInChild(ours);
        const auto floorMemory = benchsupport::peakMemoryInChild(floor);
        benchsupport::printPeakMemory("payload+bitmap", oursMemory, "encoder", floorMemory);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
