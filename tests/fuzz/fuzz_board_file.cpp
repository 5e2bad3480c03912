// The local board is a JSON file in the repository that people and other programs edit: decoding
// must refuse what it cannot read, and what it reads must encode to a file that decodes as the
// same board.

#include "FuzzSupport.h"

#include "tracker/BoardFile.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto board = BoardFile::decode(fuzz::bytesOf(data, size));
    if (!board.ok())
        return 0;
    const QByteArray encoded = board.value().encode();
    const auto reread = BoardFile::decode(QByteArrayView(encoded));
    if (!reread.ok())
        fuzz::fail("an encoded board does not decode", reread.error() + QStringLiteral("\n") + QString::fromUtf8(encoded));
    if (!(reread.value() == board.value()))
        fuzz::fail("an encoded board decodes as another board", QString::fromUtf8(encoded));
    (void)board.value().toIssues([](const BoardRecord &) { return true; }, QStringLiteral("/work/project/board.json"),
                                 {QStringLiteral("done")});
    return 0;
}
