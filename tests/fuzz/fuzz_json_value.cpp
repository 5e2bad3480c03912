// JSON from trackers, agents, files and API bodies: reading must never crash, and whatever reads
// must write back to text that reads as the same value (compact and pretty alike).

#include "FuzzSupport.h"

#include "model/JSONValue.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes = fuzz::bytesOf(data, size);
    const std::optional<JSONValue> value = JSONValue::parse(bytes);

    // The text entry point reads what the byte entry point reads, for text that is UTF-8 (a
    // leading byte order mark is not compared: decoding to text drops it).
    if (bytes.isValidUtf8() && !bytes.startsWith("\xEF\xBB\xBF")) {
        const std::optional<JSONValue> fromText = JSONValue::parse(QStringView(QString::fromUtf8(bytes)));
        if (fromText.has_value() != value.has_value() || (value && *fromText != *value))
            fuzz::fail("text and bytes read differently", QString::fromUtf8(bytes));
    }
    if (!value)
        return 0;

    for (const bool pretty : {false, true}) {
        const QByteArray written = value->jsonData(pretty);
        const std::optional<JSONValue> reread = JSONValue::parse(QByteArrayView(written));
        if (!reread)
            fuzz::fail("written JSON does not read back", QString::fromUtf8(written));
        if (*reread != *value)
            fuzz::fail("written JSON reads back as another value",
                       QString::fromUtf8(written) + QStringLiteral("\nreread: ") + reread->jsonText());
        if (qHash(*reread) != qHash(*value))
            fuzz::fail("equal values hash differently", QString::fromUtf8(written));
    }
    (void)value->description();
    return 0;
}
