// libFuzzer entry for one target, chosen at build time by LUMBRA_FUZZ_TARGET.
#include "fuzztargets.h"

#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

FuzzTargets::Function target = nullptr;

// The parsers log what they find; millions of runs would drown the fuzzer's
// own figures.
void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(quiet);
    target = FuzzTargets::byName(LUMBRA_FUZZ_TARGET);
    if (!target) {
        std::fprintf(stderr, "no fuzz target named %s\n", LUMBRA_FUZZ_TARGET);
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    target(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
